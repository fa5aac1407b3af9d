/*
 * \brief  Component tests of cloudlink: registration with DPS
 */

/* local includes */
#include <tests/agent/agent.h>

using namespace Agent_test;

// Drives the agent through its registration with DPS and checks which request, log line or hub
// connection follows from an answer. Tests mostly begin with register_device(), which leaves one
// registration request published, and hand a DPS response to receive(). A tick() then lets the
// state machine act on it, while advance() moves the clock on to the retry timer. new_log() and
// new_timer_log() hand out the lines since their previous call, so tests also call them just to
// drop older lines. count() covers the whole recording of a test, hence the expected numbers
// include the registration sent at the start.
static char const * const OTHER_HUB_ASSIGNED =
	"Warning: DPS assigned the device to IoT Hub 'other.example.net', but the agent connects "
	"to the configured 'hub.example.net': set iot_hub_hostname to the assigned hub";


// One DPS answer and its effect: 'log' is what the agent must log on receipt, 'connects' and
// 'idles' tell what the next tick does. With both false the agent keeps waiting, as after status
// 401.
struct Outcome { char const *what; string topic, payload; string log; bool connects; bool idles; };

class Dps_outcome : public ::testing::TestWithParam<Outcome> { };

TEST_P(Dps_outcome, decides_the_next_step)
{
	Outcome const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.register_device();
		agent.new_log();
		agent.new_timer_log();
		agent.receive(DPS, c.topic, c.payload);
		EXPECT_TRUE(contains(agent.new_log(), c.log)) << c.log;

		/* none of these answers arms a status query */
		EXPECT_FALSE(contains(agent.new_timer_log(), "register retry"));

		// Receipt and decision are separate steps: the hub connection or the idle state shows in
		// the log of the tick that follows the answer.
		agent.tick();
		Lines const log = agent.new_log();
		EXPECT_EQ(c.connects, contains(log, "connecting to IoT Hub"));
		// The log of a connecting case is checked above, so both sides are empty here and the
		// comparison holds trivially. Otherwise the tick must log exactly the idle error or, for a
		// refused or unparsable answer, nothing.
		EXPECT_EQ(c.idles ? Lines { "Error: entering idle state" } : Lines { },
		          c.connects ? Lines { } : log);

		/* nothing else happens later, in particular no retry and no hub */
		agent.ticks(10);
		// The DPS client counts as one, the hub client created on success as the second.
		EXPECT_EQ(c.connects ? 2u : 1u, Recording::clients().size());
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, STATUS_QUERY));
		EXPECT_EQ(Lines { }, agent.new_log());
	});
}

// The payload decides between success and idling: "assigned" connects even with status 202, while
// "failed" and "disabled" idle although they come with 200. An error status takes precedence over
// the payload, so ASSIGNED under status 400 does not connect.
INSTANTIATE_TEST_SUITE_P(Provisioning, Dps_outcome, ::testing::Values(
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
	case_name);


TEST(Provisioning, registration_retries_after_the_time_the_service_asks_for)
{
	// 5000 s are 5,000,000,000 us, more than the 4,294,967,295 that fit into 32 bits. A timeout
	// cut to 32 bits would fire after about 705 s and fail the check for an early query.
	struct Case { unsigned seconds; std::uint64_t us; } const cases[] = {
		{ 3, 3'000'000 }, { 5000, 5'000'000'000 } };

	for (Case const &c : cases) isolated([&] (Agent &agent) {

		// The topic carries the operation ID of the response below, so a match also shows that the
		// agent stored that ID.
		string const query = "$dps/registrations/GET/iotdps-get-operationstatus/"
		                     "?$rid=1&operationId=4.d0a6";
		agent.register_device();
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=" + std::to_string(c.seconds),
		              "{\"operationId\":\"4.d0a6\",\"status\":\"unassigned\"}");
		EXPECT_TRUE(contains(agent.new_log(),
		                     "provisioning not yet complete, retrying after timeout"));

		/* the response was handled by the run at the current time */
		agent.advance(c.us - 1);
		// One microsecond short of the timeout nothing may be sent: a pending registration is
		// polled at the exact time, without the jitter that refusals get.
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, query)) << c.seconds;
		agent.advance(1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, query)) << c.seconds;

		/* a one-shot: nothing more without a new answer */
		agent.advance(c.us);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, query)) << c.seconds;
	});
}


