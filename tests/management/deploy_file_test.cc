/*
 * \brief  Deploy file: template copy and start nodes
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/management/deploy_file.h>

/* test includes */
#include <gtest/gtest.h>
#include "support.h"

/* standard includes */
#include <string>

using Management::Deploy_file;
using Management::Slice;
using std::string;

namespace {

	// Checks how the deploy file is composed from a template ROM and the start nodes of
	// applications, and when the previous file is kept. The helper turns a list of slices into the
	// two callbacks that the deploy file asks for: one that tells whether the values fit into a
	// report, and one that generates the start nodes. Tests place a template in the host
	// environment, write, and compare the resulting report and log. Writing again on the same
	// helper shows what a refused value or a changed template does to an existing report.
	struct Writer
	{
		Host_test::Env env { };

		// The name serves twice: for the ROM that holds the template and for the report that is
		// written.
		Deploy_file file { env, "dynamic_deploy" };

		string write(std::vector<Slice> const &slices = { })
		{
			auto fit = [&] {
				bool result = true;
				// '&=' does not stop at the first slice that fails, so the refused values of later
				// slices are logged in the same run as well.
				for (Slice const &slice : slices)
					result &= slice.fits_report();
				return result;
			};
			file.write(fit, [&] (Genode::Xml_generator &xml) {
				for (Slice const &slice : slices)
					Deploy_file::write_start_node(xml, slice); });
			// Turns a missing report into a string no report equals, so that tests can compare
			// without unwrapping. After a refused write this is still the earlier report.
			return env.report("dynamic_deploy").value_or("<none>");
		}
	};

	Slice slice(string const &start_json) { return Slice(parsed(start_json)); }
}


/* the template's report, whether the template is written in XML or HID */
struct Template_case { char const *what; char const *content; };

class Template : public ::testing::TestWithParam<Template_case> { };

TEST_P(Template, is_copied_except_its_start_nodes)
{
	Writer w;
	w.env.rom("dynamic_deploy", GetParam().content);

	// The root is renamed from 'deploy' to 'config' and keeps its attributes. Comments and the
	// template's own start node are gone, the other nodes keep their order, and the application's
	// start node follows at the end. Quotes in the text come out as '&quot;' even where the
	// template has them raw.
	EXPECT_EQ("<config arch=\"arm_v8a\" verbose=\"no\">\n"
	          "\t<common_routes>\n"
	          "\t\t<service name=\"ROM\" label_last=\"ld.lib.so\">\n"
	          "\t\t\t<parent/>\n"
	          "\t\t</service>\n"
	          "\t</common_routes>\n"
	          "\t<inline name=\"note\">one &amp; &quot;two&quot;\n"
	          "three</inline>\n"
	          "\t<empty_node a=\"1\"/>\n"
	          "\t<open_node/>\n"
	          "\t<start name=\"app\" pkg=\"u/pkg/app/1\" version=\"2\"/>\n"
	          "</config>\n",
	          w.write({ slice("{\"name\":\"app\",\"pkg\":\"u/pkg/app/1\",\"version\":\"2\"}") }));
	EXPECT_EQ((std::vector<string> { "writing deploy file 'dynamic_deploy'" }), w.env.log());
}

// Both describe the same document, so one expected report serves for the two. HID writes '&'
// plainly where XML needs '&amp;'.
INSTANTIATE_TEST_SUITE_P(Deploy_file, Template, testing::Values(
	Template_case { "xml",
		"<deploy arch=\"arm_v8a\" verbose=\"no\">\n"
		"\t<common_routes>\n"
		"\t\t<!-- routes of every start node -->\n"
		"\t\t<service name=\"ROM\" label_last=\"ld.lib.so\"> <parent/> </service>\n"
		"\t</common_routes>\n"
		"\t<start name=\"from_template\" pkg=\"u/pkg/t/1\"/>\n"
		"\t<inline name=\"note\">one &amp; \"two\"\nthree</inline>\n"
		"\t<empty_node a=\"1\"/>\n"
		"\t<open_node></open_node>\n"
		"</deploy>\n" },
	Template_case { "hid",
		"deploy\n"
		"  arch: arm_v8a\n"
		"  verbose: no\n"
		"  + common_routes\n"
		"    . routes of every start node\n"
		"    + service ROM | label_last: ld.lib.so | + parent\n"
		"  + start from_template\n"
		"    pkg: u/pkg/t/1\n"
		"  + inline note\n"
		"    : one & \"two\"\n"
		"    : three\n"
		"  + empty_node | a: 1\n"
		"  + open_node\n"
		"-\n" }),
	[] (auto const &info) { return string(info.param.what); });


