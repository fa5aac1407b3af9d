/*
 * \brief  Tests of the HID reader and writer, and of 'Node' over XML and HID
 */

/* Genode includes */
#include <base/node.h>
#include <host/generate_xml.h>
#include <util/hid.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace Genode;

namespace {

	// The range only points into 's' and copies nothing, so the string must outlive the use of the
	// range. The tests keep their documents in named strings or loop variables for this reason.
	Const_byte_range_ptr bytes(std::string const &s) { return { s.data(), s.size() }; }

	/* no temporary string, whose bytes would be gone at once */
	Const_byte_range_ptr bytes(char const *s) { return { s, std::strlen(s) }; }

	/*
	 * Type, attributes, quoted lines and sub nodes of a node, in the order
	 * of the document: "type a=1 {line|line} [sub, sub]"
	 */
	template <typename NODE>
	std::string structure(NODE const &node)
	{
		std::string s = node.type().string();
		// The two node types hand out attributes differently: a 'Hid_node' gives the tag as a byte
		// range, a 'Node' gives the name as a string. The choice must be made at compile time, as
		// neither branch would compile for the other type.
		if constexpr (std::is_same_v<NODE, Hid_node>)
			node.for_each_attribute([&] (Hid_node::Attribute const &a) {
				s += " " + std::string(a.tag.start, a.tag.num_bytes) + "="
				   + std::string(a.value.start, a.value.num_bytes); });
		else
			node.for_each_attribute([&] (Node::Attribute const &a) {
				s += std::string(" ") + a.name.string() + "="
				   + std::string(a.value.start, a.value.num_bytes); });

		std::string quoted;
		node.for_each_quoted_line([&] (auto const &line) {
			// Each line passes through a String<128>, so longer lines would be cut to 127
			// characters. The 'last' flag keeps a separator from following the final line. As '|'
			// may also occur within a line, expected texts have to be read with care: "a|b" stands
			// for two lines here.
			quoted += std::string(String<128>(line).string()) + (line.last ? "" : "|"); });
		// Quoted content that consists of one empty line looks the same as no quoted content at
		// all.
		if (!quoted.empty())
			s += " {" + quoted + "}";

		std::string subs;
		node.for_each_sub_node([&] (auto const &sub) {
			subs += (subs.empty() ? "" : ", ") + structure(sub); });
		// The result of each sub node is built by the same function, so brackets nest as the nodes
		// do: "config [a [b], c]" has 'a' and 'c' below 'config' and 'b' below 'a'.
		return subs.empty() ? s : s + " [" + subs + "]";
	}

	std::string hid_structure(std::string const &doc)
	{
		Hid_node const node(bytes(doc));
		// An invalid node still has a type, "invalid", which could also be the type of a proper
		// document. The brackets in "<invalid>" rule out that confusion, since no type can contain
		// them.
		return node.valid() ? structure(node) : "<invalid>";
	}

	template <typename FN>
	std::string hid_generated(FN const &fn, size_t size = 4096)
	{
		// The buffer is filled with '#' so that bytes counted as output but never written show up
		// in the comparison. The result is cut at the reported length, not at a zero byte, so a
		// wrong length shows up too.
		std::vector<char> buf(size, '#');
		return Hid_generator::generate(Byte_range_ptr(buf.data(), buf.size()), "top", fn)
			.template convert<std::string>(
				[&] (size_t n) { return std::string(buf.data(), n); },
				[&] (Buffer_error) { return std::string("<exceeded>"); });
	}
}


struct Hid_case { char const *what; std::string doc; char const *structure; };

