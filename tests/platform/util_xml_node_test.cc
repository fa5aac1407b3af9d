/*
 * \brief  Tests of the in-place XML parser
 */

/* Genode includes */
#include <util/xml_node.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace Genode;

namespace {

	// Copies the node's bytes from its '<' to the end of its last tag, without text in front, so
	// they can be compared with the source.
	std::string text_of(Xml_node const &node)
	{
		std::string s;
		node.with_raw_node([&] (char const *p, size_t n) { s.assign(p, n); });
		return s;
	}

	// Types of the direct sub nodes in document order, as far as the walk gets: it ends early at a
	// malformed sub node.
	std::vector<std::string> sub_node_types(Xml_node const &node)
	{
		std::vector<std::string> types;
		node.for_each_sub_node([&] (Xml_node const &sub) {
			types.emplace_back(sub.type().string()); });
		return types;
	}

	// Only Invalid_syntax counts as a refusal; another exception would pass through and fail the
	// test. The size is handed over too, so the parser also sees what lies behind a NUL inside the
	// text.
	bool parses(std::string const &doc)
	{
		try { Xml_node node(doc.data(), doc.size()); return true; }
		catch (Xml_node::Invalid_syntax) { return false; }
	}
}


// 'node' is the text expected from the node's start tag to its end, and 'sub_nodes' the count
// expected from num_sub_nodes().
struct Well_formed { char const *doc; char const *type; char const *node; unsigned sub_nodes; };

TEST(Xml_node, well_formed_documents)
{
	// Text, declarations and comments in front of the first node are skipped, and what follows
	// that node is ignored. Inside the content, quotes hide tags: "<b/>" in quotes is no sub node.
	// CDATA gets no special treatment, so a tag in it counts. A mismatched pair such as <b></c>
	// does not stop the outer node from being parsed; it is counted as one sub node.
	Well_formed const cases[] = {
		{ "<a/>",                          "a",      "<a/>",             0 },
		{ "<a></a>",                       "a",      "<a></a>",          0 },
		{ "<a ></a >",                     "a",      "<a ></a >",        0 },
		{ "<a\tx=\"1\"\ty=\"2\"/>",        "a",      "<a\tx=\"1\"\ty=\"2\"/>", 0 },
		{ "hello <a/>",                    "a",      "<a/>",             0 },
		{ "<?xml version=\"1.0\"?>\n<a/>", "a",      "<a/>",             0 },
		{ "<!DOCTYPE a><a/>",              "a",      "<a/>",             0 },
		{ "<!-- <b/> \" --><a/>",          "a",      "<a/>",             0 },
		{ "\xef\xbb\xbf<a/>",              "a",      "<a/>",             0 },
		{ "<a/>trailing <b>",              "a",      "<a/>",             0 },
		{ "<a/><b/>",                      "a",      "<a/>",             0 },
		{ "<a x = \"1\"/>",                "a",      "<a x = \"1\"/>",   0 },
		{ "<a x=\"1\"y=\"2\"/>",           "a",      "<a x=\"1\"y=\"2\"/>", 0 },
		{ "<a>\r\n<b/>\r\n</a>",           "a",      "<a>\r\n<b/>\r\n</a>", 1 },
		{ "<a x=\">\n<\"/>",               "a",      "<a x=\">\n<\"/>",  0 },
		{ "<a>\"<b/>\"</a>",               "a",      "<a>\"<b/>\"</a>",  0 },
		{ "<a><![CDATA[x<b/>y]]></a>",     "a",      "<a><![CDATA[x<b/>y]]></a>", 1 },
		{ "<a><?pi?></a>",                 "a",      "<a><?pi?></a>",    0 },
		{ "<a><!-- <b> \" --></a>",        "a",      "<a><!-- <b> \" --></a>", 0 },
		{ "<a><!-- <b/></a>",              "a",      "<a><!-- <b/></a>", 1 },
		{ "<a>1 < 2</a>",                  "a",      "<a>1 < 2</a>",     0 },
		{ "<a><b></c></a>",                "a",      "<a><b></c></a>",   1 },
		{ "<ns:a-b.c_1/>",                 "ns:a-b.c_1", "<ns:a-b.c_1/>", 0 },
		{ "<a><b/><c><d/></c>text<e></e></a>", "a",  "<a><b/><c><d/></c>text<e></e></a>", 3 },
	};
	for (Well_formed const &c : cases) {
		SCOPED_TRACE(c.doc);
		Xml_node const node(c.doc, ::strlen(c.doc));
		EXPECT_STREQ(c.type, node.type().string());
		EXPECT_EQ(c.node, text_of(node));
		EXPECT_EQ(c.sub_nodes, node.num_sub_nodes());
	}
}


