/*
 * \brief  Component tests of cloudlink: start-up, connection sequence, DPS
 *         registration and IoT Hub session
 *
 * The agent runs through its real entry point on the test environment's
 * virtual clock with the recording MQTT client. Its 'Main' is a static
 * that outlives one test, so every test runs in a child process of its own.
 */

/* Genode includes */
#include <host_test/env.h>
#include <libc/component.h>

/* local includes */
#include <agent/core/azure.h>
#include <mqtt/recording.h>

/* test includes */
#include <gtest/gtest.h>

/* standard includes */
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace Recording = MQTT::Recording;

using Call        = Recording::Call;
using Lines       = std::vector<std::string>;
using Armed       = Host_test::Armed;
using Timer_call  = Host_test::Timer_call;
using Timer_calls = std::vector<Timer_call>;
using std::string;


static char const * const DPS_HOST = CLOUDLINK_DPS_ENDPOINT;

// Holds the three attributes that start-up insists on. Three of the refusal cases further down
// leave out one of them each.
static string const CONFIG =
	"<config arch=\"arm_v8a\" iot_hub_hostname=\"hub.example.net\""
	" iot_dps_id_scope=\"0ne0001\"/>";

static string const REGISTER_TOPIC = "$dps/registrations/PUT/iotdps-register/?$rid=1";
// Tests append the status code and the topic properties to this prefix.
// "202/?$rid=1&retry-after=3", for instance, makes an answer that asks the device to query again
// after three seconds.
static string const DPS_RESPONSE   = "$dps/registrations/res/";

// The hub and device named here differ from the configured ones, so a test can tell which are
// used. The session is still expected at hub.example.net as device-1: the answer supplies the
// outcome, not the host or identity of the next connection.
static string const ASSIGNED =
	"{\"operationId\":\"4.abc\",\"status\":\"assigned\","
	"\"registrationState\":{\"assignedHub\":\"other.example.net\",\"deviceId\":\"other\"}}";

static string const ASSIGNING = "{\"operationId\":\"4.abc\",\"status\":\"assigning\"}";

/* status query for the operation of both answers */
static string const STATUS_QUERY =
	"$dps/registrations/GET/iotdps-get-operationstatus/?$rid=1&operationId=4.abc";

// Document requests and reported patches are numbered separately. The normal sequence sends
// document request 1, patch 1 and then document request 2, and a number in the topic lets count()
// tell one request from the next.
static string twin_get(unsigned n) {
	return "$iothub/twin/GET/?$rid=twin_document_" + std::to_string(n); }

static string twin_patch(unsigned n) {
	return "$iothub/twin/PATCH/properties/reported/?$rid=twin_patch_" + std::to_string(n); }

// Virtual time in microseconds. The 64-bit base type keeps products such as 10 * SECOND in 64
// bits. One tick spans 20 runs, so an event delivered by a run after one tick is in place well
// before the next tick looks at it.
enum : std::uint64_t { TICK = 200'000, RUN = 10'000, SECOND = 1'000'000 };

// Numbers go by order of construction and are not reused. After a certificate change in LOOP the
// rebuilt DPS client is number 2 and the rebuilt hub client number 3; a change before the hub was
// reached makes number 1 a DPS client.
enum : unsigned { DPS = 0, HUB = 1 };   /* numbers of the first two MQTT clients */

/* numbers of the timer connections, built in the order of the members of 'Main' */
enum : unsigned { STATE_TIMER, DPS_RUN_TIMER, RETRY_TIMER, HUB_RUN_TIMER, TWIN_TIMER, TIMERS };

// What a timer shows both before it was first armed and after it was stopped with a period of 0.
static Armed const NOTHING { Armed::NONE, 0 };

static Armed periodic(std::uint64_t us) { return { Armed::PERIODIC, us }; }

static Timer_call sigh(unsigned timer, std::uint64_t at) {
	return { timer, Timer_call::SIGH, 0, at }; }

// A recorded call, as opposed to the one-argument overload, which describes the state a timer is
// left in. A period of 0 in such a call is how the agent stops a timer.
static Timer_call periodic(unsigned timer, std::uint64_t us, std::uint64_t at) {
	return { timer, Timer_call::TRIGGER_PERIODIC, us, at }; }

static Timer_call once(unsigned timer, std::uint64_t us, std::uint64_t at) {
	return { timer, Timer_call::TRIGGER_ONCE, us, at }; }


/*
 * The agent on a fresh test environment
 */
struct Agent
{
	Host_test::Env env { };

	Agent(string const &config = CONFIG, string const &identity = "device-1")
	{
		// The recorder is global and a forked child inherits its contents, so it is emptied before
		// the agent builds clients. Client numbers, and with them DPS and HUB, start from 0 again.
		Recording::reset();
		// The ROMs must have their content before start(), because construction reads the
		// configuration and the identity right away.
		env.rom("agent_config", config);
		env.rom("identity", identity);
		env.rom("certificate", "certificate 1");
	}

	/* construct the component and let its first tick run */
	void start()
	{
		Libc::Component::construct(env);
		// Advancing by 0 lets the tick that is already due at the current time run without moving
		// the clock, so the DPS client exists at time 0.
		env.advance_us(0);
	}

	void advance(std::uint64_t us) { env.advance_us(us); }

	/* let time pass up to the next tick of the state machine */
	void tick() { advance(TICK - env.now_us() % TICK); }

	// A tick ends on the next multiple of TICK: from 20'000 it advances by 180'000, and from
	// exactly 200'000 by a full 200'000, so repeated calls make progress. This matches the state
	// timer because the agent is constructed at time 0.
	void ticks(unsigned n) { while (n--) tick(); }

	/* connect callback of 'client', delivered by its next run */
	void connected(unsigned client, unsigned long retries = 0)
	{
		// Firing only queues the callback. The client delivers it in its next periodic run, at
		// most RUN away, so advancing by RUN is enough. A client whose run timer is stopped does
		// not deliver it.
		Recording::fire_connect(client, retries);
		advance(RUN);
	}

	/* message to 'client', delivered by its next run */
	void receive(unsigned client, string const &topic, string const &payload)
	{
		Recording::inject(client, topic, payload);
		advance(RUN);
	}

	void change_certificate(string const &content)
	{
		env.rom("certificate", content);
		// Lets the agent handle the change signal before the test goes on. The handler only
		// changes the state; rebuilding the client is left to the next tick.
		env.run_until_idle();
	}

