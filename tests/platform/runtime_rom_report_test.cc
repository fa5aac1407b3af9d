/*
 * \brief  ROM modules and reports on the test environment
 */

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/log.h>
#include <host/report.h>
#include <host_test/env.h>
#include <os/reporter.h>

/* standard library */
#include <cstring>
#include <string>
#include <vector>

/* GoogleTest */
#include <gtest/gtest.h>

namespace {

	// Client of one ROM label. 'changes' counts runs of the handler, not changes of the ROM, and
	// each run updates 'rom', which would otherwise keep its old content.
	struct Rom_probe
	{
		Genode::Env &_env;

		Genode::Attached_rom_dataspace rom;

		unsigned changes = 0;

		Genode::Signal_handler<Rom_probe> _handler { _env.ep(), *this, &Rom_probe::_handle };

		void _handle() { changes++; rom.update(); }

		Rom_probe(Genode::Env &env, char const *label) : _env(env), rom(env, label)
		{
			rom.sigh(_handler);
		}

		std::string type() const { return rom.xml().type().string(); }
	};

	// A view without a copy: the string must outlive its use. A temporary passed in a 'generate'
	// call lives until the end of that statement, which is enough.
	Genode::Const_byte_range_ptr bytes(std::string const &s)
	{
		return Genode::Const_byte_range_ptr(s.data(), s.size());
	}

	/* type, attributes and sub nodes of a node, in the order of the document */
	std::string structure(Genode::Node const &node)
	{
		// Recursive, with sub nodes in brackets separated by commas. For example, a "state" with
		// n=1 that holds a "child" with a "leaf" inside gives "state n=1 [child [leaf]]".
		std::string s = node.type().string();
		node.for_each_attribute([&] (Genode::Node::Attribute const &a) {
			// The value is a byte range with a length, so the string is built from both and does
			// not depend on a terminator.
			s += std::string(" ") + a.name.string() + "="
			   + std::string(a.value.start, a.value.num_bytes); });
		std::string subs;
		node.for_each_sub_node([&] (Genode::Node const &sub) {
			subs += (subs.empty() ? "" : ", ") + structure(sub); });
		return subs.empty() ? s : s + " [" + subs + "]";
	}
}


TEST(Rom, xml_view_of_valid_invalid_and_malformed_content)
{
	struct Case
	{
		char const                *what;
		std::optional<std::string> content;
		bool                       valid;
		char const                *type;
	};

	// 'valid' tells only that there is content, not that it parses: the unclosed root is valid,
	// yet its view is the "empty" node. The length 22 is 20 characters of text plus two NULs, at
	// which a plain C string would have ended.
	std::vector<Case> const cases {
		{ "well-formed",      "<config arch=\"arm_v8a\"/>",  true,  "config" },
		{ "leading text, trailing NULs", std::string("text <state></state>\0\0", 22),
		                                                              true,  "state" },
		{ "unclosed root",    "<config>",                    true,  "empty" },
		{ "not XML",          "{\"json\": 1}",               true,  "empty" },
		{ "empty",            "",                            false, "empty" },
		{ "missing",          std::nullopt,                  false, "empty" },
	};

	for (Case const &c : cases) {
		Host_test::Env env;
		// No value means that the environment has no such ROM, whereas "" provides one without
		// bytes. Both must read as invalid.
		if (c.content)
			env.rom("config", *c.content);

		Genode::Attached_rom_dataspace rom(env, "config");
		EXPECT_EQ(rom.valid(), c.valid) << c.what;
		EXPECT_EQ(std::string(rom.xml().type().string()), c.type) << c.what;
		if (!c.valid) {
			EXPECT_EQ(rom.size(), 0u) << c.what;
			EXPECT_THROW(rom.local_addr<char>(), Genode::Access_unconstructed_obj) << c.what;
		}
	}
}


