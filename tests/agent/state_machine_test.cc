/*
 * \brief  Component tests of cloudlink: the connection state machine, its timers
 *         and certificate changes
 */

/* Genode includes */
#include <libc/component.h>

/* local includes */
#include <tests/agent/agent.h>

using namespace Agent_test;


// Drives the agent through simulated time and compares its log, its timers and the calls of its
// MQTT clients with the expected sequence. Each test brings an agent to some state, fires connects
// or delivers cloud messages, lets ticks pass and checks the recordings. new_log() and
// new_timer_log() return only what came since their last call, so a bare call discards earlier
// output, whereas calls() and clients() accumulate over the test. Clients are numbered in the
// order they are built and keep their number once destroyed, so a replacement gets a new index.
TEST(State_machine, reaches_loop_with_the_log_messages_and_timers_in_order)
{
	isolated([] (Agent &agent) {

		/* start-up arms the state timer only, its first tick is due at once */
		Libc::Component::construct(agent.env);
		EXPECT_EQ((Armed_timers { { "state", periodic(TICK) } }), agent.armed());

		// The first tick is due at time 0, so advancing by nothing is enough to run it and build
		// the DPS client.
		agent.advance(0);
		agent.connected(DPS);
		// This answer arrives at 20000. Its retry-after=3 arms the one-shot retry timer with
		// 3000000, so it fires at 3020000, which the next advance just reaches, and sends the
		// status query.
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=3", ASSIGNING);
		agent.advance(3 * SECOND);
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		// The tick at 200000 already passed during the three-second wait, so the single tick at
		// 3200000 goes straight on to the hub.
		agent.tick();
		agent.connected(HUB);
		agent.tick();
		agent.tick();
		// The agent asks for the twin twice, first on connecting and again on a later tick; this
		// answer carries the request ID of the second.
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
			"Warning: DPS assigned the device to IoT Hub 'other.example.net', but the agent "
			"connects to the configured 'hub.example.net': set iot_hub_hostname to the "
			"assigned hub",
			"connecting to IoT Hub",
			"connected to IoT Hub",
			"periodically updating device twin reported properties",
			"receiving current device twin",
			"writing deploy file 'dynamic_deploy'",
			"generating config reports",
			"entering loop state",
		}), agent.new_log());

		/* the text of a telemetry message is its type */
		struct Expected { unsigned client; Call::Kind kind; string topic, text; };
		std::vector<Expected> const expected {
			{ DPS, Call::CONNECT,   DPS_HOST,
			  "0ne0001/registrations/device-1/api-version=2019-03-31" },
			{ DPS, Call::SUBSCRIBE, "$dps/registrations/res/#", "" },
			{ DPS, Call::PUBLISH,   REGISTER_TOPIC, "" },
			{ DPS, Call::PUBLISH,   STATUS_QUERY, "" },
			{ HUB, Call::CONNECT,   "hub.example.net",
			  "hub.example.net/device-1/?api-version=2020-09-30&DeviceClientType=azsdk-c%2F1.5.0" },
			{ HUB, Call::SUBSCRIBE, "$iothub/methods/POST/#", "" },
			{ HUB, Call::SUBSCRIBE, "$iothub/twin/res/#", "" },
			{ HUB, Call::PUBLISH,   twin_get(1), "" },
			{ HUB, Call::SUBSCRIBE, "$iothub/twin/PATCH/properties/desired/#", "" },
			{ HUB, Call::PUBLISH,   TELEMETRY, "lastboot" },
			{ HUB, Call::PUBLISH,   TELEMETRY, "connect" },
			{ HUB, Call::PUBLISH,   twin_get(2), "" },
		};
		// A wrong count has to end the test here, because the loop indexes both lists with the
		// same i.
		ASSERT_EQ(expected.size(), agent.calls().size());
		for (size_t i = 0; i < expected.size(); i++) {
			Call const &call = agent.calls()[i];
			EXPECT_EQ(expected[i].client, call.client) << i;
			EXPECT_EQ(expected[i].kind,   call.kind)   << i;
			EXPECT_EQ(expected[i].topic,  call.topic)  << i;
			EXPECT_EQ(expected[i].text, call.topic == TELEMETRY ? telemetry_type(call.text)
			                                                    : call.text) << i;
		}

		/* both clients use the device's TLS files, the DPS client is gone */
		for (Recording::Client_info const &client : Recording::clients()) {
			EXPECT_EQ("device-1", client.client_id);
			EXPECT_EQ("/etc/azure/root_ca_certificates", client.ca_path);
			EXPECT_EQ("/etc/azure/certificate",          client.cert_path);
			EXPECT_EQ("/etc/azure/private_key",          client.key_path);
		}
		// Destroyed clients stay in the list, so a count of two also shows that neither client was
		// built twice.
		EXPECT_EQ(2u, Recording::clients().size());

		/* each timer gets its handler again right before it is armed */
		EXPECT_EQ((Lines {
			"state sigh at 0",                 "state periodic 200000 at 0",
			"DPS run sigh at 0",               "DPS run periodic 10000 at 0",
			"register retry sigh at 20000",    "register retry once 3000000 at 20000",
			"DPS run periodic 0 at 3200000",
			"hub run sigh at 3200000",         "hub run periodic 10000 at 3200000",
			"twin update sigh at 3400000",     "twin update periodic 1000000 at 3400000",
		}), agent.new_timer_log());

		// The DPS run timer was stopped with period 0 and the one-shot retry timer has fired, so
		// neither is listed any more.
		EXPECT_EQ((Armed_timers { { "state",       periodic(TICK) },
		                          { "hub run",     periodic(RUN) },
		                          { "twin update", periodic(SECOND) } }), agent.armed());

		/*
		 * In LOOP the tick does nothing. The twin-update timer publishes the
		 * download state that the applied desired document reported as empty,
		 * the first change of the empty document.
		 */
		agent.advance(5 * SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());
		// The twin-update timer fires five times in these five seconds but adds only one call, the
		// 13th: unchanged properties are not published again.
		ASSERT_EQ(expected.size() + 1, agent.calls().size());
		EXPECT_EQ(twin_patch(1), agent.calls().back().topic);
		EXPECT_EQ("{ \"download_state\": [ { \"@type\": \"empty\" } ] }",
		          agent.calls().back().text);
		// Periodic timers keep running by themselves, so a handler that armed its timer again
		// would show up here.
		EXPECT_EQ(Lines { }, agent.new_timer_log());
	});
}


