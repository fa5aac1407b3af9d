/*
 * \brief  Component tests of cloudlink: the IoT Hub session and the reported
 *         properties
 */

/* local includes */
#include <tests/agent/agent.h>

using namespace Agent_test;


TEST(Hub_session, reconnection_of_a_client_sends_nothing_new)
{
	struct Case { void (Agent::*reach)(); unsigned client; char const *line; } const cases[] = {
		{ &Agent::register_device, DPS, "connected to IoT DPS" },
		{ &Agent::reach_loop,      HUB, "connected to IoT Hub" } };

	for (Case const &c : cases) isolated([&] (Agent &agent) {

		(agent.*c.reach)();
		size_t const calls = agent.calls().size();
		agent.new_log();

		agent.connected(c.client, 3);
		EXPECT_EQ(Lines { c.line }, agent.new_log());
		EXPECT_EQ(calls, agent.calls().size());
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


TEST(Hub_session, failed_twin_request_enters_idle_but_keeps_publishing_the_twin)
{
	isolated([] (Agent &agent) {

		agent.provision();
		agent.connected(HUB);
		agent.tick();
		agent.disconnected(HUB);
		agent.tick();                    /* REQUEST_TWIN */
		EXPECT_TRUE(contains(agent.new_log(), "Error: entering idle state"));
		agent.tick();                    /* IDLE stops the timers */

		/* the hub client gets no processing time, not even for its reconnection */
		agent.new_log();
		agent.connected(HUB, 1);
		agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_2", "{\"desired\":{}}");
		agent.ticks(5);
		EXPECT_EQ(Lines { }, agent.new_log());

		/* the twin-update timer still runs */
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(1)));
	});
}


TEST(Hub_session, reported_document_is_published_once_until_it_changes)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(5 * SECOND);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(1)));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, twin_patch(2)));
	});
}


TEST(Hub_session, failed_patch_publication_is_retried_one_second_later)
{
	isolated([] (Agent &agent) {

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