TEST(Hid_node, well_formed_documents)
{
	// The column of a '+' decides the nesting: a node belongs to the closest node above it that
	// starts further left. With 'a' at column 2, 'a1' at 4 and 'b' at 1, 'a1' is below 'a', while
	// 'b' ends the scope of both and becomes a sibling of 'a'. Segments on one line nest in the
	// same manner, each '+' below the one before it. The document with NULs is given its length,
	// 19, because a plain literal would end at the first NUL.
	Hid_case const cases[] = {
		{ "top-level node only", "config\n-\n", "config" },
		{ "no line end after the end", "config\n-", "config" },
		{ "name after the type", "config main\n-\n", "config name=main" },
		{ "attributes on lines", "config\n  verbose: yes\n  arch: x86_64\n-\n",
		  "config verbose=yes arch=x86_64" },
		{ "attributes at column 0 of the top-level node", "config\nverbose: yes\n-\n",
		  "config verbose=yes" },
		{ "segments", "config | verbose: yes | arch: x86_64\n-\n",
		  "config verbose=yes arch=x86_64" },
		{ "'|' without spaces", "config|a: 1|b: 2\n-\n", "config a=1 b=2" },
		{ "spaces around a value", "config\n  a:    x y   \n-\n", "config a=x y" },
		{ "empty value", "config | a: | b:\n-\n", "config a= b=" },
		{ "tags with digits, '_' and '-'", "c-1 | a_b-2: 1\n-\n", "c-1 a_b-2=1" },
		{ "UTF-8 and '\"' in a value", "c | v: \xc3\xa4 \"q\" <x/>\n-\n", "c v=\xc3\xa4 \"q\" <x/>" },
		{ "sub nodes at column 0", "config\n+ a\n+ b\n-\n", "config [a, b]" },
		{ "nesting by indentation",
		  "config\n+ a\n  + a1\n    + a11\n  + a2\n+ b\n-\n",
		  "config [a [a1 [a11], a2], b]" },
		{ "deeper indentation than needed", "config\n+ a\n      + a1\n   + a2\n-\n",
		  "config [a [a1, a2]]" },
		{ "a lower column ends the scope", "config\n  + a\n    + a1\n + b\n-\n",
		  "config [a [a1], b]" },
		{ "segments nest", "config\n+ service ROM | label: x | + child a\n-\n",
		  "config [service name=ROM label=x [child name=a]]" },
		{ "nested segments, then a sibling",
		  "config\n+ a | + b | + c\n+ d\n-\n", "config [a [b [c]], d]" },
		{ "attributes of a sub node", "config\n+ start x | caps: 100\n    ram: 1M\n-\n",
		  "config [start name=x caps=100 ram=1M]" },
		{ "a '|' at the start only marks scope", "config\n+ a\n  | x: 1\n| y: 2\nz: 3\n-\n",
		  "config z=3 [a x=1 y=2]" },
		{ "attribute of the parent after a sub node", "config\n+ a\nv: 1\n-\n",
		  "config v=1 [a]" },
		{ "disabled node and its subtree", "config\n+ a\nx b | k: v\n  + c\n+ d\n-\n",
		  "config [a, d]" },
		{ "disabled node at the end", "config\n+ a\n  x b\n-\n", "config [a]" },
		{ "comment lines and segments",
		  "config\n. comment | a: 1\n+ a | . rest | + b\n  . indented\n-\n", "config [a]" },
		{ "comments do not end a scope", "config\n+ a\n. c\n  k: v\n-\n", "config [a k=v]" },
		{ "quoted content", "config\n: line one\n:  two | three\t\n-\n",
		  "config {line one| two | three\t}" },
		{ "empty quoted lines", "config\n: \n: x\n-\n", "config {|x}" },
		{ "quoted content of a sub node", "c\n+ t\n  : a\n  : b\n-\n", "c [t {a|b}]" },
		{ "quoted content besides sub nodes is none", "c\n: text\n+ t\n-\n", "c [t]" },
		{ "CRLF", "config | a: 1\r\n+ b\r\n  c: 2\r\n  : q\r\n-\r\n", "config a=1 [b c=2 {q}]" },
		{ "empty lines", "\n\nconfig\n\n+ a\n\n  b: 1\n-\n", "config [a b=1]" },
		{ "trailing text and NULs", std::string("c\n-\nanything <x/>\0\0", 19), "c" },
		{ "type 'x' at the top", "x\n+ x\n-\n", "x [x]" },
		{ "type 'x' with a name at the top", "x config\n-\n", "x name=config" },
		{ "tag 'x'", "c\nx: 1\n-\n", "c x=1" },
		{ "name with spaces", "c\n+ start my app\n-\n", "c [start name=my app]" },
		{ "same tag twice", "c | a: 1 | a: 2\n-\n", "c a=1 a=2" },
	};
	for (Hid_case const &c : cases)
		EXPECT_EQ(c.structure, hid_structure(c.doc)) << c.what << ": '" << c.doc << "'";
}


