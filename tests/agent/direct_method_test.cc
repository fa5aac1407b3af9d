/*
 * \brief  Component tests of cloudlink: direct methods and system control
 */

/* local includes */
#include <tests/agent/agent.h>

/* standard includes */
#include <filesystem>

using namespace Agent_test;


// Calls direct methods on the agent and checks the published answer, the log and, for system
// control, the reports written after a delay. A call is sent on a topic that carries the method
// name and a request id, and its answer is found by scanning the publications made since a saved
// position. That position has to be taken before the call is sent. Delayed effects need the clock
// to be advanced, which the tests do in steps that end just before or right at the due time.
static string method_topic(string const &name, string const &rid = "7") {
	return "$iothub/methods/POST/" + name + "/?$rid=" + rid; }


/* method responses published since the call 'first' */
static std::vector<Call> responses(Agent &agent, size_t first)
{
	std::vector<Call> result;
	// Starts at the number of calls saved before the request, so earlier publications are left
	// out. Searching backwards from position 0 makes the comparison a plain prefix test.
	for (size_t i = first; i < agent.calls().size(); i++)
		if (agent.calls()[i].topic.rfind("$iothub/methods/res/", 0) == 0)
			result.push_back(agent.calls()[i]);
	return result;
}


/* the reports of system control, label and text, in the order written */
using Reports = std::vector<std::pair<string, string>>;

static Reports system_reports(Agent &agent)
{
	// One pass over the reports of both labels keeps their relative order, which two separate
	// queries by label would lose. The factory reset test depends on it.
	Reports reports;
	for (Host_test::Report const &report : agent.env.reports())
		if (report.label == "system" || report.label == "format_disk")
			reports.push_back({ report.label, report.text() });
	return reports;
}


struct Method_call
{
	// Not read by the test body. It keeps to the letters, digits and underscores that googletest
	// accepts in parameter names.
	char const *what;
	string      name, payload;
	// The topic holds the status code and the request id of the call, so comparing it whole checks
	// both.
	string      response_topic, response;
	Lines       log;            /* the handler's log, after its first line */
};

class Direct_method : public ::testing::TestWithParam<Method_call> { };

TEST_P(Direct_method, is_answered_once_by_the_method_table)
{
	Method_call const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.reach_loop();
		agent.new_log();
		size_t const calls = agent.calls().size();

		agent.receive(HUB, method_topic(c.name), c.payload);

		// This line is logged for unknown methods and malformed arguments too, so the table leaves
		// it out of its rows.
		Lines expected { "received direct method request for '" + c.name + "'" };
		expected.insert(expected.end(), c.log.begin(), c.log.end());
		EXPECT_EQ(expected, agent.new_log());

		std::vector<Call> const answered = responses(agent, calls);
		// Stops the test if there is no answer, since the lines below access the first one. A
		// second answer to the same call fails here as well.
		ASSERT_EQ(1u, answered.size());
		EXPECT_EQ(c.response_topic, answered[0].topic);
		EXPECT_EQ(c.response,       answered[0].text);

		/* a refused call arms nothing */
		agent.advance(3 * SECOND);
		// Accepted rows are left out because a reboot or factory reset among them rightly writes
		// reports in this span.
		if (c.response_topic.rfind("$iothub/methods/res/200/", 0) != 0) {
			EXPECT_EQ(Reports { }, system_reports(agent)); }
	});
}