	/* log lines since the last call */
	Lines new_log()
	{
		Lines const lines = env.log();
		// Clearing makes consecutive calls return disjoint lines. A test that checks the same
		// lines more than once has to keep the returned copy.
		env.clear_log();
		return lines;
	}

	std::vector<Call> const &calls() const { return Recording::calls(); }

	// Position in the environment's list of timer calls, which keeps growing. Moving this index
	// takes the place of clearing the list.
	size_t _timer_calls_seen = 0;

	/* calls of the timers of 'Main' since the last call */
	Timer_calls new_timer_calls()
	{
		Timer_calls calls;
		// Calls of timers numbered TIMERS and above belong to connections created outside the
		// members of 'Main' and are dropped, so expected lists need not know about them.
		for (size_t i = _timer_calls_seen; i < env.timer_calls().size(); i++)
			if (env.timer_calls()[i].timer < TIMERS)
				calls.push_back(env.timer_calls()[i]);
		// Skips the dropped calls too, so they are not looked at again.
		_timer_calls_seen = env.timer_calls().size();
		return calls;
	}

	/* what every timer connection has armed */
	std::vector<Armed> armed() const
	{
		// The position in the result is the timer's number, which is what makes it comparable with
		// the list built by only().
		std::vector<Armed> result;
		for (unsigned timer = 0; timer < env.timers(); timer++)
			result.push_back(env.armed(timer));
		return result;
	}

	/* 'main' armed by the timers of 'Main', nothing by any other */
	std::vector<Armed> only(std::vector<Armed> main) const
	{
		// Pads the list with NOTHING up to the number of existing timers. Tests list just the
		// leading entries, and an unexpected armed timer, inside or outside 'Main', makes the
		// comparison fail.
		main.resize(std::max<size_t>(TIMERS, env.timers()), NOTHING);
		return main;
	}

	size_t count(Call::Kind kind, string const &topic) const
	{
		// Topics are compared as a whole. A publication or subscription that was made to fail is
		// not recorded, so this counts successful calls.
		size_t n = 0;
		for (Call const &call : calls())
			n += (call.kind == kind && call.topic == topic);
		return n;
	}

	/*
	 * Steps of the normal sequence, each ending right after the event
	 */

	void register_device()
	{
		// The helpers below build on each other and fix the clock. Here the client is built at 0,
		// the connect callback arrives at 10'000 and the tick falls on 200'000.
		start();
		connected(DPS);
		tick();                      /* AWAIT_PROVISIONING_REQUEST -> AWAIT_PROVISIONING */
	}

	void provision()
	{
		// The answer arrives at 210'000 and the tick at 400'000 builds the hub client. That client
		// is not connected yet when this returns.
		register_device();
		receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		tick();                      /* connects to the hub */
	}

	void open_session()
	{
		// The connect callback comes at 410'000, the tick at 600'000 arms the twin timer and
		// publishes the first patch, and the tick at 800'000 sends document request 2.
		provision();
		connected(HUB);
		tick();                      /* AWAIT_HUB_SESSION -> REQUEST_TWIN */
		tick();                      /* twin document request -> AWAIT_TWIN */
	}

	void reach_loop()
	{
		// The answer is delivered at 810'000 and the tick at 1'000'000 enters LOOP, leaving the
		// clock exactly on a tick.
		open_session();
		receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_2",
		        "{\"desired\":{\"$version\":1},\"reported\":{\"$version\":1}}");
		tick();
	}
};


/*
 * Run 'test' on a fresh agent in a child process
 */