TEST(Hid_node, malformed_documents_are_invalid)
{
	// One wrong line makes the whole document invalid, even if the lines before it are well
	// formed; nothing is read in part. The two documents with a NUL inside state their length of
	// 10, as they would otherwise end at the NUL and test something else.
	std::string const cases[] = {
		"", "-\n", "config", "config\n", "config\n+ a\n",  /* no end line */
		" config\n-\n",             /* the top-level node not at column 0 */
		"+ config\n-\n", ": text\nconfig\n-\n", "| config\n-\n",
		". comment\nconfig\n-\n",   /* a comment above the top-level node */
		"Config\n-\n", "1config\n-\n", "_c\n-\n", "\xc3\xa4\n-\n",   /* types */
		"config:\n-\n", "config\tx\n-\n", "co.nfig\n-\n",
		"config\n+ A\n-\n", "config\n+\n-\n", "config\n+ \n-\n", "config\n+  a\n-\n",
		"config\n+a\n-\n", "config\n+ a:\n-\n",
		"config\n  verbose\n-\n",   /* attributes */
		"config\n  verbose:yes\n-\n", "config\n  Verbose: yes\n-\n",
		"config\n  a: x\ty\n-\n", "config\n  a: x\x01y\n-\n", "config\n  a: \x7f\n-\n",
		"config\n  a: x\ry\n-\n", "config\n\ta: 1\n-\n", "config\n  a b: 1\n-\n",
		"config\n  -\n-\n", "config\n - \n", "config\n-x\n", "config\n--\n",
		"config | verbose\n-\n",
		"config\nx dis\n  bad\n-\n",   /* a disabled node is validated too */
		"config\n.\n-\n", "config\n:\n-\n", "config\n.x\n-\n",  /* prefixes need a space */
		std::string("config\n\0-\n", 10), std::string("conf\0ig\n-\n", 10),
		"config\n+ a\n  +\n-\n",
		"config\n+ a name\x01\n-\n",
	};
	for (std::string const &doc : cases) {
		Hid_node const node(bytes(doc));
		EXPECT_FALSE(node.valid()) << "'" << doc << "'";
		// The two classes report a bad document differently: 'Hid_node' has the type "invalid" and
		// 'Node' the type "empty". Code that tells them apart by type must know which of the two
		// it holds.
		EXPECT_STREQ("invalid", node.type().string()) << "'" << doc << "'";
		EXPECT_EQ(0u, node.num_sub_nodes());
		EXPECT_STREQ("empty", Node(bytes(doc)).type().string()) << "'" << doc << "'";
	}

	// The length of 10 does not match the null pointer on purpose: the pointer has to be checked
	// before any byte is read.
	Hid_node const null(Const_byte_range_ptr(nullptr, 10));
	EXPECT_FALSE(null.valid());
}


TEST(Hid_node, attribute_values)
{
	std::string const doc = "c | n: 42 | h: 0x1f | p: 12abc | b: yes | ny: yesterday\n"
	                        "  e: | d: -2.5 | s: some text | neg: -7\n-\n";
	Hid_node const node(bytes(doc));
	ASSERT_TRUE(node.valid());

	/* a value must convert as a whole, else the default is the result */
	EXPECT_EQ(42u,   node.attribute_value("n", 0u));
	EXPECT_EQ(31u,   node.attribute_value("h", 0u));
	// "12abc" starts with a number but is not one as a whole, so the default of 7 is returned
	// instead of 12. In the same way "yesterday" below must not pass for "yes".
	EXPECT_EQ(7u,    node.attribute_value("p", 7u));
	EXPECT_EQ(7u,    node.attribute_value("e", 7u));
	EXPECT_EQ(7u,    node.attribute_value("missing", 7u));
	EXPECT_EQ(true,  node.attribute_value("b", false));
	EXPECT_EQ(false, node.attribute_value("ny", false));
	EXPECT_EQ(-2.5,  node.attribute_value("d", 0.0));
	EXPECT_EQ(-7,    node.attribute_value("neg", 0));

	/* strings as written, cut, and empty when empty */
	EXPECT_STREQ("some text", node.attribute_value("s", String<32>()).string());
	// A String<4> has room for three characters and the terminating zero.
	EXPECT_STREQ("som",       node.attribute_value("s", String<4>()).string());
	// For a string, an empty value is a value and replaces the default, whereas the number read
	// from the same attribute above falls back to its default. Only a missing attribute gives the
	// default string.
	EXPECT_STREQ("",          node.attribute_value("e", String<8>("dflt")).string());
	EXPECT_STREQ("dflt",      node.attribute_value("x", String<8>("dflt")).string());

	EXPECT_TRUE(node.has_attribute("e"));
	EXPECT_FALSE(node.has_attribute("x"));
	EXPECT_FALSE(node.has_attribute("n "));

	/* the name after the type is the attribute "name" */
	Hid_node const named(bytes("start app | name: other\n-\n"));
	// The node now has two attributes called "name", "app" from after the type and "other" from
	// the segment. The lookup returns the first.
	EXPECT_STREQ("app", named.attribute_value("name", String<8>()).string());
}


