/*
 * \brief  Config report: desired value against the reported one
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/management/config_report.h>
#include <json/parser.h>

/* test includes */
#include <gtest/gtest.h>
#include "support.h"

/* standard includes */
#include <string>
#include <vector>

using Management::Config_report;
using Lines = std::vector<std::string>;
using std::string;

namespace {

	// Checks when a desired value from the device twin is written as a report, and when the
	// previous report stays. The helper fills both sides of the twin from JSON text, runs the
	// comparison and returns the report found in the host environment. One table covers equal,
	// differing and malformed reported values along with the log. Separate tests cover values that
	// cannot be written, text that looks like markup, and large or deeply nested values; the
	// nested ones are set in the twin directly instead of being parsed.
	struct Report
	{
		Host_test::Env env { };

		Azure::Device_twin twin { };

		// Declared last because it is constructed from the two members above. It looks at the twin
		// when 'generate' runs, so tests may change the twin after construction.
		Config_report report { env, twin, "nic_router_config" };

		// Returns the latest report, which may stem from an earlier call on the same object. To
		// tell whether a call wrote something, use a new 'Report' or count the reports.
		std::optional<string> generate(string const &desired, string const &reported)
		{
			twin.desired  = parsed(desired);
			twin.reported = parsed(reported);
			report.generate();
			return env.report("nic_router_config");
		}
	};

	// The desired value of most table cases. The reported side wraps the same text in an array of
	// one element.
	string const CONFIG =
		"{\"@type\":\"config\",\"verbose\":\"no\",\"@content\":["
		"{\"@type\":\"domain\",\"name\":\"uplink\",\"@content\":[]}]}";

	string const CONFIG_XML =
		"<config verbose=\"no\">\n\t<domain name=\"uplink\"/>\n</config>\n";
}


struct Comparison_case
{
	char const *what;
	string desired, reported;
	// Without a value, the case expects that nothing is written.
	std::optional<string> report;
	// The complete log, so an empty list also demands that no warning appears.
	Lines log;
};

struct Comparison : testing::TestWithParam<Comparison_case> { };


TEST_P(Comparison, writes_the_report_unless_the_device_reports_the_desired_value)
{
	Comparison_case const &c = GetParam();
	Report r;
	EXPECT_EQ(c.report, r.generate(c.desired, c.reported));
	EXPECT_EQ(c.log, r.env.log());
}

static string const MALFORMED = "Warning: reported 'nic_router_config' seems to be malformed";

// The members of 'CONFIG' in another order at both levels. A comparison of the texts would call
// the two different and write a needless report.
static string const REORDERED =
	"{\"@content\":[{\"name\":\"uplink\",\"@content\":[],\"@type\":\"domain\"}],"
	"\"verbose\":\"no\",\"@type\":\"config\"}";

// A reported value counts if it is an array with exactly one element. A bare object, two elements
// or an empty array are malformed: they draw a warning, and the desired value is written as if
// nothing had matched. A missing key is no error and stays silent. A desired null acts like a
// missing key.
INSTANTIATE_TEST_SUITE_P(Config_report, Comparison, testing::Values(
	Comparison_case { "no_desired_key", "{}", "{}", std::nullopt, { } },
	Comparison_case { "desired_null", "{\"nic_router_config\":null}", "{}", std::nullopt, { } },
	Comparison_case { "nothing_reported", "{\"nic_router_config\":" + CONFIG + "}", "{}",
	                  CONFIG_XML, { } },
	Comparison_case { "reported_equal", "{\"nic_router_config\":" + CONFIG + "}",
	                  "{\"nic_router_config\":[" + CONFIG + "]}", std::nullopt, { } },
	Comparison_case { "member_order_does_not_count", "{\"nic_router_config\":" + CONFIG + "}",
	                  "{\"nic_router_config\":[" + REORDERED + "]}", std::nullopt, { } },
	Comparison_case { "reported_differs", "{\"nic_router_config\":" + CONFIG + "}",
	                  "{\"nic_router_config\":[{\"@type\":\"config\",\"@content\":[]}]}",
	                  CONFIG_XML, { } },
	Comparison_case { "reported_not_wrapped", "{\"nic_router_config\":" + CONFIG + "}",
	                  "{\"nic_router_config\":" + CONFIG + "}", CONFIG_XML, { MALFORMED } },
	Comparison_case { "reported_two_elements", "{\"nic_router_config\":" + CONFIG + "}",
	                  "{\"nic_router_config\":[" + CONFIG + "," + CONFIG + "]}",
	                  CONFIG_XML, { MALFORMED } },
	Comparison_case { "reported_empty_array", "{\"nic_router_config\":" + CONFIG + "}",
	                  "{\"nic_router_config\":[]}", CONFIG_XML, { MALFORMED } },
	Comparison_case { "other_key_reported", "{\"nic_router_config\":" + CONFIG + "}",
	                  "{\"management_deploy\":[" + CONFIG + "]}", CONFIG_XML, { } }),
	[] (auto const &info) { return string(info.param.what); });


