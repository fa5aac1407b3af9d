/*
 * \brief  ROM modules and reports on the test environment
 */

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <host_test/env.h>
#include <os/reporter.h>

/* standard library */
#include <cstring>
#include <string>
#include <vector>

/* GoogleTest */
#include <gtest/gtest.h>

namespace {

	// A ROM client that counts its signals. '_env' must be declared before 'rom' and '_handler',
	// as members are initialized in that order and the handler takes its entrypoint from it.
	struct Rom_probe
	{
		Genode::Env &_env;

		Genode::Attached_rom_dataspace rom;

		unsigned changes = 0;

		Genode::Signal_handler<Rom_probe> _handler { _env.ep(), *this, &Rom_probe::_handle };

		// The update makes the new content visible; without it, 'rom' would keep showing what it
		// held before the signal.
		void _handle() { changes++; rom.update(); }

		Rom_probe(Genode::Env &env, char const *label) : _env(env), rom(env, label)
		{
			rom.sigh(_handler);
		}

		std::string type() const { return rom.xml().type().string(); }
	};
}


TEST(Rom, xml_view_of_valid_invalid_and_malformed_content)
{
	struct Case
	{
		char const                *what;
		// No value means that the ROM is never provided, as opposed to one provided with empty
		// content. Both are expected to be invalid.
		std::optional<std::string> content;
		bool                       valid;
		char const                *type;
	};

	// Validity depends on there being content, not on its syntax: an unclosed root is valid, yet
	// its XML view is the "empty" node. The second case passes its length of 22 because a string
	// built from the bare literal would stop at the first NUL.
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
		// A fresh environment for each case keeps the ROM of one case from being seen by the next,
		// above all by the "missing" one.
		Host_test::Env env;
		if (c.content)
			env.rom("config", *c.content);

		Genode::Attached_rom_dataspace rom(env, "config");
		EXPECT_EQ(rom.valid(), c.valid) << c.what;
		EXPECT_EQ(std::string(rom.xml().type().string()), c.type) << c.what;
		if (!c.valid) {
			// An invalid ROM still offers an XML view but no address, so code that wants the raw
			// bytes has to ask valid() first.
			EXPECT_EQ(rom.size(), 0u) << c.what;
			EXPECT_THROW(rom.local_addr<char>(), Genode::Region_map::Invalid_dataspace) << c.what;
		}
	}
}


TEST(Rom, content_is_page_rounded_and_always_terminated)
{
	struct Case { size_t length; size_t size; };

	for (Case const c : { Case { 1, 4096 }, Case { 4095, 4096 }, Case { 4096, 4096 },
	                      Case { 4097, 8192 } }) {
		Host_test::Env env;
		env.rom("identity", std::string(c.length, 'i'));

		Genode::Attached_rom_dataspace rom(env, "identity");
		EXPECT_EQ(rom.size(), c.size) << c.length;
		// With 4096 characters the size is one page, all of it content, so the NUL that strlen
		// finds lies just past size().
		EXPECT_EQ(std::strlen(rom.local_addr<char const>()), c.length);
	}
}


TEST(Rom, each_change_signals_the_clients_of_its_label)
{
	Host_test::Env env;
	env.rom("state", "<state n=\"1\"/>");

	// The third client watches a label without a ROM, to show that changes of "state" do not reach
	// it.
	Rom_probe first(env, "state"), second(env, "state"), other(env, "other");
	EXPECT_EQ(first.rom.xml().attribute_value("n", 0u), 1u);

	env.rom("state", "<state n=\"2\"/>");
	// Handlers run in here, so the counters and contents are compared only afterwards.
	env.run_until_idle();
	EXPECT_EQ(first.changes, 1u);
	EXPECT_EQ(second.changes, 1u);
	EXPECT_EQ(other.changes, 0u);
	EXPECT_EQ(first.rom.xml().attribute_value("n", 0u), 2u);

	/* changes before the handler runs coalesce, the update sees the latest */
	env.rom("state", "<state n=\"3\"/>");
	env.rom("state", "<state n=\"4\"/>");
	env.run_until_idle();
	// Two changes add one signal, taking the count from 1 to 2, and the value goes from 2 straight
	// to 4.
	EXPECT_EQ(first.changes, 2u);
	EXPECT_EQ(first.rom.xml().attribute_value("n", 0u), 4u);

	env.remove_rom("state");
	env.run_until_idle();
	// Removal signals like any other change, and the update in the handler then leaves the ROM
	// invalid.
	EXPECT_EQ(first.changes, 3u);
	EXPECT_FALSE(first.rom.valid());
	EXPECT_EQ(first.type(), "empty");

	/* content without an update stays as it was */
	env.rom("state", "<fresh/>");
	// The handler has not run since the new content was set, so the view from the removal is still
	// the current one.
	EXPECT_EQ(first.type(), "empty");
}