TEST(Hid_node, sub_node_access)
{
	std::string const doc = "c\n+ a 1\n+ b\n  + inner\n+ a 2\nx a 3\n-\n";
	Hid_node const node(bytes(doc));
	// The document has four nodes at column 0, but the one disabled by 'x' is not counted, and
	// 'inner' belongs to 'b'.
	EXPECT_EQ(3u, node.num_sub_nodes());

	auto name_of = [&] (Hid_node const &n) {
		return std::string(n.attribute_value("name", String<8>()).string()); };

	EXPECT_EQ("1", node.with_sub_node("a", name_of, [] { return std::string("-"); }));
	// The index starts at 0 and counts enabled nodes of any type: 0 is "a 1", 1 is 'b' and 2 is "a
	// 2". Index 3 would be the disabled node and takes the fallback.
	EXPECT_EQ("2", node.with_sub_node(2u, name_of, [] { return std::string("-"); }));
	EXPECT_EQ("-", node.with_sub_node(3u, name_of, [] { return std::string("-"); }));
	// A search by type looks at direct sub nodes only, so 'inner' is not found from the top.
	EXPECT_EQ("-", node.with_sub_node("inner", name_of, [] { return std::string("-"); }));
	EXPECT_EQ(1u, node.with_sub_node("b", [] (Hid_node const &b) { return b.num_sub_nodes(); },
	                                      [] { return 0u; }));

	/* a copy holds its own bytes */
	char buf[64];
	// The fallback reports a failure, as the checks in the first function would otherwise be
	// skipped unnoticed if 'b' were not found.
	node.with_sub_node("b", [&] (Hid_node const &b) {
		Hid_node const copy(b, Byte_range_ptr(buf, sizeof(buf)));
		EXPECT_TRUE(copy.valid());
		EXPECT_EQ("b [inner]", structure(copy));
		EXPECT_FALSE(copy.differs_from(b));

		// This node is given the same buffer as 'copy', so all checks on 'copy' have to come
		// before it. Two bytes cannot hold the node, and the result is invalid rather than cut.
		Hid_node const too_small(b, Byte_range_ptr(buf, 2));
		EXPECT_FALSE(too_small.valid());
	}, [] { ADD_FAILURE(); });
}


/*
 * The same document in XML and HID gives the same types, attributes and
 * sub nodes through 'Node'
 */
TEST(Node, xml_and_hid_read_the_same)
{
	struct { char const *xml; char const *hid; char const *structure; } const cases[] = {
		{ "<config/>", "config\n-\n", "config" },
		{ "<state n=\"1\" v=\"a b\"/>", "state | n: 1 | v: a b\n-\n", "state n=1 v=a b" },
		{ "<config><start name=\"a\" caps=\"100\"><route/></start><start name=\"b\"/></config>",
		  "config\n+ start a | caps: 100\n  + route\n+ start b\n-\n",
		  "config [start name=a caps=100 [route], start name=b]" },
		{ "<config><start caps=\"1\" name=\"a\"/></config>",
		  "config\n+ start | caps: 1 | name: a\n-\n", "config [start caps=1 name=a]" },
		{ "<t>line one\nline two</t>", "t\n: line one\n: line two\n-\n", "t {line one|line two}" },
		{ "<installation arch=\"arm_v8a\"><archive path=\"u/pkg/x/1\" source=\"no\"/></installation>",
		  "installation | arch: arm_v8a\n+ archive | path: u/pkg/x/1 | source: no\n-\n",
		  "installation arch=arm_v8a [archive path=u/pkg/x/1 source=no]" },
	};
	for (auto const &c : cases) {
		Node const xml(bytes(c.xml)), hid(bytes(c.hid));
		EXPECT_EQ(c.structure, structure(xml)) << c.xml;
		EXPECT_EQ(c.structure, structure(hid)) << c.hid;
		EXPECT_EQ(xml.num_sub_nodes(), hid.num_sub_nodes());
		// Nodes of different syntax count as different even when their structure is equal. A
		// comparison with differs_from() therefore reports a change when a document merely
		// switches from XML to HID.
		EXPECT_TRUE(xml.differs_from(hid));
	}
}