// Names are matched whole and by case: "Reboot" and "reboo" give 404. Methods without arguments
// accept "{}", and reboot also an empty payload, but a member, null or an array gives 400. For
// test_echo a null message counts as absent, while numbers and objects are accepted and answered
// as the whole payload. A line break in the message is logged in escaped form, so it stays on one
// log line.
INSTANTIATE_TEST_SUITE_P(Direct_methods, Direct_method, ::testing::Values(
	Method_call { "reboot", "reboot", "{}", "$iothub/methods/res/200/?$rid=7", "{ }", { } },
	Method_call { "reboot_empty_payload", "reboot", "",
	              "$iothub/methods/res/200/?$rid=7", "{ }", { } },
	Method_call { "reboot_with_member", "reboot", "{\"delay\":5}",
	              "$iothub/methods/res/400/?$rid=7", "{ }", { "Error: malformed arguments" } },
	Method_call { "reboot_null", "reboot", "null",
	              "$iothub/methods/res/400/?$rid=7", "{ }", { "Error: malformed arguments" } },
	Method_call { "reboot_capital", "Reboot", "{}",
	              "$iothub/methods/res/404/?$rid=7", "{ }", { "Error: unknown direct method" } },
	Method_call { "reboot_prefix", "reboo", "{}",
	              "$iothub/methods/res/404/?$rid=7", "{ }", { "Error: unknown direct method" } },
	Method_call { "factory_reset", "factory_reset", "{}",
	              "$iothub/methods/res/200/?$rid=7", "{ }", { } },
	Method_call { "factory_reset_array", "factory_reset", "[]",
	              "$iothub/methods/res/400/?$rid=7", "{ }", { "Error: malformed arguments" } },
	Method_call { "echo", "test_echo", "{\"message\":\"hi\",\"more\":[1]}",
	              "$iothub/methods/res/200/?$rid=7", "{ \"message\": \"hi\", \"more\": [ 1 ] }",
	              { "hi" } },
	Method_call { "echo_number", "test_echo", "{\"message\":5}",
	              "$iothub/methods/res/200/?$rid=7", "{ \"message\": 5 }", { "5" } },
	Method_call { "echo_object", "test_echo", "{\"message\":{\"a\":true}}",
	              "$iothub/methods/res/200/?$rid=7", "{ \"message\": { \"a\": true } }",
	              { "{ \"a\": true }" } },
	Method_call { "echo_null", "test_echo", "{\"message\":null}",
	              "$iothub/methods/res/400/?$rid=7", "{ }",
	              { "Error: JSON: no such key: 'message'", "Error: malformed arguments" } },
	Method_call { "echo_missing", "test_echo", "{}",
	              "$iothub/methods/res/400/?$rid=7", "{ }",
	              { "Error: JSON: no such key: 'message'", "Error: malformed arguments" } },
	Method_call { "echo_no_object", "test_echo", "\"message\"",
	              "$iothub/methods/res/400/?$rid=7", "{ }",
	              { "Error: JSON: no such key: 'message'", "Error: malformed arguments" } },
	Method_call { "upload_with_member", "upload_log_files", "{\"dir\":\"/\"}",
	              "$iothub/methods/res/400/?$rid=7", "{ }", { "Error: malformed arguments" } },
	Method_call { "unknown", "restart", "{}",
	              "$iothub/methods/res/404/?$rid=7", "{ }", { "Error: unknown direct method" } },
	Method_call { "echo_with_line_break", "test_echo", "{\"message\":\"a\\nb\"}",
	              "$iothub/methods/res/200/?$rid=7", "{ \"message\": \"a\\nb\" }",
	              { "a\\nb" } }),
	case_name);


TEST(Direct_methods, echo_logs_at_most_1024_characters_and_answers_all)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.new_log();
		// Well above the 1024 characters that are logged. The answer has to carry all 3000, so the
		// cut applies to the log line and not to the message.
		string const message(3000, 'm');

		agent.receive(HUB, method_topic("test_echo"), "{\"message\":\"" + message + "\"}");

		EXPECT_EQ((Lines { "received direct method request for 'test_echo'",
		                   message.substr(0, 1024) }), agent.new_log());
		EXPECT_EQ("{ \"message\": \"" + message + "\" }", agent.calls().back().text);
	});
}


TEST(Direct_methods, an_answer_larger_than_iot_hub_takes_is_refused_instead)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();

		/* 100 KB as the hub sends it, 150 KB in the spacing of the agent's JSON */
		string elements;
		for (unsigned i = 0; i < 50000; i++)
			elements += i ? ",1" : "1";
		agent.receive(HUB, method_topic("test_echo"),
		              "{\"message\":\"m\",\"more\":[" + elements + "]}");
		EXPECT_EQ("$iothub/methods/res/413/?$rid=7", agent.calls().back().topic);
		EXPECT_EQ("{ }", agent.calls().back().text);
		EXPECT_TRUE(contains(agent.new_log(),
		                     "Error: response of 150030 bytes, IoT Hub takes 131072 at most"));
	});
}


