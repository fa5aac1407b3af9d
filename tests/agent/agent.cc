/*
 * \brief  The agent on the test environment, and the steps of its normal
 *         sequence, for the component tests
 */

/* Genode includes */
#include <libc/component.h>

/* local includes */
#include <json/tokenizer.h>
#include <tests/agent/agent.h>

/* standard includes */
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace Agent_test;


// Drives one agent through its protocol on a virtual clock and gives the tests the strings and log
// helpers to check it with. A test hands 'isolated' a function, which runs on a fresh 'Agent' in a
// forked child, and the parent turns the child's exit status into a test result. Each step feeds
// an event to the recording MQTT client or a ROM and then lets just enough virtual time pass for
// the agent to handle it. The steps build on each other, from 'start' up to 'reach_loop', so a
// test calls one of them once.
char const * const Agent_test::DPS_HOST = CLOUDLINK_DPS_ENDPOINT;

string const Agent_test::CONFIG =
	"<config arch=\"arm_v8a\" iot_hub_hostname=\"hub.example.net\""
	" iot_dps_id_scope=\"0ne0001\"/>";

string const Agent_test::REGISTER_TOPIC = "$dps/registrations/PUT/iotdps-register/?$rid=1";
string const Agent_test::DPS_RESPONSE   = "$dps/registrations/res/";

// The hub and device named here differ from the host in CONFIG and the default identity
// "device-1", so a test can tell which of the two the agent uses.
string const Agent_test::ASSIGNED =
	"{\"operationId\":\"4.abc\",\"status\":\"assigned\","
	"\"registrationState\":{\"assignedHub\":\"other.example.net\",\"deviceId\":\"other\"}}";

string const Agent_test::ASSIGNING = "{\"operationId\":\"4.abc\",\"status\":\"assigning\"}";

/* status query for the operation of both answers */
string const Agent_test::STATUS_QUERY =
	"$dps/registrations/GET/iotdps-get-operationstatus/?$rid=1&operationId=4.abc";


string const Agent_test::LASTBOOT  = "2026-12-20T22:00:00Z\n";
string const Agent_test::TELEMETRY = "devices/device-1/messages/events/";


// 'twin_get(2)' ends in "twin_document_2", the request id that the answer in 'reach_loop' carries.
string Agent_test::twin_get(unsigned n) {
	return "$iothub/twin/GET/?$rid=twin_document_" + std::to_string(n); }


string Agent_test::twin_patch(unsigned n) {
	return "$iothub/twin/PATCH/properties/reported/?$rid=twin_patch_" + std::to_string(n); }


string Agent_test::telemetry_type(string const &payload)
{
	// The length includes the NUL that 'c_str()' puts behind the payload.
	return JSON::Tokenizer().parse(payload.c_str(), payload.size() + 1)
	                        .string<64>("type").string();
}


void Agent_test::isolated(std::function<void(Agent &)> const &test,
                          string const &config, string const &identity)
{
	// Text still buffered here would be copied into the child and printed a second time by its own
	// flush.
	fflush(stdout);
	pid_t const pid = fork();
	ASSERT_GE(pid, 0);

	if (pid == 0) {
		{
			// The inner block destroys the agent and its environment before the process ends,
			// since '_exit' runs no destructors.
			Agent agent { config, identity };
			test(agent);
		}
		fflush(stdout);
		// '_exit' skips static destructors, so the component's static 'Main' is not torn down
		// after its environment, and the child does not go on with the parent's remaining tests.
		// It flushes no stdio buffers either, hence the flush before it. Failures recorded in the
		// child stay in its memory, and only this status carries them to the parent.
		_exit(::testing::Test::HasFailure() ? 1 : 0);
	}

	int status = 0;
	ASSERT_EQ(pid, waitpid(pid, &status, 0));
	// A child killed by a signal has no exit status, so 'WIFEXITED' is checked before the code is
	// read.
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		<< "the agent's test failed (see above) or its process died";
}


bool Agent_test::contains(Lines const &lines, string const &text)
{
	for (string const &line : lines)
		if (line.find(text) != string::npos)
			return true;
	return false;
}


// Only prepares the ROMs. The component is not constructed before 'start', so a test can still
// replace a ROM or add one that the agent shall see from its beginning.
Agent::Agent(string const &config, string const &identity)
{
	Recording::reset();
	env.rom("agent_config", config);
	env.rom("identity", identity);
	env.rom("certificate", "certificate 1");
	env.rom("lastboot", LASTBOOT);
}


void Agent::start()
{
	Libc::Component::construct(env);
	// A span of 0 dispatches pending signals and fires what is due now, while the clock stays
	// where it is.
	env.advance_us(0);
}


void Agent::connected(unsigned client, unsigned long retries)
{
	Recording::fire_connect(client, retries);
	// A span of RUN covers one deadline of a timer with that period, which is the run that
	// delivers the callback. The clock is then off the tick grid, and 'tick' makes up for it: from
	// 10000 it advances by 190000.
	advance(RUN);
}