static void isolated(std::function<void(Agent &)> const &test,
                     string const &config = CONFIG, string const &identity = "device-1")
{
	// Output still buffered at the fork would be copied into the child and printed twice.
	fflush(stdout);
	pid_t const pid = fork();
	ASSERT_GE(pid, 0);

	if (pid == 0) {
		{
			// The inner scope destroys the agent before the exit below, which would otherwise skip
			// its destructor.
			Agent agent { config, identity };
			test(agent);
		}
		fflush(stdout);
		// The child's assertion results live in its own copy of the test framework, so the exit
		// status carries them to the parent. _exit ends the child without running the exit
		// handlers it inherited and without going on to further tests. An ASSERT in the test
		// function returns only from that function, so its failure is still seen here.
		_exit(::testing::Test::HasFailure() ? 1 : 0);
	}

	int status = 0;
	// Waiting for this very child keeps the runs strictly one after another, which also lets tests
	// call this function in a loop. A crash shows up as a status that is not a normal exit.
	ASSERT_EQ(pid, waitpid(pid, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		<< "the agent's test failed (see above) or its process died";
}


/* parameters of the case tables print as their names */
template <typename T> requires requires (T const &t) { t.what; }
// The constraint limits this to types with a 'what' member. Without it the template would compete
// for the printing of unrelated types.
std::ostream &operator << (std::ostream &out, T const &c) { return out << c.what; }


static bool contains(Lines const &lines, string const &text)
{
	// A substring match, so a test can give just the telling part of a line; an empty list
	// contains nothing.
	for (string const &line : lines)
		if (line.find(text) != string::npos)
			return true;
	return false;
}


/********************
 ** Start-up       **
 ********************/

struct Refused_start { char const *what; string config, identity; char const *error; };

class Start_refused : public ::testing::TestWithParam<Refused_start> { };

// The identity and certificate are changed after the refusal, and ten seconds make room for 50
// ticks. An agent that had installed a handler or armed a timer would show up as a log line, a
// client or a timer call.
TEST_P(Start_refused, logs_one_error_and_arms_nothing)
{
	Refused_start const c = GetParam();
	isolated([&] (Agent &agent) {

		// start() can be used here because these refusals are logged and construction returns
		// normally, unlike those by the SDK, which throw.
		agent.start();
		EXPECT_EQ(Lines { c.error }, agent.new_log());

		/* nothing is armed: later changes and time bring no tick */
		agent.env.rom("identity", "device-2");
		agent.change_certificate("certificate 2");
		agent.advance(10 * SECOND);

		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_TRUE(Recording::clients().empty());
		EXPECT_EQ(Timer_calls { }, agent.new_timer_calls());
	}, c.config, c.identity);
}

// A missing attribute, an empty configuration and one without its closing tag end in the same
// message. The unclosed one carries all three attributes, so it is the malformed document that is
// refused. The last case has a complete configuration and fails on the identity alone.
INSTANTIATE_TEST_SUITE_P(Agent, Start_refused, ::testing::Values(
	Refused_start { "no_id_scope",
	                "<config arch=\"a\" iot_hub_hostname=\"h\"/>", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "no_arch",
	                "<config iot_hub_hostname=\"h\" iot_dps_id_scope=\"s\"/>", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "no_hub_hostname",
	                "<config arch=\"a\" iot_dps_id_scope=\"s\"/>", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "config_without_content", "", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "config_not_well_formed",
	                "<config arch=\"a\" iot_hub_hostname=\"h\" iot_dps_id_scope=\"s\">",
	                "device-1", "Error: missing config attribute" },
	Refused_start { "identity_without_content", CONFIG, "",
	                "Error: 'identity' not valid" }),
	[] (auto const &info) { return string(info.param.what); });


TEST(Agent, identity_without_content_is_reported_after_the_settings_were_read)
{
	/* a missing setting is reported first, the identity is not looked at */
	isolated([] (Agent &agent) {
		// Both ROMs are unusable here, and exactly one error is expected. Reading the identity
		// first would change the message.
		agent.start();
		EXPECT_EQ(Lines { "Error: missing config attribute" }, agent.new_log());
	}, "<config/>", "");
}


TEST(Agent, client_rejected_by_the_sdk_ends_the_start_up)
{
	// An attribute that is present but empty passes the check for missing settings and reaches the
	// SDK, which refuses it. The two cases differ in which of the two SDK clients fails.
	struct Case { char const *config, *error; } const cases[] = {
		{ "<config arch=\"a\" iot_hub_hostname=\"h\" iot_dps_id_scope=\"\"/>",
		  "Error: Azure: failed to initialize IoT Provisioning client: "
		  "error code 0xffffffff80010001" },
		{ "<config arch=\"a\" iot_hub_hostname=\"\" iot_dps_id_scope=\"s\"/>",
		  "Error: Azure: failed to initialize IoT Hub client: "
		  "error code 0xffffffff80010001" },
	};
	for (Case const &c : cases) isolated([&] (Agent &agent) {

		// Construction is called directly since the exception has to be caught around it alone.
		EXPECT_THROW(Libc::Component::construct(agent.env), Azure::Exception);
		// Lines logged before the failure are allowed; the error must be the last one.
		EXPECT_EQ(c.error, agent.new_log().back());

		// The exception must leave no timer behind that would later run a handler of the
		// half-built component.
		agent.advance(10 * SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_TRUE(Recording::clients().empty());
		EXPECT_EQ(Timer_calls { }, agent.new_timer_calls());
	}, c.config);
}


struct Identity { char const *what; string rom; string id; };

class Registration_id : public ::testing::TestWithParam<Identity> { };

// The expected ID is checked in two places, the log line and the client ID handed to MQTT, so both
// have to treat the content alike.
TEST_P(Registration_id, is_the_identity_verbatim_up_to_nul_or_256_characters)
{
	Identity const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.start();

		Lines const log = agent.new_log();
		// Guards the three index accesses below; further lines may follow them.
		ASSERT_LE(3u, log.size());
		EXPECT_EQ("IoT Hub is 'hub.example.net'", log[0]);
		EXPECT_EQ("registration ID is '" + c.id + "'", log[1]);
		EXPECT_EQ("connecting to IoT DPS", log[2]);

		ASSERT_EQ(1u, Recording::clients().size());
		EXPECT_EQ(c.id, Recording::clients()[0].client_id);
	}, CONFIG, c.rom);
}

// No trimming takes place, so a trailing line break becomes part of the ID. The explicit length of
// 8 is needed to get "dev", the NUL and "junk" into the string, as a plain literal would end at
// the NUL. The padded case is 8 + 4088 = 4096 bytes long and still yields 8 characters, and 300
// characters are cut to 256.
INSTANTIATE_TEST_SUITE_P(Agent, Registration_id, ::testing::Values(
	Identity { "plain",        "device-1",                   "device-1" },
	Identity { "line_break",   "device-1\n",                 "device-1\n" },
	Identity { "nul_ends_it",  string("dev\0junk", 8),       "dev" },
	Identity { "zero_padded",  string("device-1") + string(4088, '\0'), "device-1" },
	Identity { "cut_to_256",   string(300, 'd'),             string(256, 'd') },
	Identity { "utf8",         "ger\xc3\xa4t",               "ger\xc3\xa4t" }),
	[] (auto const &info) { return string(info.param.what); });


TEST(Agent, overlong_registration_id_fails_the_dps_user_name_but_keeps_running)
{
	// The identity passes start-up cut to 256 characters, and it is the user name built from it
	// that fails. The error is not fatal: no exception leaves the tick and the state timer stays
	// armed.
	isolated([] (Agent &agent) {

		agent.start();
		EXPECT_TRUE(contains(agent.new_log(), "Error: Azure: failed to get IoT Provisioning "
		                                      "MQTT username: error code 0xffffffff80010002"));

		/* the state stays, so each tick tries again */
		agent.tick();
		Lines const log = agent.new_log();
		EXPECT_TRUE(contains(log, "connecting to IoT DPS"));
		EXPECT_TRUE(contains(log, "MQTT username"));
		// The user name is needed for the connect, so the failure comes before a call reaches the
		// MQTT client.
		EXPECT_TRUE(agent.calls().empty());
	}, CONFIG, string(300, 'd'));
}


/****************************
 ** The sequence to LOOP   **
 ****************************/

TEST(Agent, reaches_loop_with_the_log_messages_and_timers_in_order)
{
	isolated([] (Agent &agent) {

		/* start-up arms the state timer only, its first tick is due at once */
		Libc::Component::construct(agent.env);
		// Checked before time moves, because the first tick would already arm the DPS run timer.
		EXPECT_EQ(agent.only({ periodic(TICK) }), agent.armed());

		agent.advance(0);
		agent.connected(DPS);
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=3", ASSIGNING);
		// The 202 answer is handled at 20'000 and arms the retry for 3'020'000, which is exactly
		// where this ends. The final answer then arrives at 3'030'000 and the next tick, at
		// 3'200'000, connects to the hub. Meanwhile the tick at 200'000 has moved the state
		// machine on to waiting for that answer.
		agent.advance(3 * SECOND);
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.tick();
		agent.connected(HUB);
		agent.tick();
		agent.tick();
		agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_2",
		              "{\"desired\":{\"$version\":1},\"reported\":{}}");
		agent.tick();

		EXPECT_EQ((Lines {
			"IoT Hub is 'hub.example.net'",
			"registration ID is 'device-1'",
			"connecting to IoT DPS",
			"connected to IoT DPS",
			"provisioning device",
			"received device provisioning message",
			"provisioning not yet complete, retrying after timeout",
			"received device provisioning message",
			"provisioning successful",
			"connecting to IoT Hub",
			"connected to IoT Hub",
			"periodically updating device twin reported properties",
			"receiving current device twin",
			"entering loop state",
		}), agent.new_log());

		struct Expected { unsigned client; Call::Kind kind; string topic, text; };
		// The order across both clients matters. The subscription to the answers precedes the
		// request, so the answer cannot be missed. Patch 1 stands between the two document
		// requests because arming the twin timer at 3'400'000 fires it at once, one tick before
		// request 2.
		std::vector<Expected> const expected {
			{ DPS, Call::CONNECT,   DPS_HOST, "0ne0001/registrations/device-1/api-version=2019-03-31" },
			{ DPS, Call::SUBSCRIBE, "$dps/registrations/res/#", "" },
			{ DPS, Call::PUBLISH,   REGISTER_TOPIC, "" },
			{ DPS, Call::PUBLISH,   STATUS_QUERY, "" },
			{ HUB, Call::CONNECT,   "hub.example.net",
			  "hub.example.net/device-1/?api-version=2020-09-30&DeviceClientType=azsdk-c%2F1.5.0" },
			{ HUB, Call::SUBSCRIBE, "$iothub/methods/POST/#", "" },
			{ HUB, Call::SUBSCRIBE, "$iothub/twin/res/#", "" },
			{ HUB, Call::PUBLISH,   twin_get(1), "" },
			{ HUB, Call::SUBSCRIBE, "$iothub/twin/PATCH/properties/desired/#", "" },
			{ HUB, Call::PUBLISH,   twin_patch(1), "{ }" },
			{ HUB, Call::PUBLISH,   twin_get(2), "" },
		};
		// Stops on a different number of calls, as the loop indexes the recorded list by the
		// expected one.
		ASSERT_EQ(expected.size(), agent.calls().size());
		for (size_t i = 0; i < expected.size(); i++) {
			Call const &call = agent.calls()[i];
			EXPECT_EQ(expected[i].client, call.client) << i;
			EXPECT_EQ(expected[i].kind,   call.kind)   << i;
			EXPECT_EQ(expected[i].topic,  call.topic)  << i;
			EXPECT_EQ(expected[i].text,   call.text)   << i;
		}

		/* both clients use the device's TLS files, the DPS client is gone */
		for (Recording::Client_info const &client : Recording::clients()) {
			EXPECT_EQ("device-1", client.client_id);
			EXPECT_EQ("/etc/azure/root_ca_certificates", client.ca_path);
			EXPECT_EQ("/etc/azure/certificate",          client.cert_path);
			EXPECT_EQ("/etc/azure/private_key",          client.key_path);
		}
		// The recorder keeps the entry of a destroyed client, so this counts constructions and not
		// clients still alive.
		EXPECT_EQ(2u, Recording::clients().size());

		/* each timer gets its handler again right before it is armed */
		EXPECT_EQ((Timer_calls {
			sigh(STATE_TIMER, 0),         periodic(STATE_TIMER, 200'000, 0),
			sigh(DPS_RUN_TIMER, 0),       periodic(DPS_RUN_TIMER, 10'000, 0),
			sigh(RETRY_TIMER, 20'000),    once(RETRY_TIMER, 3'000'000, 20'000),
			periodic(DPS_RUN_TIMER, 0, 3'200'000),
			sigh(HUB_RUN_TIMER, 3'200'000), periodic(HUB_RUN_TIMER, 10'000, 3'200'000),
			sigh(TWIN_TIMER, 3'400'000),  periodic(TWIN_TIMER, 1'000'000, 3'400'000),
		}), agent.new_timer_calls());

		// The DPS run timer was stopped and the one-shot retry has expired, which leaves three
		// periodic timers.
		EXPECT_EQ(agent.only({ periodic(TICK), NOTHING, NOTHING, periodic(RUN),
		                       periodic(SECOND) }), agent.armed());

		/* in LOOP the tick does nothing */
		agent.advance(5 * SECOND);
		// The twin timer goes on firing in these five seconds but finds an unchanged document, so
		// it publishes nothing.
		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_EQ(expected.size(), agent.calls().size());
		EXPECT_EQ(Timer_calls { }, agent.new_timer_calls());
	});
}


TEST(Agent, state_machine_moves_only_on_ticks_every_200000_microseconds)
{
	isolated([] (Agent &agent) {

		agent.start();                     /* t=0: the first tick connects */
		EXPECT_EQ(1u, Recording::clients().size());

		agent.connected(DPS);              /* t=10000 */
		// Callback and answer are both in before the tick at 200'000. That tick still makes just
		// one step, so the hub client has to wait for the tick at 400'000.
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);   /* t=20000 */

		/* tick 200000 leaves AWAIT_PROVISIONING_REQUEST, tick 400000 connects */
		agent.advance(400'000 - 20'000 - 1);
		EXPECT_EQ(1u, Recording::clients().size());
		agent.advance(1);
		EXPECT_EQ(2u, Recording::clients().size());
	});
}


TEST(Agent, mqtt_clients_run_every_10000_microseconds)
{
	isolated([] (Agent &agent) {

		agent.start();
		Recording::fire_connect(DPS, 0);
		// The run timer was armed at 0, so its first run is at 10'000 and the callback must still
		// be pending at 9'999.
		agent.advance(RUN - 1);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		agent.advance(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));

		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		// From 20'000 this goes to 400'000, where the hub client is built and its run timer armed.
		// The same boundary then lies at 410'000.
		agent.ticks(2);
		ASSERT_EQ(2u, Recording::clients().size());

		Recording::fire_connect(HUB, 0);
		agent.advance(RUN - 1);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(1)));
		agent.advance(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(1)));

		/* the DPS client got no more processing time once provisioned */
		agent.new_log();
		// The callback is queued at the old client, whose run timer was stopped when the hub
		// client was set up. A second would have held 100 runs.
		Recording::fire_connect(DPS, 0);
		agent.advance(SECOND);
		EXPECT_FALSE(contains(agent.new_log(), "connected to IoT DPS"));
	});
}