TEST(Report, reporter_submits_only_while_enabled_and_within_its_buffer)
{
	Host_test::Env env;
	// The node type and the label differ here to show which one is used where: the label names the
	// report, the type its XML root.
	Genode::Reporter reporter(env, "state", "device_state", 100);
	EXPECT_EQ(std::string(reporter.name().string()), "device_state");

	reporter.report("early", 5);
	Genode::Reporter::Xml_generator(reporter, [&] { });
	EXPECT_TRUE(env.reports().empty()) << "a reporter starts disabled";

	reporter.enabled(true);
	reporter.report("abc", 3);
	// Although 100 bytes were asked for, 4096 fit and 4097 do not. That leaves four reports in the
	// end: "abc", the full page, the XML document and the one of 'other'.
	reporter.report(std::string(4096, 'x').data(), 4096);   /* buffer is one page */
	reporter.report(std::string(4097, 'x').data(), 4097);   /* too large: dropped */

	// The document is generated and submitted while 'xml' is being constructed. The lambda can use
	// the name because it is already in scope in its own initializer.
	Genode::Reporter::Xml_generator xml(reporter, [&] {
		xml.attribute("n", 42);
		xml.node("child");
	});

	Genode::Reporter other(env, "other");
	other.enabled(true);
	other.report("o", 1);

	std::vector<Host_test::Report> const &reports = env.reports();
	ASSERT_EQ(reports.size(), 4u);
	EXPECT_EQ(reports[0].label, "device_state");
	EXPECT_EQ(reports[0].content, "abc");
	EXPECT_EQ(reports[1].content.size(), 4096u);
	// The raw content carries a terminating NUL, which the text returned by env.report further
	// down does not include.
	EXPECT_EQ(reports[2].content, std::string("<state n=\"42\">\n\t<child/>\n</state>\n") + '\0');
	EXPECT_EQ(reports[3].label, "other") << "the label defaults to the node type";

	EXPECT_EQ(env.reports("device_state").size(), 3u);
	// Of several reports with one label, the lookup returns the latest.
	EXPECT_EQ(env.report("device_state"), "<state n=\"42\">\n\t<child/>\n</state>\n");
	EXPECT_EQ(env.report("unknown"), std::nullopt);
}


TEST(Report, expanding_reporter_grows_until_the_document_fits)
{
	Host_test::Env env;
	Genode::Expanding_reporter reporter(env, "installation", "installation");

	/* about 9000 bytes, so 4096 and 8192 are too small */
	unsigned attempts = 0;
	// May run several times for one report, so it has to produce the same document on every call.
	// Each node takes 36 bytes; 250 of them plus 31 bytes for the root tags make 9031.
	auto const generate_large = [&] (Genode::Xml_generator &xml) {
		attempts++;
		for (unsigned i = 0; i < 250; i++)
			xml.node("archive", [&] { xml.attribute("path", "genodelabs/pkg/x"); });
	};
	reporter.generate(generate_large);

	ASSERT_EQ(env.reports().size(), 1u) << "only the complete document is submitted";
	std::string const text = env.reports()[0].text();
	EXPECT_GT(text.size(), 8192u);
	EXPECT_LT(text.size(), 12288u);
	// One attempt each with 4096, 8192 and 12288 bytes, of which only the last holds the document.
	EXPECT_EQ(attempts, 3u);
	EXPECT_EQ(text.rfind("<installation>\n\t<archive path=\"genodelabs/pkg/x\"/>\n", 0), 0u);
	// The closing tag has 15 characters, and the newline makes 16.
	EXPECT_EQ(text.substr(text.size() - 16), "</installation>\n");

	/* the grown buffer stays */
	attempts = 0;
	reporter.generate(generate_large);
	EXPECT_EQ(attempts, 1u);
	EXPECT_EQ(env.reports().size(), 2u);
}


TEST(Report, expanding_reporter_copies_a_node_of_any_size)
{
	// At 9034 bytes the node exceeds two pages, so the buffer has to grow for a copied node too.
	std::string const document =
		"<config>" + std::string(9000, ' ') + "<start name=\"a\"/></config>";
	Host_test::Env env;
	env.rom("template", "junk " + document + " trailing");

	Genode::Attached_rom_dataspace rom(env, "template");
	Genode::Expanding_reporter reporter(env, "config", "deploy");
	reporter.generate(rom.xml());

	// The text around the node is left out, while the 9000 spaces inside it are kept unchanged.
	EXPECT_EQ(env.report("deploy"), document);
}


TEST(Report, report_that_is_not_written_throws_from_every_way_of_submitting)
{
	Host_test::Env env;
	Genode::Reporter reporter(env, "state", "state");
	reporter.enabled(true);
	Genode::Expanding_reporter expanding(env, "config", "deploy");
	// Refusal goes by label and also takes effect for reporters that already exist.
	env.refuse_reports("state");
	env.refuse_reports("deploy");

	using Write_failed = Genode::Reporter::Write_failed;

	EXPECT_THROW(reporter.report("abc", 3), Write_failed);
	EXPECT_THROW(Genode::Reporter::Xml_generator(reporter, [&] { }), Write_failed);
	EXPECT_THROW(expanding.generate([&] (Genode::Xml_generator &) { }), Write_failed);

	// This ROM was never provided, so its XML view is the "empty" node. That is enough to make the
	// copying variant submit something.
	Genode::Attached_rom_dataspace rom(env, "template");
	EXPECT_THROW(expanding.generate(rom.xml()), Write_failed);

	// A refused report leaves an error in the log but no entry in the list.
	EXPECT_TRUE(env.reports().empty());
	EXPECT_TRUE(env.logged("Error: cannot write report 'state'"));
	EXPECT_TRUE(env.logged("Error: cannot write report 'deploy'"));

	/* a disabled reporter or an oversized report still submits nothing, silently */
	Genode::Reporter disabled(env, "state", "state");
	// The label is still refused, so an attempt to submit would throw; silence shows that both
	// calls stop before that point.
	EXPECT_NO_THROW(disabled.report("abc", 3));
	EXPECT_NO_THROW(reporter.report(std::string(4097, 'x').data(), 4097));
}