void Agent::disconnected(unsigned client)
{
	Recording::drop(client);
	advance(RUN);
}


void Agent::receive(unsigned client, string const &topic, string const &payload)
{
	Recording::inject(client, topic, payload);
	advance(RUN);
}


void Agent::change_certificate(string const &content)
{
	env.rom("certificate", content);
	// Unlike the MQTT events, this moves no time, so no timer of the agent fires in between.
	env.run_until_idle();
}


Lines Agent::new_log()
{
	// 'log()' returns a reference to the environment's own lines, so they must be copied before
	// they are cleared.
	Lines const lines = env.log();
	env.clear_log();
	return lines;
}


size_t Agent::count(Call::Kind kind, string const &topic) const
{
	size_t n = 0;
	for (Call const &call : calls())
		n += (call.kind == kind && call.topic == topic);
	return n;
}


// Replays the recorded calls in order until the first arming of 'timer', whose kind and period
// give the name. With calls "0 periodic 200000", "1 periodic 10000", "2 periodic 10000", timer 2
// finds one run timer before it and becomes "hub run".
string Agent::_timer_name(unsigned timer) const
{
	using Host_test::Timer_call;

	/* the connection's first arming, and how many others were armed as run timers before */
	unsigned run_timers = 0;
	// Marks the run timers already counted, so that arming one of them again does not shift the
	// names of later ones.
	std::vector<bool> run_timer(env.timers(), false);

	for (Timer_call const &call : env.timer_calls()) {

		// Setting a handler or triggering with 0 arms nothing and therefore gives no role.
		bool const arming = call.kind != Timer_call::SIGH && call.us != 0;
		if (!arming || run_timer[call.timer])
			continue;

		bool const periodic = call.kind == Timer_call::TRIGGER_PERIODIC;
		if (call.timer != timer) {
			if (periodic && call.us == RUN) {
				run_timer[call.timer] = true;
				run_timers++;
			}
			continue;
		}
		if (!periodic)          return "register retry";
		if (call.us == TICK)    return "state";
		if (call.us == SECOND)  return "twin update";
		if (call.us == RUN)     return run_timers == 0 ? "DPS run"
		                             : run_timers == 1 ? "hub run" : "upload run";
		// An unexpected period stays visible in the name, so a comparison with the expected timers
		// fails legibly.
		return "periodic " + std::to_string(call.us);
	}
	return "unarmed";
}


Lines Agent::new_timer_log()
{
	using Host_test::Timer_call;

	Lines lines;
	// '_timer_calls_seen' is an index into the recorded calls, so the record may only grow between
	// two calls. 'forget_history' of the environment would invalidate it.
	for (size_t i = _timer_calls_seen; i < env.timer_calls().size(); i++) {
		Timer_call const &call = env.timer_calls()[i];

		/* a handler on a connection that is never armed starts nothing */
		string const name = _timer_name(call.timer);
		// The name comes from all calls up to now, so a "sigh" that precedes the arming within the
		// same batch already carries the role. One read while its timer was still unarmed is left
		// out for good.
		if (name == "unarmed" && call.kind == Timer_call::SIGH)
			continue;

		string const what = call.kind == Timer_call::SIGH         ? "sigh"
		                  : call.kind == Timer_call::TRIGGER_ONCE ? "once "
		                                                            + std::to_string(call.us)
		                  : "periodic " + std::to_string(call.us);

		lines.push_back(name + " " + what + " at "
		                + std::to_string(call.at_us));
	}
	_timer_calls_seen = env.timer_calls().size();
	return lines;
}


// The result is keyed by role. If two armed connections share a name, the one opened later
// replaces the other.
Armed_timers Agent::armed() const
{
	Armed_timers result;
	for (unsigned timer = 0; timer < env.timers(); timer++)
		if (env.armed(timer).mode != Armed::NONE)
			result[_timer_name(timer)] = env.armed(timer);
	return result;
}


// Ends at 200000 on the virtual clock: the connect callback takes it to 10000, and the tick covers
// the rest.
void Agent::register_device()
{
	start();
	connected(DPS);
	tick();                      /* AWAIT_PROVISIONING_REQUEST -> AWAIT_PROVISIONING */
}


void Agent::provision()
{
	register_device();
	// The topic carries status 200 and the request id 1 of REGISTER_TOPIC.
	receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
	tick();                      /* connects to the hub */
}


void Agent::open_session()
{
	provision();
	connected(HUB);
	tick();                      /* AWAIT_HUB_SESSION -> REQUEST_TWIN */
	tick();                      /* twin document request -> AWAIT_TWIN */
}


// The twin answer arrives at 810000 and the last tick ends at 1000000, so the clock stands on a
// whole second when a test takes over.
void Agent::reach_loop()
{
	open_session();
	receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_2",
	        "{\"desired\":{\"$version\":1},\"reported\":{\"$version\":1}}");
	tick();
}
