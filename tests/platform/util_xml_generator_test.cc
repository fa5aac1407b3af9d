/*
 * \brief  Tests of the XML generator
 */

/* Genode includes */
#include <util/xml_generator.h>
#include <util/xml_node.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Genode;

namespace {

	// Runs the generator over a buffer of a chosen size and keeps the outcome for the checks. The
	// buffer starts out filled with '#', so bytes that were never written cannot pass for a NUL.
	// If the buffer is exceeded, 'used' stays 0 and text() is empty.
	struct Generated
	{
		std::vector<char> buf;
		size_t used     = 0;
		bool   exceeded = false;

		template <typename FN>
		Generated(size_t size, char const *root, FN const &fn) : buf(size, '#')
		{
			Xml_generator::generate(Byte_range_ptr(buf.data(), buf.size()), root, fn)
				.with_result([&] (size_t n)    { used = n; },
				             [&] (Buffer_error) { exceeded = true; });
		}

		// Takes the length from 'used', as the document contains its final NUL, which with_end()
		// expects as well.
		std::string text() const { return std::string(buf.data(), used); }
	};

	/* a document as the generator ends it, with newline and NUL */
	std::string with_end(char const *text) { return std::string(text) + '\n' + '\0'; }

	// For documents far smaller than 4096 bytes. Should one not fit after all, the returned text
	// is empty and the comparison fails.
	template <typename FN>
	std::string generated(FN const &fn)
	{
		return Generated(4096, "a", fn).text();
	}
}


TEST(Xml_generator, layout)
{
	// Each level of sub nodes adds a tab, and a node without content closes itself, as <leaf/>
	// does.
	Generated const doc(4096, "state", [] (Xml_generator &xml) {
		xml.attribute("n", 42);
		xml.node("child", [&] {
			xml.attribute("k", "v");
			xml.node("leaf");
		});
	});
	EXPECT_EQ(with_end("<state n=\"42\">\n\t<child k=\"v\">\n\t\t<leaf/>\n\t</child>\n</state>"),
	          doc.text());
}


TEST(Xml_generator, content_goes_inline)
{
	// A sub node starts on its own line even behind text, but after text the end tag follows
	// directly, without the line break that <state> gets above.
	EXPECT_EQ(with_end("<a>text\n\t<b/>tail</a>"), generated([] (Xml_generator &xml) {
		xml.append("text");
		xml.node("b");
		xml.append("tail");
	}));

	// Even an empty append() counts as content: the start tag is closed, and an end tag follows in
	// place of "<a/>".
	EXPECT_EQ(with_end("<a></a>"), generated([] (Xml_generator &xml) {
		xml.append(""); }));

	EXPECT_EQ(with_end("<a>\n\t<b>\n\t\t<c>x</c>\n\t</b>\n</a>"),
	          generated([] (Xml_generator &xml) {
		// The length of 1 takes just the 'x' out of "xyz".
		xml.node("b", [&] { xml.node("c", [&] { xml.append("xyz", 1); }); }); }));
}


TEST(Xml_generator, attribute_types)
{
	EXPECT_EQ(with_end("<a s=\"str\" S=\"bounded\" t=\"true\" f=\"false\" i=\"-3\""
	                   " u=\"4000000000\" l=\"-9000000000\" ul=\"18446744073709551615\""
	                   " d=\"1.250\"/>"),
	          generated([] (Xml_generator &xml) {
		// The numbers lie outside the next smaller type: 4000000000 does not fit a signed 32-bit
		// int, -9000000000 no 32-bit type at all, and 18446744073709551615 is 2^64 - 1. Printing
		// through a narrower type would show here.
		xml.attribute("s", "str");
		xml.attribute("S", String<16>("bounded"));
		xml.attribute("t", true);
		xml.attribute("f", false);
		xml.attribute("i", -3);
		xml.attribute("u", 4000000000u);
		xml.attribute("l", -9000000000L);
		xml.attribute("ul", 18446744073709551615UL);
		xml.attribute("d", 1.25);
	}));
}


TEST(Xml_generator, numbers_are_printed_into_64_bytes)
{
	/* as on Genode, a number is printed into a String<64> and cut there */
	std::string const e63 = "1000000000000000057857959942726969827393378689175040438172647424.0";

	// The number has 64 digits and a ".0", 66 characters in all. A String<64> holds 63 of them, so
	// the last digit and the fraction are missing, while the 20 characters of the second number
	// fit.
	EXPECT_EQ(with_end(("<a e63=\"" + e63.substr(0, 63) + "\" n=\"-9223372036854775808\"/>")
	                   .c_str()),
	          generated([] (Xml_generator &xml) {
		xml.attribute("e63", 1e63);
		xml.attribute("n", (long long)(-9223372036854775807LL - 1));
	}));
}