TEST(State_machine, moves_only_on_ticks_every_200000_microseconds)
{
	isolated([] (Agent &agent) {

		agent.start();                     /* t=0: the first tick connects */
		// Only the DPS client exists so far; the hub client will be the second entry.
		EXPECT_EQ(1u, Recording::clients().size());

		agent.connected(DPS);              /* t=10000 */
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);   /* t=20000 */

		/* tick 200000 leaves AWAIT_PROVISIONING_REQUEST, tick 400000 connects */
		agent.advance(400'000 - 20'000 - 1);
		// The clock stands at 399999 here, one microsecond before the second tick.
		EXPECT_EQ(1u, Recording::clients().size());
		agent.advance(1);
		EXPECT_EQ(2u, Recording::clients().size());
	});
}


TEST(State_machine, mqtt_clients_run_every_10000_microseconds)
{
	isolated([] (Agent &agent) {

		agent.start();
		// The callback is only queued here. It reaches the agent when the client's run timer next
		// fires, at 10000, so nothing is published at 9999.
		Recording::fire_connect(DPS, 0);
		agent.advance(RUN - 1);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		agent.advance(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));

		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.ticks(2);
		ASSERT_EQ(2u, Recording::clients().size());

		// The hub's run timer was armed by the tick that built the client, so the same
		// one-microsecond margin applies to it.
		Recording::fire_connect(HUB, 0);
		agent.advance(RUN - 1);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(1)));
		agent.advance(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(1)));

		/* the DPS client got no more processing time once provisioned */
		agent.new_log();
		Recording::fire_connect(DPS, 0);
		// A second would be 100 run periods, ample time to deliver the queued callback if the DPS
		// run timer were still armed.
		agent.advance(SECOND);
		EXPECT_FALSE(contains(agent.new_log(), "connected to IoT DPS"));
	});
}