/************************
 ** DPS registration   **
 ************************/

struct Outcome { char const *what; string topic, payload; string log; bool connects; bool idles; };

class Dps_outcome : public ::testing::TestWithParam<Outcome> { };

// The answer is delivered at 210'000 and judged by the tick at 400'000, so its log line and the
// step it leads to are checked apart.
TEST_P(Dps_outcome, decides_the_next_step)
{
	Outcome const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.register_device();
		agent.new_log();
		agent.new_timer_calls();
		// Matched as a substring, so a case may give only the start of a message whose remainder
		// it leaves open.
		agent.receive(DPS, c.topic, c.payload);
		EXPECT_TRUE(contains(agent.new_log(), c.log)) << c.log;

		/* none of these answers arms a status query */
		Timer_calls retries;
		for (Timer_call const &call : agent.new_timer_calls())
			if (call.timer == RETRY_TIMER)
				retries.push_back(call);
		EXPECT_EQ(Timer_calls { }, retries);

		agent.tick();
		Lines const log = agent.new_log();
		EXPECT_EQ(c.connects, contains(log, "connecting to IoT Hub"));
		// A case that connects has its log checked above and compares two empty lists here. For
		// the others the whole log of the tick must be the idle line or nothing at all.
		EXPECT_EQ(c.idles ? Lines { "Error: entering idle state" } : Lines { },
		          c.connects ? Lines { } : log);

		/* nothing else happens later, in particular no retry and no hub */
		agent.ticks(10);
		// The ten further ticks show that the outcome is stable. A client that connects merely
		// waits for its callback, and an unanswered registration is not sent again by itself.
		EXPECT_EQ(c.connects ? 2u : 1u, Recording::clients().size());
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, STATUS_QUERY));
		EXPECT_EQ(Lines { }, agent.new_log());
	});
}