TEST(Node, access_in_either_syntax)
{
	// Both documents describe the same tree, and each check below must hold for either. The
	// strings live until the loop ends, which the nodes pointing into them need.
	for (std::string const &doc : { std::string("<c n=\"5\"><a k=\"1\"/><b/><a k=\"2\"/></c>"),
	                               std::string("c | n: 5\n+ a | k: 1\n+ b\n+ a | k: 2\n-\n") }) {
		Node const node(bytes(doc));
		SCOPED_TRACE(doc);

		EXPECT_TRUE(node.has_type("c"));
		EXPECT_EQ(5u, node.attribute_value("n", 0u));
		EXPECT_TRUE(node.has_attribute("n"));
		// Only the sub nodes have a "k"; the lookup does not descend to them.
		EXPECT_FALSE(node.has_attribute("k"));
		EXPECT_EQ(3u, node.num_sub_nodes());
		EXPECT_TRUE(node.has_sub_node("b"));
		EXPECT_FALSE(node.has_sub_node("d"));

		std::vector<unsigned> ks;
		node.for_each_sub_node("a", [&] (Node const &a) { ks.push_back(a.attribute_value("k", 0u)); });
		EXPECT_EQ((std::vector<unsigned> { 1, 2 }), ks);

		EXPECT_EQ(1u, node.with_sub_node("a", [] (Node const &a) { return a.attribute_value("k", 0u); },
		                                      [] { return 0u; }));
		// The index counts sub nodes of all types, so 2 is the second 'a' after 'b' at 1. The
		// search by type above stops at the first match instead.
		EXPECT_EQ(2u, node.with_sub_node(2u, [] (Node const &a) { return a.attribute_value("k", 0u); },
		                                     [] { return 0u; }));
		EXPECT_EQ(9u, node.with_sub_node("d", [] (Node const &) { return 0u; }, [] { return 9u; }));

		unsigned calls = 0;
		node.with_optional_sub_node("b", [&] (Node const &) { calls++; });
		node.with_optional_sub_node("d", [&] (Node const &) { calls++; });
		EXPECT_EQ(1u, calls);

		/* a copy into a buffer of its own */
		std::vector<char> buf(node.num_bytes());
		// A buffer of exactly num_bytes() is enough for a copy in both syntaxes.
		Node const copy(node, Byte_range_ptr(buf.data(), buf.size()));
		EXPECT_EQ(structure(node), structure(copy));
		EXPECT_FALSE(copy.differs_from(node));
		char small[4];
		// A copy that does not fit in the four bytes becomes the empty node; the caller gets
		// neither an exception nor a part of the document.
		EXPECT_STREQ("empty", Node(node, Byte_range_ptr(small, sizeof(small))).type().string());
	}

	Node const empty;
	EXPECT_STREQ("empty", empty.type().string());
	EXPECT_EQ(0u, empty.num_sub_nodes());
	EXPECT_EQ(3u, empty.attribute_value("x", 3u));
	// The temporary string lives until the end of the full expression, so the type is read within
	// the same expression. The syntax is recognised from the content: XML here, HID in the next
	// line.
	EXPECT_STREQ("e", Node(String<16>("<e/>")).type().string());
	EXPECT_STREQ("e", Node(String<16>("e\n-\n")).type().string());
}


TEST(Node, quoted_content_in_either_syntax)
{
	for (std::string const &doc : { std::string("<t>a &amp; b\nc</t>"),
	                               std::string("t\n: a & b\n: c\n-\n") }) {
		Node const node(bytes(doc));
		// XML content has its "&amp;" decoded, while HID content is taken as written. Lines are
		// joined by a line end with none after the last, so both give the same text.
		EXPECT_EQ("a & b\nc", std::string(String<32>(Node::Quoted_content { node }).string()))
			<< doc;
	}
}