TEST(Rom, node_view_reads_xml_and_hid_alike)
{
	struct Case { char const *what; std::string content; char const *xml; char const *node; };

	// The "a" behind "child" is the value of its "name" attribute, so both formats give the same
	// structure. The final "-" line ends the document, and without it the node reads as "empty".
	std::string const hid = "state | n: 1\n+ child a | k: v\n  + leaf\n-\n";

	Case const cases[] = {
		{ "XML", "<state n=\"1\"><child name=\"a\" k=\"v\"><leaf/></child></state>",
		  "state", "state n=1 [child name=a k=v [leaf]]" },
		{ "HID", hid, "empty", "state n=1 [child name=a k=v [leaf]]" },
		{ "HID, zero-padded", hid + std::string(100, '\0'),
		  "empty", "state n=1 [child name=a k=v [leaf]]" },
		{ "HID without its end", "state | n: 1\n", "empty", "empty" },
		{ "malformed XML", "<state>", "empty", "empty" },
		{ "neither", "{\"json\": 1}", "empty", "empty" },
		{ "empty", "", "empty", "empty" },
	};
	for (Case const &c : cases) {
		Host_test::Env env;
		if (!c.content.empty())
			env.rom("state", c.content);

		Genode::Attached_rom_dataspace rom(env, "state");
		// The XML view gives "empty" for HID, while 'node' reads both formats. Content that is
		// neither gives "empty" in both views.
		EXPECT_EQ(c.xml,  std::string(rom.xml().type().string())) << c.what;
		EXPECT_EQ(c.node, structure(rom.node())) << c.what;
	}
}


TEST(Rom, content_is_page_rounded_and_always_terminated)
{
	struct Case { size_t length; size_t size; };

	// At 4096 bytes the content fills the page and the size stays 4096, so the terminator that
	// strlen finds lies behind the reported size. One byte more takes a second page.
	for (Case const c : { Case { 1, 4096 }, Case { 4095, 4096 }, Case { 4096, 4096 },
	                      Case { 4097, 8192 } }) {
		Host_test::Env env;
		env.rom("identity", std::string(c.length, 'i'));

		Genode::Attached_rom_dataspace rom(env, "identity");
		EXPECT_EQ(rom.size(), c.size) << c.length;
		EXPECT_EQ(std::strlen(rom.local_addr<char const>()), c.length);
	}
}


TEST(Rom, each_change_signals_the_clients_of_its_label)
{
	Host_test::Env env;
	env.rom("state", "<state n=\"1\"/>");

	Rom_probe first(env, "state"), second(env, "state"), other(env, "other");
	// The first content is there right after construction, without a signal or an update.
	EXPECT_EQ(first.rom.xml().attribute_value("n", 0u), 1u);

	env.rom("state", "<state n=\"2\"/>");
	// Handlers run only in here. Until then a change is merely pending and the clients keep their
	// old content.
	env.run_until_idle();
	EXPECT_EQ(first.changes, 1u);
	EXPECT_EQ(second.changes, 1u);
	EXPECT_EQ(other.changes, 0u);
	EXPECT_EQ(first.rom.xml().attribute_value("n", 0u), 2u);

	/* changes before the handler runs coalesce, the update sees the latest */
	env.rom("state", "<state n=\"3\"/>");
	env.rom("state", "<state n=\"4\"/>");
	env.run_until_idle();
	// Two changes but a single run of the handler: the count goes from 1 to 2, and 'n' reads 4
	// without 3 ever being seen.
	EXPECT_EQ(first.changes, 2u);
	EXPECT_EQ(first.rom.xml().attribute_value("n", 0u), 4u);

	// Removal signals like any other change, and the update in the handler then turns the ROM
	// invalid.
	env.remove_rom("state");
	env.run_until_idle();
	EXPECT_EQ(first.changes, 3u);
	EXPECT_FALSE(first.rom.valid());
	EXPECT_EQ(first.type(), "empty");

	/* content without an update stays as it was */
	env.rom("state", "<fresh/>");
	EXPECT_EQ(first.type(), "empty");
}