TEST(Xml_node, malformed_documents)
{
	// A tag name must follow its '<' or '</' directly, and attribute values need double quotes. An
	// opening quote in the content without a partner hides the end tag, as in 'say "hi</a>', so
	// the node never ends. The last two texts contain a NUL and are built with their full length,
	// 8 and 10 bytes, to keep what follows it.
	std::string const cases[] = {
		"< a/>", "</ a>", "<a/ >", "<1a/>", "<\xc3\xa4/>",
		"<a x='1'/>", "<a x=1/>", "<a x/>", "<a x=/>",
		"<a\r\n x=\"1\"/>", "<a\r/>",
		"<a></b>", "<a>", "<a><b></a>", "", "   ", "no tags", "</x><a/>", "<A></a>",
		"<a>say \"hi</a>", "<a>{\"k\":\"v\\\"\"}</a>",
		"<a><![CDATA[x<b>y]]></a>",
		std::string("<a>\0</a>", 8), std::string("<a x=\"\0\"/>", 10),
	};
	for (std::string const &doc : cases)
		EXPECT_FALSE(parses(doc)) << "'" << doc << "'";

	/* the length limit cuts the end tag */
	EXPECT_THROW(Xml_node("<a></a>", 6), Xml_node::Invalid_syntax);
	// A null pointer is refused as a syntax error despite the length of 10.
	EXPECT_THROW(Xml_node(nullptr, 10), Xml_node::Invalid_syntax);

	/* zero padding behind the node, as in a ROM */
	char const padded[16] = "<a/>";
	// The string takes all 16 bytes, the four of the node and twelve zeros.
	EXPECT_TRUE(parses(std::string(padded, sizeof(padded))));

	// Catching the base class is enough for a syntax error, which callers that handle
	// Genode::Exception alone depend on.
	try { Xml_node("<a"); FAIL(); }
	catch (Genode::Exception &) { }
}


TEST(Xml_node, iteration_stops_at_a_malformed_sub_node)
{
	// The count and the walk can differ: <b></c> is counted as one sub node, but as its end tag
	// does not match, neither for_each_sub_node() nor with_sub_node() yields it. Code that loops
	// up to num_sub_nodes() has to expect the functor for a missing node.
	Xml_node const node("<a><b></c></a>");
	EXPECT_EQ(1u, node.num_sub_nodes());
	EXPECT_TRUE(sub_node_types(node).empty());
	EXPECT_FALSE(node.with_sub_node(0u, [] (Xml_node const &) { return true; },
	                                    []                    { return false; }));
}


// 'fn_called' separates <a/>, where there is no content and the functor is not called, from
// <a></a>, where it is called with zero bytes.
struct Content_case { char const *doc; bool fn_called; std::string raw; size_t content_size; };