// Both the status in the topic and the one in the payload count. "assigned" succeeds with 202 but
// not with 400, and an error code in the topic leaves the state machine waiting. A payload of
// "failed" or "disabled" under status 200 leads to the idle state instead.
INSTANTIATE_TEST_SUITE_P(Agent, Dps_outcome, ::testing::Values(
	Outcome { "assigned_202", DPS_RESPONSE + "202/?$rid=1", ASSIGNED,
	          "provisioning successful", true, false },
	Outcome { "failed", DPS_RESPONSE + "200/?$rid=1",
	          "{\"operationId\":\"4.abc\",\"status\":\"failed\"}",
	          "Error: failed to provision device: provisioning failed", false, true },
	Outcome { "disabled", DPS_RESPONSE + "200/?$rid=1",
	          "{\"operationId\":\"4.abc\",\"status\":\"disabled\"}",
	          "Error: failed to provision device: provisioning disabled", false, true },
	Outcome { "unauthorized", DPS_RESPONSE + "401/?$rid=1",
	          "{\"errorCode\":401002,\"message\":\"Invalid certificate.\"}",
	          "Error: Azure: invalid IoT status code: 401", false, false },
	Outcome { "assigned_with_error_status", DPS_RESPONSE + "400/?$rid=1", ASSIGNED,
	          "Error: Azure: invalid IoT status code: 400", false, false },

	/* bad input is refused by the parse and changes nothing */
	Outcome { "bad_status", DPS_RESPONSE + "abc/?$rid=1", ASSIGNED,
	          "Error: Azure: failed to parse register response: error code 0xffffffff80010005",
	          false, false },
	Outcome { "topic_ends_after_res", DPS_RESPONSE, ASSIGNED,
	          "Error: Azure: failed to parse register response: error code 0xffffffff80010001",
	          false, false },
	Outcome { "no_operation_id", DPS_RESPONSE + "200/?$rid=1", "{\"status\":\"assigned\"}",
	          "Error: Azure: failed to parse register response: error code 0xffffffff80010004",
	          false, false },
	Outcome { "not_json", DPS_RESPONSE + "200/?$rid=1", "assigned",
	          "Warning: ", false, false },
	Outcome { "null", DPS_RESPONSE + "200/?$rid=1", "null",
	          "Error: Azure: failed to parse register response", false, false },
	Outcome { "array", DPS_RESPONSE + "200/?$rid=1", "[1,2]",
	          "Error: Azure: failed to parse register response", false, false }),
	[] (auto const &info) { return string(info.param.what); });


TEST(Agent, provisioned_and_failed_both_set_connects_to_the_hub)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		// Both answers are delivered, at 210'000 and 220'000, before the tick at 400'000 looks at
		// the result. Success is looked at first, so the earlier failure does not lead to the idle
		// state.
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1",
		              "{\"operationId\":\"4.abc\",\"status\":\"failed\"}");
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.new_log();
		agent.tick();

		EXPECT_EQ(Lines { "connecting to IoT Hub" }, agent.new_log());
		EXPECT_EQ(2u, Recording::clients().size());
	});
}


TEST(Agent, idle_stops_the_sequence_for_good)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1",
		              "{\"operationId\":\"4.abc\",\"status\":\"disabled\"}");
		agent.ticks(2);                  /* enters IDLE, then stops the timers */
		agent.new_log();

		/* the DPS client gets no processing time */
		Recording::fire_connect(DPS, 1);
		// A second is 100 run periods, so a client that still ran would have logged the
		// connection.
		agent.advance(SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());

		/* a certificate change sets the state only: no tick follows */
		agent.change_certificate("certificate 2");
		agent.advance(10 * SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_EQ(1u, Recording::clients().size());
	});
}


struct Idle_entry { char const *what; void (*before_idle)(Agent &); Armed twin; };

class Idle_timers : public ::testing::TestWithParam<Idle_entry> { };