TEST(Xml_generator, attribute_after_sub_nodes_goes_into_start_tag)
{
	EXPECT_EQ(with_end("<a x=\"1\" late=\"2\">\n\t<b y=\"3\" z=\"4\"/>\n</a>"),
	          generated([] (Xml_generator &xml) {
		// The attribute 'late' is given when <b> is already in the buffer. It still lands behind x
		// in the start tag of <a>, so the text of <b> has to move back to make room.
		xml.attribute("x", 1);
		xml.node("b", [&] { xml.attribute("y", 3); xml.attribute("z", 4); });
		xml.attribute("late", 2);
	}));
}


TEST(Xml_generator, attribute_values_are_copied_as_they_are)
{
	/* as on Genode: a '"' in a value ends the value early in the document */
	std::string const doc = generated([] (Xml_generator &xml) {
		xml.attribute("v", "x\" evil=\"1");
		xml.attribute("amp", "a&amp;<b>");
		xml.attribute("part", "abcdef", 3);
		xml.node("b");
	});
	EXPECT_EQ(with_end("<a v=\"x\" evil=\"1\" amp=\"a&amp;<b>\" part=\"abc\">\n\t<b/>\n</a>"),
	          doc);

	Xml_node const node(doc.c_str());
	EXPECT_TRUE(node.has_attribute("evil"));
	EXPECT_EQ("x", std::string(node.attribute_value("v", String<32>()).string()));
}


TEST(Xml_generator, sanitized_content)
{
	// The last text contains a NUL and is therefore built with its length; from the literal alone
	// it would end at "x".
	struct { std::string in; std::string out; } const cases[] = {
		{ "plain",               "plain" },
		{ "<b/>",                "&lt;b/&gt;" },
		{ "a&b",                 "a&amp;b" },
		{ "\"'",                 "&quot;&apos;" },
		{ std::string("x\0y", 3), "x&#x00;y" },
	};
	for (auto const &c : cases) {
		std::string const doc = generated([&] (Xml_generator &xml) {
			// With the length given, an embedded NUL does not end the text but is written as
			// "&#x00;".
			xml.append_sanitized(c.in.data(), c.in.size()); });
		EXPECT_EQ(with_end(("<a>" + c.out + "</a>").c_str()), doc);

		/* what the parser decodes is what went in */
		char buf[64];
		size_t const n = Xml_node(doc.c_str()).decoded_content(buf, sizeof(buf));
		EXPECT_EQ(c.in, std::string(buf, n));
	}

	/* without a length, the text ends at its NUL */
	EXPECT_EQ(with_end("<a>&lt;x</a>"), generated([] (Xml_generator &xml) {
		xml.append_sanitized("<x"); }));
}


TEST(Xml_generator, append_content_prints_sanitized_and_stops_at_nul)
{
	EXPECT_EQ(with_end("<a>v=0x1f &lt;1&gt; -2</a>"), generated([] (Xml_generator &xml) {
		// Arguments print as they do with print(), so Hex(31) becomes 0x1f, and the markup
		// characters among them are encoded.
		xml.append_content("v=", Hex(31), " <", 1, "> ", -2); }));

	/* a bounded string's NUL ends its text */
	EXPECT_EQ(with_end("<a>ab</a>"), generated([] (Xml_generator &xml) {
		xml.append_content(Cstring("ab\0cd", 5)); }));
}


TEST(Xml_generator, node_attributes_copies_raw_values)
{
	Xml_node const source("<src name=\"x&amp;y\" list=\"a b\" empty=\"\"><sub/></src>");

	EXPECT_EQ(with_end("<a first=\"1\" name=\"x&amp;y\" list=\"a b\" empty=\"\"/>"),
	          generated([&] (Xml_generator &xml) {
		xml.attribute("first", 1);
		// Values are copied in their encoded form: "x&amp;y" must not become "x&amp;amp;y".
		// Attributes with an empty value are copied as well.
		xml.node_attributes(source);
	}));

	/* raw content copied with append keeps nodes intact */
	std::string const copy = generated([&] (Xml_generator &xml) {
		// The plain append() matters: append_sanitized() would turn <sub/> into text, and the
		// count below would be 0.
		source.with_raw_content([&] (char const *p, size_t n) { xml.append(p, n); }); });
	EXPECT_EQ(1u, Xml_node(copy.c_str()).num_sub_nodes());
}