TEST(Direct_methods, each_call_is_answered_under_its_own_request_id)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		size_t const calls = agent.calls().size();

		agent.receive(HUB, method_topic("test_echo", "a1"), "{\"message\":1}");
		// The id contains "&" to show that it is returned as it came, and an unknown method gets
		// its answer under its own id too.
		agent.receive(HUB, method_topic("nothing", "b&2"), "{}");
		// Repeats the id of the first call. It is handled as a new call and not dropped as a
		// duplicate, hence three answers.
		agent.receive(HUB, method_topic("test_echo", "a1"), "{\"message\":1}");

		std::vector<string> topics;
		for (Call const &call : responses(agent, calls))
			topics.push_back(call.topic);
		EXPECT_EQ((std::vector<string> { "$iothub/methods/res/200/?$rid=a1",
		                                 "$iothub/methods/res/404/?$rid=b&2",
		                                 "$iothub/methods/res/200/?$rid=a1" }), topics);
	});
}


TEST(Direct_methods, log_upload_answers_with_the_status_of_the_directory)
{
	// The expected result is the failure to open the directory, which requires that it does not
	// exist on the host running the test.
	if (std::filesystem::exists("/etc/log"))
		GTEST_SKIP() << "this host has an /etc/log, which the test would upload";

	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.new_log();

		agent.receive(HUB, method_topic("upload_log_files"), "{}");

		EXPECT_EQ((Lines { "received direct method request for 'upload_log_files'",
		                   "uploading every file in directory '/etc/log'",
		                   "Error: failed to open directory '/etc/log': "
		                   "No such file or directory" }), agent.new_log());
		// The arguments were well-formed, so the failure is reported as 500 rather than the 400
		// used for malformed ones.
		EXPECT_EQ("$iothub/methods/res/500/?$rid=7", agent.calls().back().topic);
		EXPECT_EQ("{ }", agent.calls().back().text);
	});
}


/*
 * System control, through the methods that request it
 */

static string const RESET       = "<system state=\"reset\"/>\n";
// Both report texts end in a line break, which is part of the exact comparison.
static string const FORMAT_DISK = "<mkfs enabled=\"yes\"/>\n";

TEST(System, reboot_is_answered_at_once_and_reported_two_seconds_later)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		/* the hub client's run delivers the call at the end of the span */
		agent.receive(HUB, method_topic("reboot"), "{}");
		EXPECT_EQ("$iothub/methods/res/200/?$rid=7", agent.calls().back().topic);

		// One step before the delay ends. Together with the single step below, this pins the
		// report to exactly two seconds.
		agent.advance(2 * SECOND - 1);
		EXPECT_EQ(Reports { }, system_reports(agent));

		agent.new_log();
		agent.advance(1);
		EXPECT_EQ((Reports { { "system", RESET } }), system_reports(agent));
		EXPECT_TRUE(contains(agent.new_log(), "rebooting system"));
	});
}


TEST(System, factory_reset_formats_the_disk_before_the_reset)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.receive(HUB, method_topic("factory_reset"), "{}");
		// Requested right behind the factory reset, before its delay has passed, so both become
		// due within the same span.
		agent.receive(HUB, method_topic("reboot", "8"), "{}");

		agent.new_log();
		agent.advance(2 * SECOND);

		// The disk has to be formatted before the first reset, as the restart would otherwise come
		// too early. The second reset belongs to the reboot, which is carried out separately and
		// not merged with the first.
		EXPECT_EQ((Reports { { "format_disk", FORMAT_DISK }, { "system", RESET },
		                     { "system", RESET } }), system_reports(agent));

		Lines const log = agent.new_log();
		// Keeps just the lines that mention the system, so other activity in these two seconds
		// does not disturb the comparison of their order.
		Lines system_log;
		for (string const &line : log)
			if (line.find("system") != string::npos)
				system_log.push_back(line);
		EXPECT_EQ((Lines { "factory resetting system", "rebooting system" }), system_log);
	});
}