// Entering the idle state and stopping the timers are two ticks. A change that merges them, or
// stops the state timer before the others, breaks this test.
TEST_P(Idle_timers, stop_on_the_next_tick_in_order_and_nothing_ticks_afterwards)
{
	Idle_entry const c = GetParam();
	isolated([&] (Agent &agent) {

		c.before_idle(agent);
		agent.new_log();
		agent.new_timer_calls();

		/* the tick that enters IDLE leaves the timers as they are */
		agent.tick();
		ASSERT_TRUE(contains(agent.new_log(), "Error: entering idle state"));
		EXPECT_EQ(Timer_calls { }, agent.new_timer_calls());

		agent.tick();
		std::uint64_t const now = agent.env.now_us();
		// The hub run timer is stopped even if no hub client was built and it was not armed. The
		// retry and twin timers are not touched, which is why the twin timer's state depends on
		// how the idle state was reached.
		EXPECT_EQ((Timer_calls { periodic(DPS_RUN_TIMER, 0, now),
		                         periodic(HUB_RUN_TIMER, 0, now),
		                         periodic(STATE_TIMER,   0, now) }), agent.new_timer_calls());
		EXPECT_EQ(agent.only({ NOTHING, NOTHING, NOTHING, NOTHING, c.twin }), agent.armed());

		// The state timer is stopped by now, so the state set by the certificate handler is not
		// acted on and no timer is armed again.
		agent.change_certificate("certificate 2");
		agent.advance(10 * SECOND);
		EXPECT_EQ(Timer_calls { }, agent.new_timer_calls());
		EXPECT_EQ(Lines { }, agent.new_log());
	});
}

// Each function stops just before the tick that enters the idle state. The last member is what the
// twin timer has armed afterwards: nothing if the hub session was not reached.
INSTANTIATE_TEST_SUITE_P(Agent, Idle_timers, ::testing::Values(
	Idle_entry { "dps_failed", [] (Agent &agent) {
		agent.register_device();
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1",
		              "{\"operationId\":\"4.abc\",\"status\":\"failed\"}");
	}, NOTHING },

	/* the twin-update timer keeps publishing the reported document */
	Idle_entry { "twin_request_failed", [] (Agent &agent) {
		agent.provision();
		agent.connected(HUB);
		agent.tick();
		// Set after the tick that published patch 1, so the next publication, and the one that
		// fails, is the document request. Set before that tick it would hit the patch instead.
		Recording::fail_next_publish();
	}, periodic(SECOND) }),
	[] (auto const &info) { return string(info.param.what); });


TEST(Agent, registration_retries_after_the_time_the_service_asks_for)
{
	// 5000 seconds are 5'000'000'000 microseconds, more than the 4'294'967'295 that fit into 32
	// bits. A narrower conversion would make the retry come too early.
	struct Case { unsigned seconds; std::uint64_t us; } const cases[] = {
		{ 3, 3'000'000 }, { 5000, 5'000'000'000 } };

	for (Case const &c : cases) isolated([&] (Agent &agent) {

		// An operation ID other than the shared one shows that the query repeats what the answer
		// said.
		string const query = "$dps/registrations/GET/iotdps-get-operationstatus/"
		                     "?$rid=1&operationId=4.d0a6";
		agent.register_device();
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=" + std::to_string(c.seconds),
		              "{\"operationId\":\"4.d0a6\",\"status\":\"unassigned\"}");
		EXPECT_TRUE(contains(agent.new_log(),
		                     "provisioning not yet complete, retrying after timeout"));

		/* the response was handled by the run at the current time */
		agent.advance(c.us - 1);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, query)) << c.seconds;
		agent.advance(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, query)) << c.seconds;

		/* a one-shot: nothing more without a new answer */
		agent.advance(c.us);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, query)) << c.seconds;
	});
}


TEST(Agent, bad_message_between_response_and_retry_keeps_the_stored_operation)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		// Stores operation "4.abc" and arms the retry for 1'210'000. The two bad messages follow
		// at 220'000 and 230'000, one with an unreadable status and another operation ID, one
		// without an ID.
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=1", ASSIGNING);
		agent.receive(DPS, DPS_RESPONSE + "x/?$rid=1", "{\"operationId\":\"4.zzz\"}");
		agent.receive(DPS, "$dps/registrations/res/200/?$rid=1", "{\"status\":\"assigned\"}");
		EXPECT_TRUE(contains(agent.new_log(), "failed to parse register response"));

		agent.advance(SECOND);
		// The query topic contains "4.abc", so this fails both if "4.zzz" had replaced it and if a
		// bad message had cancelled the retry.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, STATUS_QUERY));
	});
}


TEST(Agent, failed_registration_request_is_sent_on_the_next_connection)
{
	isolated([] (Agent &agent) {

		agent.start();
		// Must be set before the callback is delivered, because the request is published from
		// within it.
		Recording::fail_next_publish();
		agent.connected(DPS);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, REGISTER_TOPIC));

		/* the request counts as not sent: the state machine keeps waiting */
		agent.ticks(3);
		// The answer is injected although no request went out. It is delivered in time for the
		// next ticks, and still no hub client may appear while the state machine waits for the
		// request to be sent.
		Recording::inject(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.ticks(3);
		EXPECT_EQ(1u, Recording::clients().size());

		agent.new_log();
		agent.connected(DPS, 1);
		// What decides is whether the request was sent, not the retry count: with a count of 1 the
		// request still goes out.
		EXPECT_EQ((Lines { "connected to IoT DPS", "provisioning device" }), agent.new_log());
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		// The subscription succeeded the first time too. The set-up starts over with it instead of
		// resuming at the step that failed.
		EXPECT_EQ(2u, agent.count(Call::SUBSCRIBE, "$dps/registrations/res/#"));
	});
}


/************************
 ** IoT Hub session    **
 ************************/

TEST(Agent, reconnection_of_a_client_sends_nothing_new)
{
	// Pointers to the sequence helpers let both clients share one test, each brought to the point
	// where its set-up is complete.
	struct Case { void (Agent::*reach)(); unsigned client; char const *line; } const cases[] = {
		{ &Agent::register_device, DPS, "connected to IoT DPS" },
		{ &Agent::reach_loop,      HUB, "connected to IoT Hub" } };

	for (Case const &c : cases) isolated([&] (Agent &agent) {

		(agent.*c.reach)();
		size_t const calls = agent.calls().size();
		agent.new_log();

		agent.connected(c.client, 3);
		EXPECT_EQ(Lines { c.line }, agent.new_log());
		// Compares the total number of calls, so a repeated subscription would be noticed as well
		// as a repeated publication.
		EXPECT_EQ(calls, agent.calls().size());
	});
}