TEST(Xml_generator, buffer_exceeded)
{
	// The smallest buffer for this node: four characters of "<a/>", the newline and the NUL. One
	// byte less, as below, is reported as exceeded.
	Generated const fits(6, "a", [] (Xml_generator &) { });
	EXPECT_FALSE(fits.exceeded);
	EXPECT_EQ(6u, fits.used);
	EXPECT_EQ(with_end("<a/>"), fits.text());

	EXPECT_TRUE(Generated(5, "a", [] (Xml_generator &) { }).exceeded);

	/* an attribute inserted late must also fit */
	EXPECT_TRUE(Generated(24, "a", [] (Xml_generator &xml) {
		// With this node alone, the document takes 19 bytes and fits into 24. The attribute needs
		// 18 more, so it is the late insertion that fails.
		xml.node("bbbb");
		xml.attribute("long", "valuevalue");
	}).exceeded);

	/* what fails is reported as a value, nothing is thrown */
	unsigned calls = 0;
	// The outer functor runs once. The name "long_node_name" does not fit into the ten bytes, so
	// the functors of that node and of "inner" are not called, and the calls that follow have no
	// effect either.
	EXPECT_TRUE(Generated(10, "a", [&] (Xml_generator &xml) {
		calls++;
		xml.node("long_node_name", [&] { calls++; xml.node("inner", [&] { calls++; }); });
		xml.attribute("x", 1);
		xml.append("text");
	}).exceeded);
	EXPECT_EQ(1u, calls);  /* nothing more is generated once the buffer is exceeded */

	char buf[16];
	auto const result = Xml_generator::generate(Byte_range_ptr(buf, 3), "a",
	                                            [] (Xml_generator &) { });
	EXPECT_TRUE(result == Buffer_error::EXCEEDED);
}


TEST(Xml_generator, null_buffer_generates_nothing)
{
	bool called = false;
	// A null buffer is not an error, whatever its size says: the result is zero bytes, and the
	// functor does not run.
	auto const result = Xml_generator::generate(Byte_range_ptr(nullptr, 4096), "a",
	                                            [&] (Xml_generator &) { called = true; });
	EXPECT_FALSE(called);
	EXPECT_TRUE(result == size_t(0));
}


TEST(Xml_generator, node_attributes_and_append_node_copy_a_node)
{
	Xml_node const source("<src name=\"n\" v=\"x&amp;y\"><sub k=\"1\"><leaf/></sub>"
	                      "<text>a &lt;b&gt;\nc</text></src>");

	std::string const copy = generated([&] (Xml_generator &xml) {
		// The number bounds how many levels are copied; the source has three: src, sub and leaf.
		bool const ok = xml.append_node(source, { 10 });
		EXPECT_TRUE(ok);
	});
	EXPECT_EQ(with_end("<a>\n\t<src name=\"n\" v=\"x&amp;y\">\n\t\t<sub k=\"1\">\n\t\t\t<leaf/>"
	                   "\n\t\t</sub>\n\t\t<text>a &lt;b&gt;\nc</text>\n\t</src>\n</a>"), copy);

	/* a node nested deeper than the limit is refused */
	std::string const shallow = generated([&] (Xml_generator &xml) {
		// A limit of 2 covers src and sub but not leaf, so the copy fails at the third level.
		bool const ok = xml.append_node(source, { 2 });
		EXPECT_FALSE(ok);
	});
	// What was written before the refusal stays in the document, so a caller has to look at the
	// result and not at the output.
	EXPECT_NE(std::string::npos, shallow.find("<sub k=\"1\""));

	std::string const content = generated([&] (Xml_generator &xml) {
		// The two calls together carry over the attributes and content of <sub> while the target
		// keeps its own name: <a> takes k="1" and the leaf, with no <sub> tag around it.
		source.with_sub_node("sub", [&] (Xml_node const &sub) {
			xml.node_attributes(sub);
			EXPECT_TRUE(xml.append_node_content(sub, { 5 }));
		}, [&] { ADD_FAILURE(); });
	});
	EXPECT_EQ(with_end("<a k=\"1\">\n\t<leaf/>\n</a>"), content);
}


TEST(Xml_generator, throwing_sub_node_is_taken_out)
{
	struct Failure { };

	std::string const doc = generated([] (Xml_generator &xml) {
		xml.node("kept", [&] { xml.attribute("k", 1); });
		try {
			// The exception leaves through node(), which drops all that was written since the
			// start of "broken", its attribute and inner node included. The generator stays
			// usable, and <after/> follows <kept/> as if nothing had been in between.
			xml.node("broken", [&] {
				xml.attribute("x", 1);
				xml.node("inner");
				throw Failure();
			});
		} catch (Failure) { }
		xml.node("after");
	});
	EXPECT_EQ(with_end("<a>\n\t<kept k=\"1\"/>\n\t<after/>\n</a>"), doc);

	/* a failing first sub node leaves the start tag open for attributes */
	std::string const first = generated([] (Xml_generator &xml) {
		try { xml.node("broken", [&] { throw Failure(); }); } catch (Failure) { }
		xml.attribute("x", 1);
	});
	EXPECT_EQ(with_end("<a x=\"1\"/>"), first);

	// An exception not caught within the functor passes through generate() to its caller.
	EXPECT_THROW(generated([] (Xml_generator &xml) {
		xml.node("b", [&] { throw Failure(); }); }), Failure);
}
