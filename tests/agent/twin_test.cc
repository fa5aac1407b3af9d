/*
 * \brief  Component tests of cloudlink: twin responses
 */

/* local includes */
#include <tests/agent/agent.h>

using namespace Agent_test;


// Sends one twin message to an agent with an open session and compares the agent's log with what
// the message should cause. Each table row gives the topic, the payload, the starts of the log
// lines to expect and whether the agent then enters its loop state. A single test body serves all
// rows: it opens the session first, clears the log, delivers the message and ticks, so the order
// of these calls decides which lines are compared.
struct Twin_message { char const *what; string topic, payload; Lines log; bool loop; };

class Twin_response : public ::testing::TestWithParam<Twin_message> { };

/* log of a desired document applied */
static Lines const APPLIED { "writing deploy file 'dynamic_deploy'", "generating config reports" };

TEST_P(Twin_response, sets_twin_received_unless_its_status_is_an_error)
{
	Twin_message const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.open_session();
		// The result is dropped on purpose: lines logged while the session opened would otherwise
		// take the first positions in the comparison below.
		agent.new_log();
		agent.receive(HUB, c.topic, c.payload);
		agent.tick();

		/* the first lines start with the expected texts */
		Lines expected = c.log;
		// Rows leave out the loop line, and it is added behind their own texts. For
		// 'reported_answer', whose list has no entries, it therefore has to be the very first
		// line.
		if (c.loop)
			expected.push_back("entering loop state");
		Lines const log = agent.new_log();
		// Ends the lambda before the loop could index past the end of the log. Extra lines after
		// the expected ones are accepted.
		ASSERT_LE(expected.size(), log.size());
		// With position 0, rfind can match only at the start of the line, so this is a prefix test
		// and the rest of a line may vary.
		for (size_t i = 0; i < expected.size(); i++)
			EXPECT_EQ(0u, log[i].rfind(expected[i], 0)) << log[i];

		// Further ticks give a late entry into the loop state time to show up in the log.
		agent.ticks(5);
		if (!c.loop) {
			EXPECT_FALSE(contains(agent.new_log(), "entering loop state")); }
	});
}

// A topic that parses with status 200 but whose payload has no 'desired' object logs two errors
// and still expects the loop state. An error status, a topic that fails to parse and cut-off JSON
// expect the agent to stay out of it.
INSTANTIATE_TEST_SUITE_P(Twin, Twin_response, ::testing::Values(
	Twin_message { "get", "$iothub/twin/res/200/?$rid=twin_document_2",
	               "{\"desired\":{\"$version\":4},\"reported\":{}}", APPLIED, true },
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
	               "{\"dynamic\":{}}", APPLIED, true },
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
	case_name);