TEST(Agent, failed_session_set_up_runs_again_from_its_first_step)
{
	isolated([] (Agent &agent) {

		agent.provision();
		// Hits the first subscription of the session, the one for methods. It is not recorded, so
		// the count of 1 further down comes from the second attempt alone.
		Recording::fail_next_subscribe();
		agent.connected(HUB);
		// Without a finished set-up the state machine stays in AWAIT_HUB_SESSION, and the twin
		// timer must not be armed.
		agent.ticks(3);
		EXPECT_FALSE(contains(agent.new_log(), "periodically updating"));

		agent.connected(HUB, 1);
		EXPECT_EQ(1u, agent.count(Call::SUBSCRIBE, "$iothub/methods/POST/#"));
		// The failure came before the document request, so that request still gets number 1.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(1)));

		agent.ticks(2);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(2)));
	});
}


TEST(Agent, request_twin_lasts_one_tick_whether_or_not_a_response_arrived)
{
	for (bool const answered : { false, true }) isolated([&] (Agent &agent) {

		agent.provision();
		agent.connected(HUB);

		/* the answer to the set-up's request comes before REQUEST_TWIN */
		if (answered)
			agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_1",
			              "{\"desired\":{}}");
		// Leaves AWAIT_HUB_SESSION, and its log is dropped. The next tick is the one under test.
		agent.tick();
		agent.new_log();

		agent.tick();
		EXPECT_EQ(Lines { "receiving current device twin" }, agent.new_log()) << answered;
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(2))) << answered;

		agent.tick();
		// The answer to request 1 also satisfies the wait after request 2. The answered agent
		// therefore enters LOOP on this tick although request 2 was not answered, while the other
		// one stays in AWAIT_TWIN.
		EXPECT_EQ(answered ? Lines { "entering loop state" } : Lines { }, agent.new_log())
			<< answered;

		/* AWAIT_TWIN and LOOP wait without requesting again */
		agent.ticks(10);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(2))) << answered;
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(3))) << answered;
		EXPECT_FALSE(contains(agent.new_log(), "entering loop state")) << answered;
	});
}


TEST(Agent, failed_twin_request_enters_idle_but_keeps_publishing_the_twin)
{
	isolated([] (Agent &agent) {

		agent.provision();
		agent.connected(HUB);
		agent.tick();
		// Patch 1 went out with the tick before, so the failure falls on the document request sent
		// by the next tick.
		Recording::fail_next_publish();
		agent.tick();                    /* REQUEST_TWIN */
		EXPECT_TRUE(contains(agent.new_log(), "Error: entering idle state"));
		agent.tick();                    /* IDLE stops the timers */

		/* the hub client gets no processing time */
		agent.new_log();
		// The message is queued, but the hub run timer has been stopped, so neither the message
		// nor a change of state may appear in the log.
		agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_2", "{\"desired\":{}}");
		agent.ticks(5);
		EXPECT_EQ(Lines { }, agent.new_log());

		/* the twin-update timer still runs */
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(1)));
	});
}


TEST(Agent, reported_document_is_published_once_until_it_changes)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		// Covers five periods of the twin timer. The patch number would rise with another
		// publication, so a count of 0 for number 2 is enough to rule it out.
		agent.advance(5 * SECOND);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(1)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(2)));
	});
}


TEST(Agent, failed_patch_publication_is_retried_one_second_later)
{
	isolated([] (Agent &agent) {

		agent.provision();
		agent.connected(HUB);
		// Set before the tick that arms the twin timer, so it hits the patch and not the document
		// request that follows a tick later.
		Recording::fail_next_publish();
		agent.tick();                    /* arms the twin-update timer, which fires at once */
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(1)));

		// The first attempt was at 600'000 and the next is due at 1'600'000. The state machine's
		// document request in between uses its own numbers and does not disturb the count.
		agent.advance(SECOND - 1);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(2)));
		agent.advance(1);
		// The failed attempt has used up number 1, so the same document goes out as patch 2.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(2)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(1)));
	});
}


/*****************************
 ** Twin responses          **
 *****************************/

struct Twin_message { char const *what; string topic, payload; Lines log; bool loop; };

class Twin_response : public ::testing::TestWithParam<Twin_message> { };

TEST_P(Twin_response, sets_twin_received_unless_its_status_is_an_error)
{
	Twin_message const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.open_session();
		agent.new_log();
		// The agent waits in AWAIT_TWIN at this point. The message is delivered at 810'000 and the
		// tick at 1'000'000 decides on LOOP.
		agent.receive(HUB, c.topic, c.payload);
		agent.tick();

		/* the first lines start with the expected texts */
		Lines expected = c.log;
		// The loop line must follow the expected errors directly, since the lists are compared
		// position by position.
		if (c.loop)
			expected.push_back("entering loop state");
		Lines const log = agent.new_log();
		ASSERT_LE(expected.size(), log.size());
		// rfind() with position 0 yields 0 only if the line starts with the text, so expected
		// messages may be shortened. Extra lines at the end are accepted.
		for (size_t i = 0; i < expected.size(); i++)
			EXPECT_EQ(0u, log[i].rfind(expected[i], 0)) << log[i];

		agent.ticks(5);
		if (!c.loop) {
			EXPECT_FALSE(contains(agent.new_log(), "entering loop state")); }
	});
}