TEST(Provisioning, bad_message_between_response_and_retry_keeps_the_stored_operation)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=1", ASSIGNING);
		// Two bad messages, one with an unreadable status but a different operation ID, one
		// without any ID. Neither may replace the stored operation or cancel the armed retry.
		agent.receive(DPS, DPS_RESPONSE + "x/?$rid=1", "{\"operationId\":\"4.zzz\"}");
		agent.receive(DPS, "$dps/registrations/res/200/?$rid=1", "{\"status\":\"assigned\"}");
		EXPECT_TRUE(contains(agent.new_log(), "failed to parse register response"));

		agent.advance(SECOND);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, STATUS_QUERY));
	});
}


TEST(Provisioning, failed_registration_request_is_sent_on_the_next_connection)
{
	isolated([] (Agent &agent) {

		agent.start();
		Recording::fail_next_publish();
		agent.connected(DPS);
		EXPECT_EQ(0u, agent.count(Call::PUBLISH, REGISTER_TOPIC));

		/* the request counts as not sent: the state machine keeps waiting */
		agent.ticks(3);
		// Even a valid assignment must not lead to a hub client here, because no registration
		// request is out that it could answer.
		Recording::inject(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.ticks(3);
		EXPECT_EQ(1u, Recording::clients().size());

		agent.new_log();
		agent.connected(DPS, 1);
		EXPECT_EQ((Lines { "connected to IoT DPS", "provisioning device" }), agent.new_log());
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		// The first connection had subscribed before its publish failed. The set-up is repeated as
		// a whole, so the second connection subscribes again.
		EXPECT_EQ(2u, agent.count(Call::SUBSCRIBE, "$dps/registrations/res/#"));
	});
}


TEST(Provisioning, status_query_after_a_certificate_change_is_answered_on_the_new_client)
{
	isolated([] (Agent &agent) {

		agent.register_device();
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=1", ASSIGNING);
		agent.change_certificate("certificate 2");
		agent.tick();
		ASSERT_EQ(2u, Recording::clients().size());
		// Client 1 is the DPS client created for the new certificate; the hub has none before the
		// assignment arrives. The first call is its initial connection, the second a reconnection.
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
		                   OTHER_HUB_ASSIGNED, "connecting to IoT Hub" }), agent.new_log());
		// The new client takes over the running registration: it queries the stored operation
		// instead of registering the device again.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, REGISTER_TOPIC));
	});
}


/* an answer of DPS that refuses a request for now */
static string refused(unsigned status, string const &retry_after)
{
	// refused(429, "3") ends in "429/?$rid=1&retry-after=3". An empty time leaves the parameter
	// out, which is a different input from "0".
	return DPS_RESPONSE + std::to_string(status) + "/?$rid=1"
	     + (retry_after.empty() ? "" : "&retry-after=" + retry_after);
}

// The same body accompanies 429, 500 and 503, so the status the agent logs must come from the
// topic.
static string const REFUSAL =
	"{\"errorCode\":429001,\"trackingId\":\"t\",\"message\":\"Operations are being throttled\"}";


struct Refusal_case
{
	char const   *what;
	bool          query;         /* refuses the status query, not the registration */
	unsigned      status;
	string        retry_after;
	// Bounds of the retry in microseconds after the refusal, the jitter being the distance between
	// them.
	std::uint64_t earliest, latest;
};

class Dps_refusal : public ::testing::TestWithParam<Refusal_case> { };

