/*
 * \brief  Component tests of cloudlink: the IoT Hub session and the reported
 *         properties
 */

/* local includes */
#include <tests/agent/agent.h>

using namespace Agent_test;


TEST(Hub_session, reconnection_of_the_dps_client_sends_nothing_new)
{
	isolated([&] (Agent &agent) {

		agent.register_device();
		size_t const calls = agent.calls().size();
		agent.new_log();

		agent.connected(DPS, 3);
		EXPECT_EQ(Lines { "connected to IoT DPS" }, agent.new_log());
		EXPECT_EQ(calls, agent.calls().size());
	});
}


TEST(Hub_session, reconnection_requests_the_twin_whose_answer_is_applied_as_the_first)
{
	isolated([&] (Agent &agent) {

		agent.reach_loop();
		agent.disconnected(HUB);
		agent.new_log();

		/* desired patches sent meanwhile are lost, the document holds them */
		size_t const calls = agent.calls().size();
		agent.connected(HUB, 3);
		EXPECT_EQ((Lines { "connected to IoT Hub", "receiving current device twin" }),
		          agent.new_log());
		ASSERT_EQ(calls + 2, agent.calls().size());
		EXPECT_EQ(TELEMETRY, agent.calls()[calls].topic);
		EXPECT_EQ("connect", telemetry_type(agent.calls()[calls].text));
		EXPECT_EQ(HUB, agent.calls().back().client);
		EXPECT_EQ(twin_get(3), agent.calls().back().topic);

		/* the answer goes the way of the first one, with its checks */
		agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_3", "{\"reported\":{}}");
		EXPECT_EQ((Lines { "Error: JSON: no such key: 'desired'",
		                   "Error: failed to update device twin: missing 'desired' properties" }),
		          agent.new_log());

		/* each reconnection asks again, the state machine stays in its loop */
		agent.disconnected(HUB);
		agent.connected(HUB, 0);
		agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_4",
		              "{\"desired\":{\"$version\":5},\"reported\":{}}");
		agent.ticks(5);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(4)));
		EXPECT_FALSE(contains(agent.new_log(), "Error"));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(5)));
	});
}


TEST(Hub_session, failed_session_set_up_runs_again_from_its_first_step)
{
	isolated([] (Agent &agent) {

		agent.provision();
		Recording::fail_next_subscribe();
		agent.connected(HUB);
		agent.ticks(3);
		EXPECT_FALSE(contains(agent.new_log(), "periodically updating"));

		agent.connected(HUB, 1);
		EXPECT_EQ(1u, agent.count(Call::SUBSCRIBE, "$iothub/methods/POST/#"));
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(1)));

		agent.ticks(2);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(2)));
	});
}


TEST(Hub_session, request_twin_lasts_one_tick_whether_or_not_a_response_arrived)
{
	for (bool const answered : { false, true }) isolated([&] (Agent &agent) {

		agent.provision();
		agent.connected(HUB);

		/* the answer to the set-up's request comes before REQUEST_TWIN */
		if (answered)
			agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_1",
			              "{\"desired\":{}}");
		agent.tick();
		agent.new_log();

		agent.tick();
		EXPECT_EQ(Lines { "receiving current device twin" }, agent.new_log()) << answered;
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(2))) << answered;

		agent.tick();
		EXPECT_EQ(answered ? Lines { "entering loop state" } : Lines { }, agent.new_log())
			<< answered;

		/* AWAIT_TWIN and LOOP wait without requesting again */
		agent.ticks(10);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(2))) << answered;
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_get(3))) << answered;
		EXPECT_FALSE(contains(agent.new_log(), "entering loop state")) << answered;
	});
}


TEST(Hub_session, twin_request_that_finds_the_hub_away_is_made_by_the_reconnection)
{
	isolated([] (Agent &agent) {

		agent.provision();
		agent.connected(HUB);
		agent.tick();
		agent.disconnected(HUB);
		agent.tick();                    /* REQUEST_TWIN */
		Lines const log = agent.new_log();
		EXPECT_TRUE(contains(log, "Warning: device twin requested again once IoT Hub is "
		                          "connected"));
		EXPECT_FALSE(contains(log, "entering idle state"));

		/* the reconnection asks for the twin, whose answer brings the loop state */
		agent.ticks(5);
		agent.connected(HUB, 1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(3)));
		agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_3", "{\"desired\":{}}");
		agent.tick();
		EXPECT_TRUE(contains(agent.new_log(), "entering loop state"));

		/* the twin-update timer ran all the while, and publishes now */
		size_t const calls = agent.calls().size();
		agent.advance(SECOND);
		bool published = false;
		for (size_t i = calls; i < agent.calls().size(); i++)
			published |= agent.calls()[i].topic.rfind(twin_patch(0).substr(0, 40), 0) == 0;
		EXPECT_TRUE(published);
	});
}


TEST(Hub_session, reported_document_is_published_once_until_it_changes)
{
	isolated([] (Agent &agent) {

		/* an empty document has nothing to tell, the change of the twin answer does */
		agent.reach_loop();
		agent.advance(5 * SECOND);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(1)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(2)));

		agent.env.rom("version", "<version value=\"2.0\"/>");
		agent.advance(5 * SECOND);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(2)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(3)));
	});
}


TEST(Hub_session, failed_patch_publication_is_retried_one_second_later)
{
	isolated([] (Agent &agent) {

		agent.env.rom("version", "<version value=\"1.0\"/>");
		agent.provision();
		agent.connected(HUB);
		agent.disconnected(HUB);
		agent.tick();                    /* arms the twin-update timer, which fires at once */
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(1)));

		/* back before REQUEST_TWIN, which would otherwise enter IDLE */
		agent.connected(HUB, 1);
		agent.advance(SECOND - RUN - 1);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(2)));
		agent.advance(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(2)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(1)));
	});
}


TEST(Hub_session, failing_patches_of_a_long_outage_are_logged_once_a_minute)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(SECOND);
		agent.disconnected(HUB);
		agent.env.rom("version", "<version value=\"2.0\"/>");
		agent.new_log();
		size_t const patches = agent.count(Call::PUBLISH, twin_patch(1));

		/* a patch every second, each under a new ID, two and a half minutes long */
		agent.advance(150 * SECOND);
		Lines failed, repeated;
		for (string const &line : agent.new_log()) {
			if (line.find("failed to publish to '$iothub/twin/PATCH/") != string::npos)
				failed.push_back(line);
			if (line.find("last failure repeated") != string::npos)
				repeated.push_back(line);
		}
		EXPECT_EQ(3u, failed.size()) << "at 0, 60 and 120 s";
		EXPECT_EQ((Lines { "Error: last failure repeated 59 times",
		                   "Error: last failure repeated 59 times" }), repeated);
		ASSERT_FALSE(failed.empty());
		EXPECT_EQ("Error: MQTT: failed to publish to '" + twin_patch(122) + "': not connected",
		          failed.back());

		/* the IDs go on counting, and the held failures are told once it works */
		agent.connected(HUB, 1);
		agent.advance(SECOND);
		EXPECT_EQ(patches, agent.count(Call::PUBLISH, twin_patch(1)));
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(152)));
		EXPECT_TRUE(contains(agent.new_log(), "Error: last failure repeated 29 times"));
	});
}