TEST(Xml_node, raw_content_byte_for_byte)
{
	// The content is passed on unchanged, with its comments, entities and line ends. The fourth
	// case adds up to 2 + 10 + 8 + 4 + 2 = 26 bytes.
	Content_case const cases[] = {
		{ "<a/>",                           false, "",                       0  },
		{ "<a></a>",                        true,  "",                       0  },
		{ "<a> x </a>",                     true,  " x ",                    3  },
		{ "<a>\n\t<b k=\"v\"/><!--c-->&lt;\r\n</a>", true,
		  "\n\t<b k=\"v\"/><!--c-->&lt;\r\n", 26 },
		{ "<a><a>in</a></a>",               true,  "<a>in</a>",              9  },
	};
	for (Content_case const &c : cases) {
		SCOPED_TRACE(c.doc);
		Xml_node const node(c.doc);
		bool called = false;
		std::string raw;
		node.with_raw_content([&] (char const *p, size_t n) { called = true; raw.assign(p, n); });
		EXPECT_EQ(c.fn_called, called);
		EXPECT_EQ(c.raw, raw);
		EXPECT_EQ(c.content_size, node.content_size());
	}
}


TEST(Xml_node, size_and_print_of_top_level_node_include_leading_text)
{
	char const doc[] = "junk <a x=\"1\"><b/></a> tail";
	Xml_node const node(doc);
	// The size counts from the start of the buffer to the end of the node: five bytes of "junk "
	// and 17 of the node. The text behind is not included.
	EXPECT_EQ(22u, node.size());
	EXPECT_EQ("<a x=\"1\"><b/></a>", text_of(node));

	struct Collect : Output
	{
		std::string text { };
		void out_char(char c) override { text.push_back(c); }
	} out;
	node.print(out);
	EXPECT_EQ("junk <a x=\"1\"><b/></a>", out.text);

	node.with_sub_node(0u, [&] (Xml_node const &sub) {
		// A sub node's size covers the sub node alone.
		EXPECT_EQ(4u, sub.size());
		// The sub node points into the original text: 5 bytes of leading text plus 9 of the start
		// tag lead to offset 14. The buffer therefore has to outlive its nodes.
		sub.with_raw_node([&] (char const *start, size_t) { EXPECT_EQ(doc + 14, start); });
	}, [&] { ADD_FAILURE(); });

	/* a node over a byte range ends where the range ends */
	Xml_node const ranged(Const_byte_range_ptr(doc + 5, 17));
	// The 17 bytes are exactly the node. With 16, the closing '>' is missing and the end tag is
	// incomplete.
	EXPECT_EQ("<a x=\"1\"><b/></a>", text_of(ranged));
	EXPECT_THROW(Xml_node(Const_byte_range_ptr(doc + 5, 16)), Xml_node::Invalid_syntax);
}


TEST(Xml_node, entities_are_decoded_on_request_only)
{
	Xml_node const node("<a v=\"&lt;&amp;\">&gt;&lt;&amp;&quot;&apos;&#x00;|&nbsp;&amp</a>");

	// An attribute value read as a string keeps its entities.
	EXPECT_EQ("&lt;&amp;", std::string(node.attribute_value("v", String<32>()).string()));

	char buf[64];
	size_t const n = node.decoded_content(buf, sizeof(buf));
	// Five decoded characters, the NUL from "&#x00;", the '|', then the unknown "&nbsp;" and the
	// unfinished "&amp", both left as they are: 5 + 1 + 1 + 6 + 4 = 17. The NUL among them is why
	// both strings are built with a length.
	EXPECT_EQ(std::string("><&\"'\0|&nbsp;&amp", 17), std::string(buf, n));

	/* cut to the buffer, with no NUL appended, as on Genode */
	std::memset(buf, '#', sizeof(buf));
	EXPECT_EQ(4u, node.decoded_content(buf, 4));
	// The fifth byte still holds the '#', which shows that nothing was written past the four
	// bytes.
	EXPECT_EQ("><&\"#", std::string(buf, 5));

	// A String<6> has room for five characters and its NUL.
	EXPECT_EQ("><&\"'", std::string(node.decoded_content<String<6>>().string()));

	String<64> const quoted("a&amp;b&lt;");
	// The entities are decoded as the Xml_unquoted object is printed, here into another String.
	EXPECT_STREQ("a&b<", String<64>(Xml_unquoted(quoted)).string());
}