TEST_P(Dps_refusal, is_retried_after_the_time_asked_for_or_the_reconnect_delay)
{
	Refusal_case const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.register_device();
		// A query can be refused once it was sent, so the registration is first answered as
		// pending and its timeout of 1 s passed.
		if (c.query) {
			agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=1", ASSIGNING);
			agent.advance(SECOND);
			ASSERT_EQ(1u, agent.count(Call::PUBLISH, STATUS_QUERY));
		}
		string const retried = c.query ? STATUS_QUERY : REGISTER_TOPIC;
		agent.new_log();

		agent.receive(DPS, refused(c.status, c.retry_after), REFUSAL);
		Lines const log = agent.new_log();
		ASSERT_EQ(2u, log.size());
		EXPECT_EQ("Error: Azure: invalid IoT status code: " + std::to_string(c.status), log[0]);
		// Just the start of the line is compared, as the delay after it contains the random
		// jitter.
		EXPECT_EQ(0u, log[1].rfind("retrying the refused provisioning request in ", 0)) << log[1];

		/* the same request again, the stored operation kept for a query */
		agent.advance(c.earliest - 1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, retried));
		// Both steps add up to 'latest': for 3 to 8 s, 2,999,999 us and then 5,000,001 us. Exactly
		// one retry must fall into the second step.
		agent.advance(c.latest - c.earliest + 1);
		EXPECT_EQ(2u, agent.count(Call::PUBLISH, retried));
		EXPECT_EQ(DPS, agent.calls().back().client);

		/* the answer to the retried request decides as usual */
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1", ASSIGNED);
		agent.tick();
		EXPECT_TRUE(contains(agent.new_log(), "connecting to IoT Hub"));
	});
}

// In "server_error" a retry-after of "0" counts like a missing one: the range is 1 to 6 s, not an
// immediate retry.
INSTANTIATE_TEST_SUITE_P(Provisioning, Dps_refusal, ::testing::Values(

	/* the time asked for plus up to 5 s of jitter */
	Refusal_case { "throttled_registration", false, 429, "3", 3 * SECOND, 8 * SECOND },
	Refusal_case { "throttled_query",        true,  429, "2", 2 * SECOND, 7 * SECOND },

	/* the reconnect delay of the MQTT client: 1 s plus up to 5 s of jitter */
	Refusal_case { "throttled_without_time", false, 429, "",  1 * SECOND, 6 * SECOND },
	Refusal_case { "unavailable_query",      true,  503, "",  1 * SECOND, 6 * SECOND },
	Refusal_case { "server_error",           false, 500, "0", 1 * SECOND, 6 * SECOND }),
	case_name);


TEST(Provisioning, throttled_retries_spread_over_the_jitter)
{
	isolated([] (Agent &agent) {

		/*
		 * DPS names the same time to every device it throttles: the devices
		 * must not all come back after exactly that time
		 */
		agent.register_device();
		string const armed = "register retry once ";
		std::uint64_t shortest = ~0ULL, longest = 0;
		for (size_t sent = 1; sent <= 20; sent++) {
			agent.new_timer_log();
			agent.receive(DPS, refused(429, "2"), REFUSAL);
			agent.advance(RUN);
			// Stays 0 if no retry was armed, which the lower bound below then reports.
			std::uint64_t us = 0;
			for (string const &line : agent.new_timer_log())
				if (line.rfind(armed, 0) == 0)
					us = std::stoull(line.substr(armed.size()));
			// The range is the same in the twentieth round as in the first: a time named by DPS
			// does not grow with the number of refusals.
			EXPECT_LE(2 * SECOND, us);
			EXPECT_GE(7 * SECOND, us);
			shortest = std::min(shortest, us);
			longest  = std::max(longest,  us);

			agent.advance(us);
			ASSERT_EQ(sent + 1, agent.count(Call::PUBLISH, REGISTER_TOPIC));
		}
		// With evenly spread, independent jitter of 5 s, twenty delays within one second of each
		// other are a matter of about one in a trillion, so this does not fail by chance.
		EXPECT_LE(SECOND, longest - shortest);
	});
}