TEST(State_machine, provisioned_and_failed_both_set_connects_to_the_hub)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		// Both answers come in before the tick that evaluates them. The failure alone would lead
		// to IDLE, as in the dps_failed row below; the later success must win.
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1",
		              "{\"operationId\":\"4.abc\",\"status\":\"failed\"}");
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.new_log();
		agent.tick();

		EXPECT_EQ(Lines { "connecting to IoT Hub" }, agent.new_log());
		EXPECT_EQ(2u, Recording::clients().size());
	});
}


TEST(State_machine, idle_stops_the_sequence_for_good)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1",
		              "{\"operationId\":\"4.abc\",\"status\":\"disabled\"}");
		agent.ticks(2);                  /* enters IDLE, then stops the timers */
		agent.new_log();

		/* the DPS client gets no processing time */
		Recording::fire_connect(DPS, 1);
		agent.advance(SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());

		/* a certificate change sets the state only: no tick follows */
		agent.change_certificate("certificate 2");
		agent.advance(10 * SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());
		// In the other states tested below, a certificate change makes the next tick build a
		// client; here the count stays at one.
		EXPECT_EQ(1u, Recording::clients().size());
	});
}


// One way into IDLE, with the timers expected to be stopped and to remain on that way.
struct Idle_entry
{
	char const   *what;
	// Has to leave the agent exactly one tick before IDLE, as the test body spends its first tick
	// on entering it. Being a plain function pointer, it takes only lambdas without captures.
	void        (*before_idle)(Agent &);
	char const   *hub_run_timer;   /* as named on the way to IDLE */
	Armed_timers  armed;           /* what stays armed in IDLE */
};

class Idle_timers : public ::testing::TestWithParam<Idle_entry> { };

// Leaving the sequence takes two ticks: the first logs the error and enters IDLE, the second stops
// both run timers and, last, the state timer itself. Without that timer no later event can move
// the state machine.
TEST_P(Idle_timers, stop_on_the_next_tick_in_order_and_nothing_ticks_afterwards)
{
	Idle_entry const c = GetParam();
	isolated([&] (Agent &agent) {

		c.before_idle(agent);
		// Both logs are emptied so that the comparisons below see only what the two ticks add.
		agent.new_log();
		agent.new_timer_log();

		/* the tick that enters IDLE leaves the timers as they are */
		agent.tick();
		ASSERT_TRUE(contains(agent.new_log(), "Error: entering idle state"));
		EXPECT_EQ(Lines { }, agent.new_timer_log());

		agent.tick();
		// Period 0 disarms a timer. The time stamp can be taken from the clock afterwards because
		// tick() ends at the very time of the tick.
		string const at = " periodic 0 at " + std::to_string(agent.env.now_us());
		EXPECT_EQ((Lines { "DPS run" + at, c.hub_run_timer + at, "state" + at }),
		          agent.new_timer_log());
		EXPECT_EQ(c.armed, agent.armed());

		agent.change_certificate("certificate 2");
		agent.advance(10 * SECOND);
		EXPECT_EQ(Lines { }, agent.new_timer_log());
		EXPECT_EQ(Lines { }, agent.new_log());
	});
}

INSTANTIATE_TEST_SUITE_P(State_machine, Idle_timers, ::testing::Values(

	/* the hub's run timer is stopped although it never ran */
	Idle_entry { "dps_failed", [] (Agent &agent) {
		agent.register_device();
		// The topic reports 200, so the request itself succeeded; the failure is found only in the
		// status of the document.
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1",
		              "{\"operationId\":\"4.abc\",\"status\":\"failed\"}");
	}, "unarmed", { } }),
	case_name);