TEST(Report, reporter_submits_only_while_enabled_and_within_its_buffer)
{
	Host_test::Env env;
	// The requested 100 bytes are rounded up to a page, which is why 4096 bytes pass below and
	// 4097 do not.
	Genode::Reporter reporter(env, "state", "device_state", 100);
	EXPECT_EQ(std::string(reporter.name().string()), "device_state");

	/* a disabled reporter has no buffer: data exceeds it, a document is not made */
	EXPECT_TRUE(reporter.generate(bytes("early")) == Genode::Buffer_error::EXCEEDED);
	// Zero bytes fit even into the missing buffer, so this succeeds without submitting anything.
	EXPECT_TRUE(reporter.generate(bytes("")).ok());
	bool called = false;
	EXPECT_TRUE(reporter.generate_xml([&] (Genode::Xml_generator &) { called = true; }).ok());
	EXPECT_FALSE(called);
	EXPECT_FALSE(reporter.enabled());
	EXPECT_TRUE(env.reports().empty()) << "a reporter starts disabled";

	reporter.enabled(true);
	EXPECT_TRUE(reporter.generate(bytes("abc")).ok());
	EXPECT_TRUE(reporter.generate(bytes(std::string(4096, 'x'))).ok());  /* one page */
	EXPECT_TRUE(reporter.generate(bytes(std::string(4097, 'x'))) == Genode::Buffer_error::EXCEEDED);

	EXPECT_TRUE(reporter.generate_xml([&] (Genode::Xml_generator &xml) {
		xml.attribute("n", 42);
		xml.node("child");
	}).ok());

	Genode::Reporter other(env, "other");
	other.enabled(true);
	EXPECT_TRUE(other.generate(bytes("o")).ok());

	std::vector<Host_test::Report> const &reports = env.reports();
	// "abc", the full page and the XML document of the first reporter, plus "o" of the second. The
	// refused 4097 bytes leave no entry.
	ASSERT_EQ(reports.size(), 4u);
	EXPECT_EQ(reports[0].label, "device_state");
	EXPECT_EQ(reports[0].content, "abc");
	EXPECT_EQ(reports[1].content.size(), 4096u);
	// The raw content of an XML report includes the terminating NUL, which 'report' leaves out of
	// the text it returns.
	EXPECT_EQ(reports[2].content, std::string("<state n=\"42\">\n\t<child/>\n</state>\n") + '\0');
	EXPECT_EQ(reports[3].label, "other") << "the label defaults to the node type";

	EXPECT_EQ(env.reports("device_state").size(), 3u);
	EXPECT_EQ(env.report("device_state"), "<state n=\"42\">\n\t<child/>\n</state>\n");
	EXPECT_EQ(env.report("unknown"), std::nullopt);

	/* a document that does not fit is not submitted */
	EXPECT_TRUE(reporter.generate_xml([&] (Genode::Xml_generator &xml) {
		// Each node takes 6 bytes, so 1000 of them need about 6000 and overrun the 4096-byte
		// buffer.
		for (unsigned i = 0; i < 1000; i++) xml.node("n"); }) == Genode::Buffer_error::EXCEEDED);
	EXPECT_EQ(env.reports().size(), 4u);
}