TEST(Deploy_file, template_value_the_report_cannot_hold_keeps_the_report)
{
	Writer w;
	w.env.rom("dynamic_deploy", "<deploy><first/></deploy>");
	string const first = w.write();

	// Written in HID because an XML attribute cannot contain a '"', which would end the value. In
	// HID it can, so a template may hold a value that the report cannot.
	w.env.rom("dynamic_deploy", "deploy\n  + domain\n    label: x\" evil=\"1\n-\n");
	w.env.clear_log();
	EXPECT_EQ(first, w.write());
	EXPECT_EQ((std::vector<string> {
		"Warning: refusing the value of 'label': it holds a '\"', which a report in XML "
		"cannot hold as written",
		"Warning: keeping deploy file 'dynamic_deploy' as it was" }), w.env.log());
	EXPECT_EQ(1u, w.env.reports("dynamic_deploy").size());
}


TEST(Deploy_file, without_a_usable_template_holds_only_the_applications)
{
	// The empty string stands for no ROM at all, the other two for content that is no complete
	// node. Each must give the same report, without a warning. The slice lacks a version, which is
	// written as "0".
	for (char const *content : { "", "<deploy>", "not xml" }) {
		Writer w;
		if (*content)
			w.env.rom("dynamic_deploy", content);

		EXPECT_EQ("<config>\n"
		          "\t<start name=\"a\" pkg=\"u/pkg/a/1\" version=\"0\"/>\n"
		          "</config>\n",
		          w.write({ slice("{\"name\":\"a\",\"pkg\":\"u/pkg/a/1\"}") })) << content;
		EXPECT_EQ((std::vector<string> { "writing deploy file 'dynamic_deploy'" }),
		          w.env.log());
	}
}


TEST(Deploy_file, reads_the_template_anew_at_each_write)
{
	Writer w;
	w.env.rom("dynamic_deploy", "<deploy><first/></deploy>");
	EXPECT_EQ("<config>\n\t<first/>\n</config>\n", w.write());

	w.env.rom("dynamic_deploy", "<deploy><second/></deploy>");
	EXPECT_EQ("<config>\n\t<second/>\n</config>\n", w.write());
}


TEST(Deploy_file, application_value_the_report_cannot_hold_keeps_the_report)
{
	Writer w;
	// Markup inside a value is no reason to refuse it, as attributes are written raw. This report
	// is also the one that must survive the write below.
	string const first = w.write({ slice("{\"name\":\"a\",\"pkg\":\"u/pkg/<b>&amp;/1\"}") });
	EXPECT_NE(string::npos, first.find("pkg=\"u/pkg/<b>&amp;/1\"")) << first;

	w.env.clear_log();
	// The name would close its start node and open another. The version is bad as well, so that
	// the log shows whether checking goes on after the first refused value of a slice.
	EXPECT_EQ(first, w.write({ slice("{\"name\":\"a\\\" evil=\\\"1\\\"/><start name=\\\"x\","
	                                 "\"pkg\":\"u/pkg/a/1\",\"version\":\"'&\\\"\"}") }));
	EXPECT_EQ((std::vector<string> {
		"Warning: refusing the value of 'name': it holds a '\"', which a report in XML "
		"cannot hold as written",
		"Warning: refusing the value of 'version': it holds a '\"', which a report in XML "
		"cannot hold as written",
		"Warning: keeping deploy file 'dynamic_deploy' as it was" }), w.env.log());
	EXPECT_EQ(1u, w.env.reports("dynamic_deploy").size());
}


TEST(Deploy_file, large_document_grows_the_report)
{
	Writer w;
	string content = "<deploy>";
	// These nodes take about 11 KB in the report, less than the 12288 bytes checked below. The
	// start nodes are needed to pass that mark, so the report grows while both parts are written.
	for (unsigned i = 0; i < 200; i++)
		content += "<node index=\"" + std::to_string(i) + "\">" + string(30, 'x') + "</node>";
	w.env.rom("dynamic_deploy", content + "</deploy>");

	std::vector<Slice> slices;
	for (unsigned i = 0; i < 100; i++)
		slices.push_back(slice("{\"name\":\"app" + std::to_string(i) + "\","
		                       "\"pkg\":\"u/pkg/app/" + std::to_string(i) + "\"}"));

	string const report = w.write(slices);
	EXPECT_GT(report.size(), 3*4096u);
	EXPECT_NE(string::npos, report.find("<node index=\"199\">" + string(30, 'x') + "</node>"));
	EXPECT_NE(string::npos, report.find("<start name=\"app99\" pkg=\"u/pkg/app/99\""));
	// The end tag and its line break are 10 characters, so finding them exactly there shows that
	// the report is complete and not cut off.
	EXPECT_EQ(report.size() - 10, report.rfind("</config>\n"));
}