// A response with a good status counts as the twin having arrived even if its payload lacks
// 'desired', and so do the answer to a patch and a desired-properties update. The number of the
// request is not compared: answers to request 1 are accepted after request 2. A bad status, a
// topic without the needed property or a payload that does not parse keeps the agent in
// AWAIT_TWIN.
INSTANTIATE_TEST_SUITE_P(Agent, Twin_response, ::testing::Values(
	Twin_message { "get", "$iothub/twin/res/200/?$rid=twin_document_2",
	               "{\"desired\":{\"$version\":4},\"reported\":{}}", { }, true },
	Twin_message { "get_without_desired", "$iothub/twin/res/200/?$rid=twin_document_2",
	               "{\"reported\":{}}",
	               { "Error: JSON: no such key: 'desired'",
	                 "Error: failed to update device twin: missing 'desired' properties" }, true },
	Twin_message { "get_with_null_desired", "$iothub/twin/res/200/?$rid=twin_document_1",
	               "{\"desired\":null}",
	               { "Error: JSON: no such key: 'desired'",
	                 "Error: failed to update device twin: missing 'desired' properties" }, true },
	Twin_message { "get_null", "$iothub/twin/res/200/?$rid=twin_document_1", "null",
	               { "Error: JSON: no such key: 'desired'",
	                 "Error: failed to update device twin: missing 'desired' properties" }, true },
	Twin_message { "get_not_an_object", "$iothub/twin/res/200/?$rid=twin_document_1", "[1]",
	               { "Error: JSON: no such key: 'desired'",
	                 "Error: failed to update device twin: missing 'desired' properties" }, true },
	Twin_message { "reported_answer", "$iothub/twin/res/204/?$rid=twin_patch_1&$version=2",
	               "", { }, true },
	Twin_message { "desired_patch", "$iothub/twin/PATCH/properties/desired/?$version=3",
	               "{\"dynamic\":{}}", { }, true },
	Twin_message { "not_found", "$iothub/twin/res/404/?$rid=twin_document_2", "",
	               { "Error: Azure: invalid IoT status code: 404" }, false },
	Twin_message { "bad_status", "$iothub/twin/res/2x0/?$rid=twin_document_2", "{}",
	               { "Error: Azure: failed to parse twin response: error code 0xffffffff80010005" },
	               false },
	Twin_message { "no_request_id", "$iothub/twin/res/200/?x=1", "{}",
	               { "Error: Azure: failed to parse twin response: error code 0xffffffff80010004" },
	               false },
	Twin_message { "patch_without_version", "$iothub/twin/PATCH/properties/desired/?x=1", "{}",
	               { "Error: Azure: failed to parse twin response: error code 0xffffffff80010004" },
	               false },
	Twin_message { "not_json", "$iothub/twin/res/200/?$rid=twin_document_2", "{\"desired\":",
	               { }, false }),
	[] (auto const &info) { return string(info.param.what); });


/*****************************
 ** Certificate changes     **
 *****************************/

TEST(Agent, certificate_change_in_loop_runs_the_sequence_again_without_registering)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.new_log();
		// Sets the state from which the next tick rebuilds the DPS client. What was learned
		// before, that the device is provisioned and the twin was received, is kept and shapes the
		// rest of this test.
		agent.change_certificate("certificate 2");

		agent.tick();
		EXPECT_EQ(Lines { "connecting to IoT DPS" }, agent.new_log());
		ASSERT_EQ(3u, Recording::clients().size());
		EXPECT_FALSE(Recording::clients()[DPS].alive);
		agent.connected(2);
		// "provisioning device" is missing here because the registration request counts as sent.
		EXPECT_EQ(Lines { "connected to IoT DPS" }, agent.new_log());

		// This tick passes from AWAIT_PROVISIONING_REQUEST to AWAIT_PROVISIONING without a log
		// line. The one after it finds the device provisioned already and goes straight to the
		// hub.
		agent.tick();
		EXPECT_EQ(Lines { }, agent.new_log());
		agent.tick();
		EXPECT_EQ(Lines { "connecting to IoT Hub" }, agent.new_log());
		ASSERT_EQ(4u, Recording::clients().size());
		EXPECT_FALSE(Recording::clients()[HUB].alive);

		agent.connected(3);
		// LOOP is reached without an answer on the new hub client, since the twin received in the
		// first session still counts.
		agent.ticks(3);
		EXPECT_EQ((Lines { "connected to IoT Hub",
		                   "periodically updating device twin reported properties",
		                   "receiving current device twin",
		                   "entering loop state" }), agent.new_log());

		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		// The new session sends one document request, where the first session sent two.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(3)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(4)));

		/* the new hub client subscribed the session's topics itself */
		std::vector<string> filters;
		for (Call const &call : agent.calls())
			if (call.client == 3 && call.kind == Call::SUBSCRIBE)
				filters.push_back(call.topic);
		EXPECT_EQ((std::vector<string> { "$iothub/methods/POST/#", "$iothub/twin/res/#",
		                                 "$iothub/twin/PATCH/properties/desired/#" }), filters);

		// An error answer is used because its log line proves that the new client's messages reach
		// the agent, without depending on twin content.
		agent.receive(3, "$iothub/twin/res/404/?$rid=twin_document_3", "");
		EXPECT_EQ(Lines { "Error: Azure: invalid IoT status code: 404" }, agent.new_log());
	});
}


TEST(Agent, status_query_after_a_certificate_change_is_answered_on_the_new_client)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		// Arms the retry for 1'210'000. The certificate change and the new client at 400'000 both
		// fall inside that wait.
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=1", ASSIGNING);
		agent.change_certificate("certificate 2");
		agent.tick();
		ASSERT_EQ(2u, Recording::clients().size());
		// Number 1 is the rebuilt DPS client here, not the hub client, so the constant HUB would
		// mislead.
		agent.connected(1);
		agent.connected(1, 1);

		/* the new client subscribed once, its reconnection adds nothing */
		EXPECT_EQ(2u, agent.count(Call::SUBSCRIBE, "$dps/registrations/res/#"));

		/* the pending retry queries on the new client, which hears the answer */
		agent.advance(SECOND);
		ASSERT_EQ(1u, agent.count(Call::PUBLISH, STATUS_QUERY));
		EXPECT_EQ(1u, agent.calls().back().client);
		agent.new_log();
		agent.receive(1, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.tick();

		EXPECT_EQ((Lines { "received device provisioning message", "provisioning successful",
		                   "connecting to IoT Hub" }), agent.new_log());
		// The rebuilt client continues the pending operation instead of registering the device a
		// second time.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
	});
}


TEST(Agent, certificate_change_while_waiting_for_dps_builds_a_new_client)
{
	isolated([] (Agent &agent) {

		agent.start();
		// No callback has been delivered yet, so the agent is still waiting for the DPS connection
		// when the change comes.
		agent.change_certificate("certificate 2");
		agent.tick();

		ASSERT_EQ(2u, Recording::clients().size());
		EXPECT_FALSE(Recording::clients()[0].alive);
		EXPECT_TRUE(Recording::clients()[1].alive);

		/* the registration was never sent, so the new client sends it */
		agent.connected(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		// The old client was destroyed unconnected, so this registration is the first and comes
		// from the new one.
		EXPECT_EQ(1u, agent.calls().back().client);
	});
}