TEST(Report, generator_writes_hid_unless_configured_for_xml)
{
	// Written against 'Generator', so the same function serves both formats and both kinds of
	// reporter.
	auto const fn = [] (Genode::Generator &g) {
		g.attribute("version", "1");
		g.node("child", [&] {
			g.attribute("name", "a");
			g.attribute("path", "u/pkg/x \"q\"");
			g.node("leaf");
		});
	};

	Host_test::Env env;
	Genode::Reporter reporter(env, "state", "state");
	reporter.enabled(true);
	// Unlike a plain reporter, this one submits without being enabled first.
	Genode::Expanding_reporter expanding(env, "state", "expanding");

	EXPECT_TRUE(reporter.generate(fn).ok());
	expanding.generate(fn);
	std::string const hid = "state | version: 1\n+ child a | path: u/pkg/x \"q\"\n  + leaf\n-\n";
	EXPECT_EQ(env.report("state"), hid);
	EXPECT_EQ(env.report("expanding"), hid);

	/* 'generate_xml' always writes XML */
	expanding.generate_xml([] (Genode::Xml_generator &xml) { xml.attribute("v", "1"); });
	EXPECT_EQ(env.report("expanding"), "<state v=\"1\"/>\n");

	/* the component's configuration for XML, 'generate_xml="yes"' on Genode */
	env.generate_xml(true);
	// Both reporters existed before the switch, so the format is chosen at each 'generate' and not
	// at construction. Switching back below takes effect in the same way.
	EXPECT_TRUE(reporter.generate(fn).ok());
	expanding.generate(fn);
	std::string const xml =
		"<state version=\"1\">\n\t<child name=\"a\" path=\"u/pkg/x \"q\"\">\n\t\t<leaf/>"
		"\n\t</child>\n</state>\n";
	EXPECT_EQ(env.report("state"), xml);
	EXPECT_EQ(env.report("expanding"), xml);

	env.generate_xml(false);
	expanding.generate(fn);
	EXPECT_EQ(env.report("expanding"), hid);
}


TEST(Report, expanding_reporter_grows_until_the_document_fits)
{
	Host_test::Env env;
	Genode::Expanding_reporter reporter(env, "installation", "installation");

	/* about 9000 bytes, so 4096 and 8192 are too small */
	unsigned attempts = 0;
	// Each archive line takes 36 bytes, so 250 of them make 9000, and the root's two lines add 31.
	// The function runs anew for each buffer size, so whatever it does besides generating, like
	// this count, is repeated.
	auto const generate_large = [&] (Genode::Xml_generator &xml) {
		attempts++;
		for (unsigned i = 0; i < 250; i++)
			xml.node("archive", [&] { xml.attribute("path", "genodelabs/pkg/x"); });
	};
	reporter.generate_xml(generate_large);

	ASSERT_EQ(env.reports().size(), 1u) << "only the complete document is submitted";
	std::string const text = env.reports()[0].text();
	EXPECT_GT(text.size(), 8192u);
	EXPECT_LT(text.size(), 12288u);
	// One attempt each with 4096, 8192 and 12288 bytes, of which only the last holds the 9031
	// bytes.
	EXPECT_EQ(attempts, 3u);
	EXPECT_EQ(text.rfind("<installation>\n\t<archive path=\"genodelabs/pkg/x\"/>\n", 0), 0u);
	EXPECT_EQ(text.substr(text.size() - 16), "</installation>\n");

	/* the grown buffer stays */
	attempts = 0;
	reporter.generate_xml(generate_large);
	EXPECT_EQ(attempts, 1u);
	EXPECT_EQ(env.reports().size(), 2u);

	/* so does a HID document of the Generator */
	unsigned hid_attempts = 0;
	// A new reporter starts with a small buffer again. Its 250 lines of 48 bytes make about 12000
	// bytes, which again fit only at the third attempt.
	Genode::Expanding_reporter hid(env, "installation", "hid");
	hid.generate([&] (Genode::Generator &g) {
		hid_attempts++;
		for (unsigned i = 0; i < 250; i++)
			g.node("archive", [&] { g.attribute("path", "genodelabs/pkg/x/long/version"); });
	});
	EXPECT_EQ(hid_attempts, 3u);
	EXPECT_EQ(env.report("hid")->rfind("installation\n+ archive | path: genodelabs/pkg/x", 0), 0u);
}