TEST(Xml_node, types)
{
	std::string const long_name(100, 'n');
	std::string const doc = "<" + long_name + "/>";
	Xml_node const node(doc.c_str());
	// type() returns a bounded string that holds 63 characters, while has_type() compares with the
	// full name in the document. A comparison by type() would therefore confuse names that share
	// their first 63 characters.
	EXPECT_EQ(std::string(63, 'n'), node.type().string());
	EXPECT_TRUE(node.has_type(long_name.c_str()));
	EXPECT_FALSE(node.has_type(std::string(63, 'n').c_str()));

	Xml_node const ab("<ab/>");
	EXPECT_TRUE(ab.has_type("ab"));
	// Names are compared as a whole: neither a shorter nor a longer one matches.
	EXPECT_FALSE(ab.has_type("a"));
	EXPECT_FALSE(ab.has_type("abc"));
}


TEST(Xml_node, attribute_value_conversions)
{
	Xml_node const node(
		"<a s=\"text\" e=\"\" u=\"42\" h=\"0x1F\" o=\"017\" j=\"12abc\" n=\"-5\""
		" w=\"99999999999\" i=\"-7\" x=\"x\" y=\"yes\" t=\"true\" on=\"on\""
		" no=\"no\" f=\"false\" off=\"off\" m=\"maybe\" one=\"1\" Y=\"YES\""
		" yd=\"yesterday\" d=\"2.5\" dup=\"first\" dup=\"second\"/>");

	EXPECT_STREQ("text",  node.attribute_value("s",   String<16>("def")).string());
	// A small default also bounds the result: String<3> keeps two characters.
	EXPECT_STREQ("te",    node.attribute_value("s",   String<3>("def")).string());
	// An attribute that is present but empty gives a valid empty string; the default is for
	// missing attributes.
	EXPECT_TRUE(          node.attribute_value("e",   String<16>("def")).valid());
	EXPECT_STREQ("",      node.attribute_value("e",   String<16>("def")).string());
	EXPECT_STREQ("def",   node.attribute_value("nil", String<16>("def")).string());
	// Of two attributes with the same name, the first one counts.
	EXPECT_STREQ("first", node.attribute_value("dup", String<16>()).string());

	// For unsigned values, the default 1234 is returned only if the attribute is missing. Present
	// but unusable text, empty or negative, gives 0, in line with how ascii_to() overwrites the
	// value.
	struct { char const *name; unsigned long expected; } const unsigned_cases[] = {
		{ "u", 42 }, { "h", 31 }, { "o", 17 }, { "j", 12 }, { "e", 0 }, { "n", 0 },
		{ "nil", 1234 } };
	for (auto const &c : unsigned_cases)
		EXPECT_EQ(c.expected, node.attribute_value(c.name, 1234UL)) << c.name;

	EXPECT_EQ((unsigned)99999999999ULL, node.attribute_value("w", 0u));

	EXPECT_EQ(-7, node.attribute_value("i", 3));
	// For signed numbers, text without a number gives the default, as ascii_to() leaves the value
	// alone there.
	EXPECT_EQ(3,  node.attribute_value("x", 3));
	EXPECT_EQ(-7L, node.attribute_value("i", 3L));

	// An unknown word gives the default, which "maybe" shows with both values. Longer words count
	// by their beginning, so "yesterday" is true.
	struct { char const *name; bool deflt; bool expected; } const bool_cases[] = {
		{ "y", false, true }, { "t", false, true }, { "on", false, true },
		{ "no", true, false }, { "f", true, false }, { "off", true, false },
		{ "m", true, true }, { "m", false, false }, { "one", false, false },
		{ "Y", false, false }, { "yd", false, true }, { "nil", true, true } };
	for (auto const &c : bool_cases)
		EXPECT_EQ(c.expected, node.attribute_value(c.name, c.deflt)) << c.name;

	EXPECT_DOUBLE_EQ(2.5, node.attribute_value("d", 0.0));
}