TEST(Hid_generator, layout)
{
	// A first attribute called "name" follows the type without its tag. Direct sub nodes of the
	// top-level node start at column 0, and each further level is indented by two more spaces,
	// quoted lines included. The line end that closes the quoted text adds no empty third line.
	EXPECT_EQ("top n1 | version: 1 | flag: true | count: -3\n"
	          "+ child | k: v\n"
	          "  + leaf | x: 1\n"
	          "    : quoted\n"
	          "    : lines\n"
	          "+ other | name: two words\n"
	          "-\n",
	          hid_generated([] (Hid_generator &g) {
		g.attribute("name", "n1");
		g.attribute("version", 1u);
		g.attribute("flag", true);
		g.attribute("count", -3);
		g.node("child", [&] {
			g.attribute("k", "v");
			g.node("leaf", [&] {
				g.attribute("x", 1);
				g.append_quoted("quoted\nlines\n");
			});
		});
		g.node("other", [&] { g.attribute("name", "two words"); });
	}));

	/* attributes after sub nodes go onto the node's line */
	EXPECT_EQ("top | a: 1 | late: 2\n+ sub\n-\n", hid_generated([] (Hid_generator &g) {
		g.attribute("a", 1);
		g.node("sub");
		// The line of 'sub' is already in the buffer at this point, so the attribute has to be
		// inserted before it rather than appended.
		g.attribute("late", 2);
	}));

	/* a name that is not the first attribute is an attribute line */
	EXPECT_EQ("top | a: 1 | name: n\n-\n", hid_generated([] (Hid_generator &g) {
		g.attribute("a", 1);
		g.attribute("name", "n");
	}));
}


TEST(Hid_generator, values_are_copied_as_they_are)
{
	/* as on Genode: the writer checks nothing, a '|' breaks the document */
	std::string const doc = hid_generated([] (Hid_generator &g) {
		g.attribute("q", "say \"hi\"");
		g.attribute("bar", "a | evil: 1");
	});
	EXPECT_EQ("top | q: say \"hi\" | bar: a | evil: 1\n-\n", doc);
	EXPECT_EQ("top q=say \"hi\" bar=a evil=1", hid_structure(doc));
}


TEST(Hid_generator, buffer_exceeded)
{
	// The document takes 6 bytes and fits a buffer of exactly 6, so no room for a terminating zero
	// is needed. With 5 bytes the generator reports an error instead of a shortened document.
	std::string const doc = "top\n-\n";
	EXPECT_EQ(doc, hid_generated([] (Hid_generator &) { }, doc.size()));
	EXPECT_EQ("<exceeded>", hid_generated([] (Hid_generator &) { }, doc.size() - 1));

	/* an attribute inserted late must fit too */
	EXPECT_EQ("<exceeded>", hid_generated([] (Hid_generator &g) {
		g.node("a");
		// Before this call the finished document would take 10 bytes and fit the 20. The attribute
		// adds 19 more, so it is the insertion that exceeds the buffer.
		g.attribute("long", "valuevalue");
	}, 20));

	EXPECT_EQ("<exceeded>", hid_generated([] (Hid_generator &) { }, 0));

	/* a throwing sub node is taken out again */
	struct Failure { };
	EXPECT_EQ("top\n+ kept\n-\n", hid_generated([] (Hid_generator &g) {
		g.node("kept");
		// The exception passes through node() to the caller, and the text of "broken", including
		// its attribute, is dropped. The generator stays usable, as the end line is still written
		// after "kept".
		try { g.node("broken", [&] { g.attribute("x", 1); throw Failure(); }); }
		catch (Failure) { }
	}));
}