TEST(Report, expanding_reporter_copies_a_node_of_any_size)
{
	// The run of 9000 spaces makes the node larger than two pages without adding any content to
	// it.
	std::string const document =
		"<config a=\"1\">" + std::string(9000, ' ') + "<start name=\"a\"/></config>";
	Host_test::Env env;
	env.rom("template", "junk " + document + " trailing");

	/* 26.02's way of copying a node: attributes and content into generate_xml */
	Genode::Attached_rom_dataspace rom(env, "template");
	Genode::Expanding_reporter reporter(env, "config", "deploy");
	reporter.generate_xml([&] (Genode::Xml_generator &xml) {
		Genode::Node const node = rom.node();
		xml.node_attributes(node);
		EXPECT_TRUE(xml.append_node_content(node, { 20 }));
	});
	// The node is generated anew rather than copied byte by byte, so the spaces are gone and the
	// indentation is the generator's.
	EXPECT_EQ(env.report("deploy"), "<config a=\"1\">\n\t<start name=\"a\"/>\n</config>\n");

	/* raw bytes through a plain reporter of the size needed */
	rom.xml().with_raw_node([&] (char const *start, size_t len) {
		// The buffer is sized by the node itself, 9040 bytes here. The reporter ends with this
		// callback, but its report stays in the environment.
		Genode::Reporter raw(env, "config", "raw", len);
		raw.enabled(true);
		EXPECT_TRUE(raw.generate(Genode::Const_byte_range_ptr(start, len)).ok());
	});
	// Equal to the document alone: the text around the node in the ROM is not part of the raw
	// node.
	EXPECT_EQ(env.report("raw"), document);
}


TEST(Report, report_that_is_not_written_throws_from_every_way_of_submitting)
{
	Host_test::Env env;
	Genode::Reporter reporter(env, "state", "state");
	reporter.enabled(true);
	Genode::Expanding_reporter expanding(env, "config", "deploy");
	// Refusal goes by label, not by node type: the second reporter has the type "config" but is
	// refused as "deploy".
	env.refuse_reports("state");
	env.refuse_reports("deploy");

	using Write_failed = Genode::Host::Report_write_failed;

	EXPECT_THROW((void)reporter.generate(bytes("abc")), Write_failed);
	EXPECT_THROW((void)reporter.generate([&] (Genode::Generator &) { }), Write_failed);
	EXPECT_THROW((void)reporter.generate_xml([&] (Genode::Xml_generator &) { }), Write_failed);
	EXPECT_THROW(expanding.generate([&] (Genode::Generator &) { }), Write_failed);
	EXPECT_THROW(expanding.generate_xml([&] (Genode::Xml_generator &) { }), Write_failed);

	// A refused submission leaves no entry in the history, only the error in the log.
	EXPECT_TRUE(env.reports().empty());
	EXPECT_TRUE(env.logged("Error: cannot write report 'state'"));
	EXPECT_TRUE(env.logged("Error: cannot write report 'deploy'"));

	/* a disabled reporter or an oversized report submits nothing and throws nothing */
	Genode::Reporter disabled(env, "state", "state");
	EXPECT_NO_THROW((void)disabled.generate(bytes("abc")));
	EXPECT_NO_THROW((void)reporter.generate(bytes(std::string(4097, 'x'))));

	/* it is a Genode::Exception, as the components catch at their boundaries */
	try { (void)reporter.generate(bytes("abc")); FAIL(); }
	catch (Genode::Exception &) { }
}


TEST(Report, forgotten_history_keeps_the_latest_submission_of_each_report)
{
	Host_test::Env env;
	Genode::Reporter a(env, "a"), b(env, "b");
	a.enabled(true);
	b.enabled(true);
	(void)a.generate(bytes("a1"));
	(void)b.generate(bytes("b1"));
	(void)a.generate(bytes("a2"));
	// Puts something into the log, so that the check for an empty log below shows that it was
	// cleared.
	Genode::log("line");

	env.forget_history();

	std::vector<Host_test::Report> const &reports = env.reports();
	ASSERT_EQ(reports.size(), 2u);
	// "a" comes first although its surviving report was submitted after "b1", so the order is not
	// that of the surviving submissions.
	EXPECT_EQ(reports[0].content, "a2");
	EXPECT_EQ(reports[1].content, "b1");
	EXPECT_TRUE(env.log().empty());

	(void)a.generate(bytes("a3"));
	EXPECT_EQ(env.report("a"), "a3");
	// The kept "a2" and the new "a3": the history grows again from what was left.
	EXPECT_EQ(env.reports("a").size(), 2u);
}