TEST(Xml_node, attributes)
{
	Xml_node const node("<a first=\"1\" second=\"two\"  third = \"3x\"/>");

	std::vector<std::string> names;
	node.for_each_attribute([&] (Xml_attribute const &a) { names.push_back(a.name().string()); });
	EXPECT_EQ((std::vector<std::string> { "first", "second", "third" }), names);

	EXPECT_TRUE(node.has_attribute("second"));
	EXPECT_FALSE(node.has_attribute("fourth"));
	// With a null name, the question is whether the node has any attribute at all, so the answer
	// is false for <a/> below.
	EXPECT_TRUE(node.has_attribute(nullptr));
	EXPECT_FALSE(Xml_node("<a/>").has_attribute(nullptr));

	/* Genode 26.02 reaches attributes by walking them */
	auto with_attribute = [&] (char const *name, auto const &fn) {
		// The walk goes on after a match, as the functor has no way to stop it. The flag keeps fn
		// to the first match and afterwards reveals a missing name.
		bool found = false;
		node.for_each_attribute([&] (Xml_attribute const &a) {
			if (!found && a.has_type(name)) { found = true; fn(a); } });
		EXPECT_TRUE(found) << name;
	};

	with_attribute("third", [&] (Xml_attribute const &third) {
		unsigned value = 0;
		// The result is true only if the whole text was converted. Of "3x" the 'x' is left over,
		// but the 3 is written all the same, so the variable changes even when false is returned.
		EXPECT_FALSE(third.value(value));
		EXPECT_EQ(3u, value);
		EXPECT_EQ(2u, third.value_size());

		std::string raw;
		third.with_raw_value([&] (char const *p, size_t n) { raw.assign(p, n); });
		EXPECT_EQ("3x", raw);

		// Behind the last attribute, next() throws and does not return an empty attribute, so a
		// loop over next() needs the exception as its end.
		EXPECT_THROW(third.next(), Xml_attribute::Invalid_syntax);
	});

	with_attribute("first", [&] (Xml_attribute const &first) {
		unsigned value = 0;
		EXPECT_TRUE(first.value(value));
		EXPECT_EQ(1u, value);
		EXPECT_TRUE(first.has_value("1"));
		// The whole value has to match, not just its beginning.
		EXPECT_FALSE(first.has_value("10"));
		EXPECT_STREQ("second", first.next().name().string());
		EXPECT_STREQ("third",  first.next().next().name().string());
	});

	with_attribute("second", [&] (Xml_attribute const &second) {
		// Exactly large enough for "two" and its NUL.
		String<4> cut;
		second.value(cut);
		EXPECT_STREQ("two", cut.string());
	});
}