TEST(Provisioning, refusals_back_off_until_an_answer_is_taken)
{
	isolated([] (Agent &agent) {

		/* the n-th refusal in a row waits 2^(n-1) s plus up to 5 s */
		auto refused_again = [&] (std::uint64_t earliest, size_t sent) {
			agent.receive(DPS, refused(429, ""), REFUSAL);
			agent.advance(earliest - 1);
			EXPECT_EQ(sent, agent.count(Call::PUBLISH, REGISTER_TOPIC)) << earliest;
			// For 'earliest' = 2 s the two steps end at 7 s, the latest moment for the second
			// refusal in a row.
			agent.advance(5 * SECOND + 1);
			EXPECT_EQ(sent + 1, agent.count(Call::PUBLISH, REGISTER_TOPIC)) << earliest;
		};
		agent.register_device();
		refused_again(1 * SECOND, 1);
		refused_again(2 * SECOND, 2);
		refused_again(4 * SECOND, 3);

		/* an answer that DPS gave starts the count again */
		agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=1", ASSIGNING);
		agent.advance(SECOND);
		ASSERT_EQ(1u, agent.count(Call::PUBLISH, STATUS_QUERY));
		// Without the restart this would be the fourth refusal in a row and wait at least 8 s. The
		// retry seen within 6 s shows that the count began anew.
		agent.receive(DPS, refused(503, ""), REFUSAL);
		agent.advance(SECOND - 1);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, STATUS_QUERY));
		agent.advance(5 * SECOND + 1);
		EXPECT_EQ(2u, agent.count(Call::PUBLISH, STATUS_QUERY));
	});
}


TEST(Provisioning, retry_that_finds_the_client_disconnected_goes_out_after_the_reconnection)
{
	for (bool const query : { false, true }) isolated([&] (Agent &agent) {

		agent.register_device();
		if (query)
			agent.receive(DPS, DPS_RESPONSE + "202/?$rid=1&retry-after=1", ASSIGNING);
		else
			agent.receive(DPS, refused(429, "1"), REFUSAL);
		string const retried = query ? STATUS_QUERY : REGISTER_TOPIC;
		// 1 for the registration, which is already out, but 0 for the query, whose timer is still
		// pending.
		size_t const sent    = agent.count(Call::PUBLISH, retried);

		agent.disconnected(DPS);
		agent.new_log();

		/* a refusal's retry-after of 1 s gets up to 5 s of jitter */
		agent.advance(query ? SECOND : 6 * SECOND);
		EXPECT_TRUE(contains(agent.new_log(), "Error: MQTT: failed to publish to '"
		                                      + retried + "': not connected")) << query;
		// A publish that fails is logged but not recorded as a call, so the number stays the same.
		EXPECT_EQ(sent, agent.count(Call::PUBLISH, retried)) << query;

		/* the client reconnects by itself, the retry follows within the back-off */
		agent.connected(DPS, 1);
		agent.advance(8 * SECOND);
		// Exactly one more: attempts that failed while disconnected are not made up for one by
		// one.
		EXPECT_EQ(sent + 1, agent.count(Call::PUBLISH, retried)) << query;
		EXPECT_FALSE(contains(agent.new_log(), "left a signal handler")) << query;
	});
}


/*
 * The agent connects to the configured hub whatever DPS assigns, and says so
 * when the two differ
 */
struct Assigned_hub { char const *what; string registration_state; bool warned; };

class Assigned : public ::testing::TestWithParam<Assigned_hub> { };

TEST_P(Assigned, other_hub_is_warned_of_and_the_configured_one_used)
{
	Assigned_hub const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.register_device();
		agent.new_log();
		// The case's text brings its own leading comma, so that an empty one still leaves valid
		// JSON.
		agent.receive(DPS, DPS_RESPONSE + "200/?$rid=1",
		              "{\"operationId\":\"4.abc\",\"status\":\"assigned\""
		              + c.registration_state + "}");
		agent.tick();

		Lines const log = agent.new_log();
		EXPECT_EQ(c.warned, contains(log, "Warning: DPS assigned the device to IoT Hub"))
			<< testing::PrintToString(log);
		EXPECT_EQ(1u, agent.count(Call::CONNECT, "hub.example.net"));
	});
}

// Without a registrationState there is no hub to compare with: the agent connects as configured
// and gives no warning.
INSTANTIATE_TEST_SUITE_P(Provisioning, Assigned, ::testing::Values(
	Assigned_hub { "other", ",\"registrationState\":{\"assignedHub\":\"other.example.net\","
	                        "\"deviceId\":\"device-1\"}", true },
	Assigned_hub { "configured", ",\"registrationState\":{\"assignedHub\":"
	                             "\"hub.example.net\",\"deviceId\":\"device-1\"}", false },
	Assigned_hub { "none", "", false }),
	case_name);