// The last value has a good first child and a second one whose type contains a space. Nothing may
// be reported for it, not even the good part.
TEST(Config_report, value_without_xml_form_is_refused_as_a_whole)
{
	for (char const *value : { "5", "\"text\"", "[]", "{\"name\":\"x\"}",
	                           "{\"@type\":\"config\",\"@content\":[{\"@type\":\"ok\"},"
	                           "{\"@type\":\"bad name\"}]}" }) {
		Report r;
		EXPECT_THROW(r.generate(string("{\"nic_router_config\":") + value + "}", "{}"),
		             JSON::Exception) << value;
		EXPECT_EQ(0u, r.env.reports("nic_router_config").size()) << value;
	}
}


TEST(Config_report, outside_text_is_written_as_it_is_unless_the_report_cannot_hold_it)
{
	/* markup in values stays inside them, as Genode copies values as they are */
	{
		Report r;
		string const desired =
			"{\"@type\":\"config\",\"path\":\"<b/>&amp;'\",\"@content\":[{\"@type\":\"domain\","
			"\"@text\":\"</config><x/>\",\"@content\":[]}]}";
		std::optional<string> const report =
			r.generate("{\"nic_router_config\":" + desired + "}", "{}");
		ASSERT_TRUE(report);
		Genode::Node const node { Genode::Const_byte_range_ptr(report->c_str(),
		                                                       report->size()) };
		// Equality shows that both strings survived unchanged: the attribute raw, the text encoded
		// and decoded again.
		EXPECT_TRUE(JSON::Parser::parse(node).equals(parsed(desired))) << *report;
		// Had '</config><x/>' been taken for markup, the root would have ended early or gained
		// another sub node.
		EXPECT_EQ(1u, node.num_sub_nodes());
	}

	/* a '"' would end the value: the previous report stays */
	{
		Report r;
		// Puts a good report in place, so that the checks below can tell a kept report from one
		// that was emptied or replaced.
		ASSERT_EQ(CONFIG_XML, r.generate("{\"nic_router_config\":" + CONFIG + "}", "{}"));
		r.env.clear_log();
		string const desired =
			"{\"@type\":\"config\",\"@content\":[{\"@type\":\"domain\","
			"\"name\":\"a\\\" evil=\\\"1\",\"@content\":[]}]}";
		EXPECT_THROW(r.generate("{\"nic_router_config\":" + desired + "}", "{}"),
		             JSON::Exception);
		EXPECT_EQ(Lines { "Warning: refusing the value of 'name': it holds a '\"', which a "
		                  "report in XML cannot hold as written" }, r.env.log());
		// The count is needed besides the content, as writing the same report a second time would
		// leave the content equal.
		EXPECT_EQ(1u, r.env.reports("nic_router_config").size());
		EXPECT_EQ(CONFIG_XML, r.env.report("nic_router_config"));
	}
}


TEST(Config_report, large_and_deeply_nested_values)
{
	/* a value at IoT Hub's document limit */
	{
		Report r;
		string content;
		// Stops once the content reaches 32768 bytes. A rule takes 42 to 45 bytes with its comma,
		// so this happens after 731 rules.
		for (unsigned i = 0; content.size() < 32*1024; i++)
			content += string(i ? "," : "") + "{\"@type\":\"rule\",\"index\":\""
			        + std::to_string(i) + "\",\"@content\":[]}";
		string const desired = "{\"@type\":\"config\",\"@content\":[" + content + "]}";
		std::optional<string> const report =
			r.generate("{\"nic_router_config\":" + desired + "}", "{}");
		ASSERT_TRUE(report);
		Genode::Node const node { Genode::Const_byte_range_ptr(report->c_str(), report->size()) };
		EXPECT_TRUE(JSON::Parser::parse(node).equals(parsed(desired)));
	}

	/*
	 * Nested values, built directly since the text parser stops earlier: up
	 * to the JSON layer's limit written whole, thousands of levels refused
	 */
	auto nested = [] (unsigned levels) {
		// Builds from the inside out, each round wrapping the value so far in a new node. 'levels'
		// counts the wrappers, so nested(2) is a leaf inside two nodes, three nodes deep in total.
		JSON::Object value;
		value.set("@type", JSON::Object::new_string("leaf"));
		for (unsigned i = 0; i < levels; i++) {
			JSON::Object outer;
			outer.set("@type", JSON::Object::new_string("level"));
			JSON::Object content = JSON::Object::new_array();
			content.append(value);
			outer.set("@content", content);
			value = outer;
		}
		return value;
	};
	{
		Report r;
		// One less than the limit, since the leaf counts as a level too.
		r.twin.desired.set("nic_router_config", nested(JSON::MAX_XML_DEPTH - 1));
		r.report.generate();
		std::optional<string> const report = r.env.report("nic_router_config");
		ASSERT_TRUE(report);
		// The root has no indentation, so the tabs before the leaf equal the number of wrappers.
		// Finding them shows that no level was dropped.
		EXPECT_NE(string::npos, report->find(string(JSON::MAX_XML_DEPTH - 1, '\t') + "<leaf/>"));
	}
	{
		Report r;
		r.twin.desired.set("nic_router_config", nested(3000));
		EXPECT_THROW(r.report.generate(), JSON::Exception);
		EXPECT_EQ(0u, r.env.reports("nic_router_config").size());
	}
}