TEST(State_machine, certificate_change_in_loop_runs_the_sequence_again_without_registering)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(SECOND);   /* the reported change of the twin answer goes out */
		agent.new_log();
		agent.change_certificate("certificate 2");

		agent.tick();
		EXPECT_EQ(Lines { "connecting to IoT DPS" }, agent.new_log());
		ASSERT_EQ(3u, Recording::clients().size());
		// The old DPS client is destroyed and its replacement is client 2, hence the plain number
		// from here on.
		EXPECT_FALSE(Recording::clients()[DPS].alive);
		agent.connected(2);
		EXPECT_EQ(Lines { "connected to IoT DPS" }, agent.new_log());

		// The registration is still valid, so this tick passes the provisioning step silently and
		// the next one builds hub client 3.
		agent.tick();
		EXPECT_EQ(Lines { }, agent.new_log());
		agent.tick();
		EXPECT_EQ(Lines { "connecting to IoT Hub" }, agent.new_log());
		ASSERT_EQ(4u, Recording::clients().size());
		EXPECT_FALSE(Recording::clients()[HUB].alive);

		agent.connected(3);
		agent.ticks(3);
		// LOOP is entered although no twin answer has arrived yet, so the deploy file and config
		// report lines of the first run are absent.
		EXPECT_EQ((Lines { "connected to IoT Hub",
		                   "periodically updating device twin reported properties",
		                   "receiving current device twin",
		                   "entering loop state" }), agent.new_log());

		// Counts cover the whole test: the one registration and twin requests 1 and 2 belong to
		// the first run, and the second run adds request 3 only.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(3)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(4)));

		/* the new hub client subscribed the session's topics itself */
		std::vector<string> filters;
		for (Call const &call : agent.calls())
			if (call.client == 3 && call.kind == Call::SUBSCRIBE)
				filters.push_back(call.topic);
		EXPECT_EQ((std::vector<string> { "$iothub/methods/POST/#", "$iothub/twin/res/#",
		                                 "$iothub/twin/PATCH/properties/desired/#" }), filters);

		// The late answer is still handled in LOOP, which shows that messages of the new client
		// reach the agent.
		agent.receive(3, "$iothub/twin/res/404/?$rid=twin_document_3", "");
		EXPECT_EQ(Lines { "Error: Azure: invalid IoT status code: 404" }, agent.new_log());
	});
}


TEST(State_machine, certificate_change_waits_for_the_new_hub_client_before_requesting_the_twin)
{
	/* the new client's TLS handshake takes that many ticks, as on a slow link */
	for (unsigned const late : { 0u, 2u, 25u }) isolated([&] (Agent &agent) {

		/* the patch of the applied twin goes out before the change */
		agent.reach_loop();
		agent.advance(SECOND);
		agent.change_certificate("certificate 2");
		agent.tick();
		agent.connected(2);
		agent.ticks(2);
		ASSERT_EQ(4u, Recording::clients().size()) << late;
		agent.new_log();

		agent.ticks(late);
		EXPECT_EQ(Lines { }, agent.new_log()) << late;
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(3))) << late;

		agent.connected(3);
		agent.ticks(3);
		EXPECT_EQ((Lines { "connected to IoT Hub",
		                   "periodically updating device twin reported properties",
		                   "receiving current device twin",
		                   "entering loop state" }), agent.new_log()) << late;
		ASSERT_EQ(1u, agent.count(Call::PUBLISH, twin_get(3))) << late;
		// The twin request is the last call of all and must come from the new client, not from the
		// destroyed client 1.
		EXPECT_EQ(3u, agent.calls().back().client) << late;
		// The same three timers as after the first start, so neither the change nor the wait
		// leaves an additional one armed.
		EXPECT_EQ((Armed_timers { { "state",       periodic(TICK) },
		                          { "hub run",     periodic(RUN) },
		                          { "twin update", periodic(SECOND) } }), agent.armed()) << late;
	});
}


TEST(State_machine, certificate_change_while_waiting_for_dps_builds_a_new_client)
{
	isolated([] (Agent &agent) {

		agent.start();
		agent.change_certificate("certificate 2");
		agent.tick();

		ASSERT_EQ(2u, Recording::clients().size());
		// Plain numbers again, because client 1 is a second DPS client here and not the hub's.
		EXPECT_FALSE(Recording::clients()[0].alive);
		EXPECT_TRUE(Recording::clients()[1].alive);

		/* the registration was never sent, so the new client sends it */
		agent.connected(1);
		// The count spans both clients, so it would be two if the first one had registered as
		// well.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		EXPECT_EQ(1u, agent.calls().back().client);
	});
}