TEST(Xml_node, sub_nodes)
{
	Xml_node const node(
		"<config>\n"
		"  <!-- <hidden/> -->\n"
		"  <app name=\"one\"/> text\n"
		"  <other/>\n"
		"  <app name=\"two\"><app name=\"nested\"/></app>\n"
		"</config>");

	// Only direct sub nodes count: neither the one in the comment nor the <app> nested in another
	// <app>.
	EXPECT_EQ(3u, node.num_sub_nodes());
	EXPECT_EQ((std::vector<std::string> { "app", "other", "app" }), sub_node_types(node));

	std::vector<std::string> names;
	node.for_each_sub_node("app", [&] (Xml_node const &app) {
		names.push_back(app.attribute_value("name", String<16>()).string()); });
	EXPECT_EQ((std::vector<std::string> { "one", "two" }), names);

	EXPECT_TRUE(node.has_sub_node("other"));
	EXPECT_FALSE(node.has_sub_node("hidden"));
	EXPECT_FALSE(node.has_sub_node("ap"));

	// Renders the n-th sub node as its type, a space and its name. <other/> has no name, which
	// leaves "other " with the space at its end. An index past the last node takes the second
	// functor.
	auto type_of = [&] (unsigned n) {
		return node.with_sub_node(n, [&] (Xml_node const &sub) {
			return std::string(sub.type().string()) + " "
			     + sub.attribute_value("name", String<16>()).string(); },
			[&] { return std::string("missing"); }); };
	EXPECT_EQ("app one", type_of(0));
	EXPECT_EQ("other ",  type_of(1));
	EXPECT_EQ("app two", type_of(2));
	EXPECT_EQ("missing", type_of(3));

	std::string found, missing;
	node.with_sub_node("other", [&] (Xml_node const &n) { found = n.type().string(); },
	                            [&] { found = "missing"; });
	node.with_sub_node("hidden", [&] (Xml_node const &) { missing = "found"; },
	                             [&] { missing = "missing"; });
	EXPECT_EQ("other", found);
	EXPECT_EQ("missing", missing);

	// Two calls are expected: "app" matches twice in the document but runs its functor for the
	// first match only, "none" does not run it, and "other" runs it once.
	unsigned calls = 0;
	node.with_optional_sub_node("app",   [&] (Xml_node const &) { calls++; });
	node.with_optional_sub_node("none",  [&] (Xml_node const &) { calls++; });
	node.with_optional_sub_node("other", [&] (Xml_node const &) { calls++; });
	EXPECT_EQ(2u, calls);

	/* the functors' result is the result */
	EXPECT_EQ(7, node.with_sub_node("app", [] (Xml_node const &) { return 7; },
	                                       []                    { return 0; }));

	Xml_node const leaf("<leaf/>");
	EXPECT_EQ(0u, leaf.num_sub_nodes());
	EXPECT_TRUE(sub_node_types(leaf).empty());
}


#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TEST(Xml_node, deprecated_sub_node_next_and_last)
{
	// Three sub nodes with text between them, and <s/> behind the parent, which tells siblings
	// apart from nodes that merely follow in the buffer.
	Xml_node const node("<r><a/> text <b x=\"1\"><c/></b><a/></r><s/>");

	EXPECT_STREQ("b", node.sub_node(1u).type().string());
	EXPECT_STREQ("b", node.sub_node("b").type().string());
	// Indices start at 0 and count nodes, not text, so 2 is the last one here.
	EXPECT_THROW(node.sub_node(3u),    Xml_node::Nonexistent_sub_node);
	// The only <c/> lies inside <b>, and the search does not descend.
	EXPECT_THROW(node.sub_node("c"),   Xml_node::Nonexistent_sub_node);
	EXPECT_THROW(Xml_node("<x/>").sub_node(), Genode::Nonexistent_sub_node);

	node.with_sub_node(0u, [&] (Xml_node const &a) {
		EXPECT_STREQ("b", a.next().type().string());
		// With a type, next() skips siblings of other types: from the first <a/> past <b> to the
		// last <a/>.
		EXPECT_STREQ("a", a.next("a").type().string());
		EXPECT_STREQ("a", a.next().next().type().string());
		EXPECT_FALSE(a.last());
		EXPECT_FALSE(a.last("a"));
		// No <c> follows among the siblings, so by that type the first <a/> is the last one. The
		// <c/> inside <b> does not count, and next("c") throws accordingly.
		EXPECT_TRUE(a.last("c"));
		EXPECT_THROW(a.next("c"), Xml_node::Nonexistent_sub_node);

		/* the siblings end with the parent */
		EXPECT_TRUE(a.next("a").last());
		// In the buffer </r><s/> comes next, but the walk must not leave the parent.
		EXPECT_THROW(a.next("a").next(), Xml_node::Nonexistent_sub_node);
	}, [&] { ADD_FAILURE(); });

	/* a top-level node's successor is what follows it in the buffer */
	EXPECT_FALSE(node.last());
	EXPECT_STREQ("s", node.next().type().string());
	EXPECT_TRUE(Xml_node("<a/>").last());
}

#pragma GCC diagnostic pop