TEST(Hid_generator, copies_nodes_of_either_syntax)
{
	std::string const xml = "<c n=\"5\"><a k=\"1\"><b/></a><t>x\ny</t></c>";
	std::string const hid = "c | n: 5\n+ a | k: 1\n  + b\n+ t\n  : x\n  : y\n-\n";
	// The copied node becomes a sub node of "top", so everything below it moves in by one level:
	// 'a' from column 0 to 2 and 'b' from 2 to 4.
	std::string const expected = "top\n+ c | n: 5\n  + a | k: 1\n    + b\n  + t\n    : x\n    : y\n-\n";

	for (std::string const &doc : { xml, hid }) {
		Node const node(bytes(doc));
		EXPECT_EQ(expected, hid_generated([&] (Hid_generator &g) {
			// This copies the node itself, type included. The variant below merges it into "top"
			// instead, taking over its attributes and then its content, so 'c' does not appear
			// there and no column changes.
			EXPECT_TRUE(g.append_node(node, { 10 })); })) << doc;
		EXPECT_EQ("top | n: 5\n+ a | k: 1\n  + b\n+ t\n  : x\n  : y\n-\n",
		          hid_generated([&] (Hid_generator &g) {
			g.node_attributes(node);
			EXPECT_TRUE(g.append_node_content(node, { 10 })); })) << doc;
	}

	Hid_node const node(bytes(hid));
	// A 'Hid_node' can be appended directly, without a depth limit.
	EXPECT_EQ(expected, hid_generated([&] (Hid_generator &g) { g.append_node(node); }));

	Xml_node const x(xml.c_str());
	// Only attributes are taken over, so none of the sub nodes of 'x' appear in the output.
	EXPECT_EQ("top | n: 5\n-\n", hid_generated([&] (Hid_generator &g) { g.node_attributes(x); }));

	/* too deep */
	EXPECT_NE("<exceeded>", hid_generated([&] (Hid_generator &g) {
		// The nodes 'c', 'a' and 'b' are nested three deep, more than the limit of 2 admits. That
		// is reported by the return value and not as an exceeded buffer, so callers have to check
		// both.
		EXPECT_FALSE(g.append_node(Node(bytes(xml)), { 2 })); }));
}


TEST(Hid_generator, what_it_writes_reads_back)
{
	std::string const doc = hid_generated([] (Hid_generator &g) {
		g.attribute("name", "root");
		g.attribute("empty", "");
		g.node("a", [&] {
			g.attribute("v", "with spaces and \"quotes\" & <tags>");
			g.node("b", [&] { g.node("c", [&] { g.attribute("d", 4); }); });
			// The empty line in the middle must survive, and the '|' in quoted text must not start
			// a segment. Read back, this gives three lines: "one", an empty one and "two | three".
			g.node("q", [&] { g.append_quoted("one\n\ntwo | three"); });
		});
		g.node("x");
	});
	// An attribute with an empty value is still present after reading, shown as "empty=". Quotes,
	// '&' and '<' pass through HID without any escaping.
	EXPECT_EQ("top name=root empty= [a v=with spaces and \"quotes\" & <tags> "
	          "[b [c d=4], q {one||two | three}], x]", hid_structure(doc));
}


TEST(Generator, hid_or_xml_as_configured)
{
	// The same function serves both syntaxes, so any difference in the results comes from the
	// switch alone. The '<' in the quoted text shows it best: HID keeps it, XML writes "&lt;".
	auto const fn = [] (Generator &g) {
		g.attribute("n", 1);
		g.tabular_node("t", [&] { g.node("row", [&] { g.attribute("v", "x"); }); });
		g.node("q", [&] { g.append_quoted("a<b"); });
	};
	auto generated = [&] {
		char buf[256];
		return Generator::generate(Byte_range_ptr(buf, sizeof(buf)), "top", fn)
			.template convert<std::string>([&] (size_t n) { return std::string(buf, n); },
			                      [&] (Buffer_error) { return std::string("<exceeded>"); });
	};

	// The switch is global and outlives the test, so it is set before each use and not assumed to
	// have some value.
	Host::generate_xml(false);
	EXPECT_EQ("top | n: 1\n+ t\n  + row | v: x\n+ q\n  : a<b\n-\n", generated());

	Host::generate_xml(true);
	// The length reported for XML includes a terminating zero, which the HID output does not have.
	// It is added to the expected string as a character, since a zero inside the literal would be
	// lost.
	EXPECT_EQ(std::string("<top n=\"1\">\n\t<t>\n\t\t<row v=\"x\"/>\n\t</t>\n\t<q>a&lt;b</q>\n</top>\n") + '\0',
	          generated());
	// HID is switched on again, so that tests running later in the same process do not generate
	// XML.
	Host::generate_xml(false);

	char small[8];
	EXPECT_TRUE(Generator::generate(Byte_range_ptr(small, sizeof(small)), "top", fn)
	            == Buffer_error::EXCEEDED);
}
