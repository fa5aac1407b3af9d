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

	// Checks how the deploy file is put together from a template and a list of applications. The
	// template is read from the ROM "dynamic_deploy", copied without its start nodes, and followed
	// by one start node per slice that the callback generates. The result is captured as a report
	// of the same name. Most expectations compare the complete text, so white space and the order
	// of attributes count as well.
	struct Writer
	{
		Host_test::Env env { };

		Deploy_file file { env, "dynamic_deploy" };

		string write(std::vector<Slice> const &slices = { })
		{
			file.write([&] (Genode::Xml_generator &xml) {
				for (Slice const &slice : slices)
					Deploy_file::write_start_node(xml, slice); });
			return env.report("dynamic_deploy").value_or("<none>");
		}
	};

	Slice slice(string const &start_json) { return Slice(parsed(start_json)); }
}


TEST(Deploy_file, copies_the_template_except_its_start_nodes)
{
	Writer w;
	// The template holds one example of each thing to copy: attributes of the root, a comment,
	// nested nodes, text with an entity and both spellings of an empty node.
	w.env.rom("dynamic_deploy",
	          "<deploy arch=\"arm_v8a\" verbose=\"no\">\n"
	          "\t<common_routes>\n"
	          "\t\t<!-- routes of every start node -->\n"
	          "\t\t<service name=\"ROM\" label_last=\"ld.lib.so\"> <parent/> </service>\n"
	          "\t\ttext &amp; \"quoted\"\n"
	          "\t</common_routes>\n"
	          "\t<start name=\"from_template\" pkg=\"u/pkg/t/1\"/>\n"
	          "\t<empty_node a=\"1\"/>\n"
	          "\t<open_node></open_node>\n"
	          "</deploy>\n");

	// The root is renamed to "config" and keeps its attributes, and only the start node of the
	// template is gone. The content of the copied nodes is unchanged, so "&amp;" is not escaped a
	// second time and <open_node></open_node> is not shortened. The generated node follows the
	// copied ones.
	EXPECT_EQ("<config arch=\"arm_v8a\" verbose=\"no\">\n"
	          "\t<common_routes>\n"
	          "\t\t<!-- routes of every start node -->\n"
	          "\t\t<service name=\"ROM\" label_last=\"ld.lib.so\"> <parent/> </service>\n"
	          "\t\ttext &amp; \"quoted\"\n"
	          "\t</common_routes>\n"
	          "\t<empty_node a=\"1\"/>\n"
	          "\t<open_node></open_node>\n"
	          "\t<start name=\"app\" pkg=\"u/pkg/app/1\" version=\"2\"/>\n"
	          "</config>\n",
	          w.write({ slice("{\"name\":\"app\",\"pkg\":\"u/pkg/app/1\",\"version\":\"2\"}") }));
	EXPECT_EQ((std::vector<string> { "writing deploy file 'dynamic_deploy'" }), w.env.log());
}


// A missing, unterminated or non-XML template is no error here: the log has the same single line
// as in the normal case. The start node also shows that a slice without a version gets "0".
TEST(Deploy_file, without_a_usable_template_holds_only_the_applications)
{
	for (char const *content : { "", "<deploy>", "not xml" }) {
		Writer w;
		// The empty string stands for a ROM that does not exist at all, not for one without
		// content.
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

	// The second write must not contain "first", which a template kept from the first write would
	// bring back.
	w.env.rom("dynamic_deploy", "<deploy><second/></deploy>");
	EXPECT_EQ("<config>\n\t<second/>\n</config>\n", w.write());
}


TEST(Deploy_file, outside_text_stays_inside_its_attribute)
{
	Writer w;
	string const report =
		w.write({ slice("{\"name\":\"a\\\" evil=\\\"1\\\"/><start name=\\\"x\","
		                "\"pkg\":\"u/pkg/<b>&amp;/1\",\"version\":\"'&\\\"\"}") });

	// A quotation mark is written as &quot;, so the value cannot end its attribute, and what looks
	// like a second start node stays part of the name.
	EXPECT_EQ("<config>\n"
	          "\t<start name=\"a&quot; evil=&quot;1&quot;/><start name=&quot;x\""
	          " pkg=\"u/pkg/<b>&amp;/1\" version=\"'&&quot;\"/>\n"
	          "</config>\n", report);

	/* one start node with exactly its three attributes */
	Genode::Xml_node const config(report.c_str(), report.size());
	EXPECT_EQ(1u, config.num_sub_nodes());
	unsigned attributes = 0;
	// Counts what an XML parser sees. Had the name ended early, "evil" would be an additional
	// attribute.
	config.sub_node("start").for_each_attribute([&] (Genode::Xml_attribute const &) {
		attributes++; });
	EXPECT_EQ(3u, attributes);
}


// The template nodes take 200*52 + 490 = 10890 characters and the start nodes 100*48 + 380 = 5180,
// together well above the 12288 checked below. Both parts need room, so the report has to grow
// while copying and generating.
TEST(Deploy_file, large_document_grows_the_report)
{
	Writer w;
	string content = "<deploy>";
	for (unsigned i = 0; i < 200; i++)
		content += "<node index=\"" + std::to_string(i) + "\">" + string(30, 'x') + "</node>";
	w.env.rom("dynamic_deploy", content + "</deploy>");

	std::vector<Slice> slices;
	for (unsigned i = 0; i < 100; i++)
		slices.push_back(slice("{\"name\":\"app" + std::to_string(i) + "\","
		                       "\"pkg\":\"u/pkg/app/" + std::to_string(i) + "\"}"));

	string const report = w.write(slices);
	EXPECT_GT(report.size(), 3*4096u);
	// The last template node and the last start node are looked up, since these would be missing
	// first if output were cut.
	EXPECT_NE(string::npos, report.find("<node index=\"199\">" + string(30, 'x') + "</node>"));
	EXPECT_NE(string::npos, report.find("<start name=\"app99\" pkg=\"u/pkg/app/99\""));
	// The closing tag with its line break has 10 characters, so finding it at size - 10 means that
	// the report ends with it.
	EXPECT_EQ(report.size() - 10, report.rfind("</config>\n"));
}