TEST(Xml_node, quoted_lines)
{
	// Collects the quoted lines, with a '$' behind the line that is marked as last, so the
	// expected text also checks where that mark falls.
	auto lines = [] (char const *doc) {
		std::vector<std::string> result;
		Xml_node(doc).for_each_quoted_line([&] (Xml_node::Quoted_line const &line) {
			// Printing a line into a String decodes its entities: "&lt;b&gt;" arrives as "<b>".
			result.push_back(std::string(String<64>(line).string())
			                 + (line.last ? "$" : "")); });
		return result;
	};
	using Lines = std::vector<std::string>;
	EXPECT_EQ((Lines { "a &<b>", " second$" }), lines("<t>a &amp;&lt;b&gt;\n second</t>"));
	// Leading blanks are kept, and the newline at the end does not open another, empty line: "  x"
	// is already the last one.
	EXPECT_EQ((Lines { "  x$" }),               lines("<t>  x\n</t>"));
	// Only blanks stand in front of the sub node, which gives no line, and the text behind it is
	// not read.
	EXPECT_EQ((Lines { }),                      lines("<t>\n <s/>text</t>"));
	EXPECT_EQ((Lines { }),                      lines("<t></t>"));
	EXPECT_EQ((Lines { }),                      lines("<t/>"));
}


TEST(Xml_node, differs_from)
{
	char const doc[] = "<r><a x=\"1\"/><a x=\"1\"/><a x=\"2\"/></r>";
	Xml_node const node(doc);
	std::vector<std::string> texts;
	// The calls are nested so that the three nodes are at hand at the same time, each valid inside
	// its functor.
	node.with_sub_node(0u, [&] (Xml_node const &first) {
		node.with_sub_node(1u, [&] (Xml_node const &second) {
			node.with_sub_node(2u, [&] (Xml_node const &third) {
				// Two nodes at different places in the buffer do not differ if their text is the
				// same.
				EXPECT_FALSE(first.differs_from(second));
				EXPECT_TRUE(first.differs_from(third));
				EXPECT_TRUE(first.differs_from(node));
			}, [] { ADD_FAILURE(); });
		}, [] { ADD_FAILURE(); });
	}, [] { ADD_FAILURE(); });
}


namespace {

	/* type of each node walked, with the sub nodes it yields in brackets when it counts any */
	std::string structure(Xml_node const &node)
	{
		std::string s = node.type().string();
		// The count decides on the brackets and the walk fills them. A malformed sub node is
		// counted but not yielded, so "<b><c></d></b>" becomes "b[]", which differs from "b" for a
		// node without sub nodes.
		if (!node.num_sub_nodes())
			return s;

		std::string subs;
		node.for_each_sub_node([&] (Xml_node const &sub) {
			// Recurses once per level, so this helper suits shallow documents like those below and
			// not the deep one further down.
			subs += (subs.empty() ? "" : " ") + structure(sub); });
		return s + "[" + subs + "]";
	}
}


TEST(Xml_node, walk_continues_behind_each_subtree)
{
	struct { char const *doc; char const *structure; } const cases[] = {
		{ "<a><b><c/></b><d><e></e><f><g/></f></d><h/></a>", "a[b[c] d[e f[g]] h]" },
		{ "<a><a><a/></a><a></a></a>",                        "a[a[a] a]"           },

		/* a malformed node ends the walk of its parent only */
		{ "<a><b><c></d></b><e/></a>",                        "a[b[] e]"            },
		{ "<r><a><b></c></a><d/></r>",                        "r[a[] d]"            },

		/* tags in comments and quotes are none, in an unterminated comment they are */
		{ "<a><!-- <x> --><b>\"<y>\"</b><c/></a>",            "a[b c]"              },
		{ "<a><!-- <b/><c></c></a>",                          "a[b c]"              },
		{ "<a><!-- <b/> --><c/><!-- <d/><!-- <e/></a>",       "a[c d e]"            },
		{ "<!-- <!-- <a><b/></a>",                            "a[b]"                },
	};
	for (auto const &c : cases)
		EXPECT_EQ(c.structure, structure(Xml_node(c.doc))) << c.doc;
}


/*
 * Each level of a document nested 200,000 deep is walked once: with a cost
 * of depth times size, as when each sub node's end is found by scanning its
 * subtree again, this would not end within the test's time limit, and
 * recursion over the levels would overflow the stack.
 */
TEST(Xml_node, deep_document_is_walked_in_linear_time)
{
	unsigned const depth = 200000;

	std::string doc;
	// For each level, the offset right behind its start tag, against which the parsed nodes are
	// checked.
	std::vector<size_t> content_begin;
	for (unsigned i = 0; i < depth; i++) {
		doc += "<n i=\"" + std::to_string(i) + "\">";
		content_begin.push_back(doc.size());
	}
	doc += "leaf&amp;";
	for (unsigned i = 0; i < depth; i++)
		doc += "</n>";

	/*
	 * Xml_node is not copied by users (its copy constructor is private, as
	 * on Genode), so each level is built in place from the node that the
	 * deprecated 'sub_node' returns
	 */
	alignas(Xml_node) unsigned char space[2][sizeof(Xml_node)];
	Xml_node *node = new (space[0]) Xml_node(doc.data(), doc.size());

	for (unsigned level = 0; ; level++) {
		// The default ~0u equals no level below 200000, so a missing attribute fails the check
		// instead of passing for a number.
		ASSERT_EQ(level, node->attribute_value("i", ~0u));
		char const *start = nullptr;
		node->with_raw_node([&] (char const *p, size_t) { start = p; });
		// A start tag takes eight bytes around its number, <n i=" and ">, plus the digits: for
		// level 0 that is nine. Start plus tag length must lead to the recorded offset.
		ASSERT_EQ(content_begin[level], size_t(start - doc.data()) + 8
		                                + std::to_string(level).size());
		// Behind the content of a level come its own end tag and those of the levels around it,
		// four bytes each: 4 for level 0, 8 for level 1.
		ASSERT_EQ(doc.size() - 4*(level + 1) - content_begin[level], node->content_size());

		// The innermost node holds text alone. The loop ends with this node still alive, to be
		// destroyed behind the loop.
		if (level == depth - 1) {
			ASSERT_EQ(0u, node->num_sub_nodes());
			EXPECT_EQ("leaf&", std::string(node->decoded_content<String<16>>().string()));
			break;
		}
		ASSERT_EQ(1u, node->num_sub_nodes());

		unsigned walked = 0;
		node->for_each_sub_node([&] (Xml_node const &) { walked++; });
		ASSERT_EQ(1u, walked);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
		// The sub node is built in the slot that the current node does not occupy, as sub_node()
		// still needs the current node. Only then is that one destroyed, and its slot is free for
		// the next level. Two slots are thus enough for any depth.
		Xml_node *sub = new (space[(level + 1) % 2]) Xml_node(node->sub_node("n"));
#pragma GCC diagnostic pop
		node->~Xml_node();
		node = sub;
	}
	node->~Xml_node();
}


TEST(Xml_node, unterminated_comments_are_scanned_once)
{
	// None of the comments is closed, so each search for an end runs to the end of the document.
	// Repeated for each of the 200000 comments over 1.6 million bytes, that would take time
	// quadratic in the size. As no comment is terminated, every <x/> counts as a sub node.
	std::string doc = "<r>";
	for (unsigned i = 0; i < 200000; i++)
		doc += "<!--<x/>";
	doc += "</r>";

	Xml_node const node(doc.data(), doc.size());
	EXPECT_EQ(200000u, node.num_sub_nodes());

	unsigned walked = 0;
	// The walk by type has to yield the same number of nodes as the count, again without a search
	// per comment.
	node.for_each_sub_node("x", [&] (Xml_node const &) { walked++; });
	EXPECT_EQ(200000u, walked);
}
