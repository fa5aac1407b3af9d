/*
 * \brief  Deeply nested and large documents in both directions of the JSON layer
 *
 * json-c frees and prints values by recursion, so what comes from outside
 * nested deeper than the layer's limit is refused with its reason, however
 * deep it is. Within the limit, documents convert in time linear in their
 * size: the test's time limit ends a conversion that grows faster.
 */

/* Genode includes */
#include <os/reporter.h>
#include <host_test/env.h>

/* local includes */
#include <json/parser.h>
#include <json/tokenizer.h>

/* standard includes */
#include <deque>
#include <functional>
#include <string>

/* gtest includes */
#include <gtest/gtest.h>

using JSON::Object;
using JSON::MAX_DEPTH;
using JSON::MAX_XML_DEPTH;
using Lines = std::vector<std::string>;


/* test names from the cases' names */
template <typename CASE>
static std::string case_name(testing::TestParamInfo<CASE> const &info) { return info.param.name; }


static std::string repeated(std::string const &text, unsigned times)
{
	std::string result;
	result.reserve(text.size()*times);
	for (unsigned i = 0; i < times; i++)
		result += text;
	return result;
}


static std::string const TEXT_TOO_DEEP =
	"Error: JSON: text nested deeper than '" + std::to_string(MAX_DEPTH) + "' levels";

static std::string const VALUE_TOO_DEEP =
	"Error: JSON: value nested deeper than '" + std::to_string(MAX_DEPTH) + "' levels";

static std::string const XML_TOO_DEEP =
	"Error: JSON: XML nested deeper than '" + std::to_string(MAX_XML_DEPTH) + "' levels";


struct Layer : testing::Test
{
	Host_test::Env env { };

	/*
	 * Room for the documents of megabytes at once: grown by 4096 bytes an
	 * attempt, as a Genode reporter grows, each would take a thousand
	 * attempts (the growth has a test of its own)
	 */
	Genode::Expanding_reporter reporter { env, "config", "bridge", { 8*1024*1024 } };

	JSON::Tokenizer tokenizer { };

	/* value of the whole document 'text', nullopt if it is none */
	std::optional<Object> document(std::string const &text)
	{
		std::optional<Object> result { };
		tokenizer.with_document(text.c_str(), text.size(),
			[&] (Object const &value) { result.emplace(value); }, [&] { });
		return result;
	}

	Object parsed_xml(std::string const &text) {
		return JSON::Parser::parse(
			Genode::Node(Genode::Const_byte_range_ptr(text.c_str(), text.size()))); }

	/*
	 * Value that the XML parses to that 'xml()' reported for 'value', with
	 * the type of 'value' in place of the reporter's
	 */
	Object round_trip(Object const &value)
	{
		value.xml(reporter);
		Object back = parsed_xml(env.report("bridge").value());
		back.set("@type", value.member("@type"));
		return back;
	}
};


/**
 * Document of a shape at any depth
 */
struct Shape
{
	char const *name;

	/* text that nests 'depth' levels deep */
	std::function<std::string(unsigned depth)> text;
};

/*
 * JSON text nested as deep as the limit, one level deeper, and far deeper
 */

static Shape const text_shapes[] = {
	{ "arrays", [] (unsigned d) { return repeated("[", d) + repeated("]", d); } },
	{ "objects", [] (unsigned d) {
		return repeated("{\"a\": ", d - 1) + "{}" + repeated("}", d - 1); } },
	{ "arrays_and_objects", [] (unsigned d) {
		std::string open, close;
		for (unsigned i = 0; i + 1 < d; i++) {
			open  += i % 2 ? "{\"k\": " : "[1, ";
			close += i % 2 ? "}" : "]";
		}
		return open + "2" + std::string(close.rbegin(), close.rend()); } },
	{ "xml_form", [] (unsigned d) {
		/* each node takes two levels, and so does the leaf with its members */
		unsigned const wraps = d/2 - 1;
		return repeated("{\"@type\": \"n\", \"@content\": [", wraps)
		     + (d % 2 ? "{\"@type\": \"n\", \"@content\": [[]]}"
		              : "{\"@type\": \"n\", \"@content\": []}")
		     + repeated("]}", wraps); } },
};

unsigned const deep[] = { MAX_DEPTH + 1, 10000, 100000 };

struct Deep_text : Layer, testing::WithParamInterface<Shape> { };

TEST_P(Deep_text, document_as_deep_as_the_limit_is_taken_and_prints_back)
{
	std::string const text = GetParam().text(MAX_DEPTH);

	std::optional<Object> const value = document(text);
	ASSERT_TRUE(value.has_value());

	std::optional<Object> const printed_back = document(value->text());
	ASSERT_TRUE(printed_back.has_value());
	EXPECT_TRUE(printed_back->equals(*value));

	EXPECT_TRUE(tokenizer.parse(text.c_str(), text.size() + 1).equals(*value));
	EXPECT_EQ(env.log(), Lines { });
}

TEST_P(Deep_text, deeper_document_is_refused_with_its_reason)
{
	for (unsigned depth : deep) {
		std::string const text = GetParam().text(depth);
		env.clear_log();

		bool seen = false;
		EXPECT_THROW(tokenizer.with_document(text.c_str(), text.size(),
		                                     [&] (Object const &) { seen = true; },
		                                     [&] { seen = true; }), JSON::Exception) << depth;
		EXPECT_FALSE(seen) << depth;
		EXPECT_EQ(env.log(), Lines { TEXT_TOO_DEEP }) << depth;
	}
}

TEST_P(Deep_text, deeper_piece_is_refused_with_its_reason)
{
	for (unsigned depth : deep) {
		std::string const text = GetParam().text(depth);
		env.clear_log();

		EXPECT_THROW(tokenizer.parse(text.c_str(), text.size() + 1), JSON::Exception) << depth;
		ASSERT_EQ(env.log().size(), 2u) << depth;
		EXPECT_EQ(env.log()[0], TEXT_TOO_DEEP) << depth;
		EXPECT_EQ(env.log()[1], "Error: JSON: failed to parse '" + text + "'") << depth;

		/* and leaves nothing behind */
		EXPECT_STREQ(tokenizer.parse("[1]", 3).text(), "[ 1 ]");
	}
}

INSTANTIATE_TEST_SUITE_P(Shapes, Deep_text, testing::ValuesIn(text_shapes), case_name<Shape>);


TEST_F(Layer, text_in_pieces_is_refused_where_it_gets_too_deep)
{
	std::string const first  = repeated("[", MAX_DEPTH - 4);
	std::string const second = repeated("[", 8);

	EXPECT_THROW(tokenizer.parse(first.c_str(), first.size()), JSON::Exception);
	EXPECT_THROW(tokenizer.parse(second.c_str(), second.size()), JSON::Exception);
	EXPECT_EQ(env.log(), (Lines { "Error: JSON: failed to parse '" + first + "'",
	                              TEXT_TOO_DEEP,
	                              "Error: JSON: failed to parse '" + second + "'" }));

	/* the levels of the refused text are gone: these close nothing */
	EXPECT_THROW(tokenizer.parse("]]", 2), JSON::Exception);
	EXPECT_STREQ(tokenizer.parse("[2]", 3).text(), "[ 2 ]");
}


/*
 * XML nested as deep as its JSON form may be, one level deeper, and far deeper
 */

static Shape const xml_shapes[] = {
	{ "nodes", [] (unsigned d) { return repeated("<n>", d) + repeated("</n>", d); } },
	{ "empty_leaf", [] (unsigned d) {
		return repeated("<n>", d - 1) + "<leaf/>" + repeated("</n>", d - 1); } },
	{ "attributes_and_comments", [] (unsigned d) {
		return repeated("<n a=\"1&amp;2\"><!-- <x/> -->", d) + "leaf &lt;"
		     + repeated(" </n>", d); } },
	{ "behind_siblings", [] (unsigned d) {
		return "<root>" + repeated("<s x=\"y\"/>", 1000) + repeated("<n>", d - 1)
		     + repeated("</n>", d - 1) + "</root>"; } },
	{ "unended_comment", [] (unsigned d) {
		return repeated("<n><!-- ", d) + repeated("</n>", d); } },
};

unsigned const deep_xml[] = { MAX_XML_DEPTH + 1, 10000, 200000 };

struct Deep_xml : Layer, testing::WithParamInterface<Shape> { };

TEST_P(Deep_xml, document_as_deep_as_the_limit_converts_both_ways)
{
	Object const value = parsed_xml(GetParam().text(MAX_XML_DEPTH));

	EXPECT_TRUE(round_trip(value).equals(value));
	EXPECT_EQ(env.log(), Lines { });
}

TEST_P(Deep_xml, deeper_document_is_refused_with_its_reason)
{
	for (unsigned depth : deep_xml) {
		std::string const xml = GetParam().text(depth);
		env.clear_log();

		EXPECT_THROW(parsed_xml(xml), JSON::Exception) << depth;
		EXPECT_EQ(env.log(), Lines { XML_TOO_DEEP }) << depth;
	}
}

INSTANTIATE_TEST_SUITE_P(Shapes, Deep_xml, testing::ValuesIn(xml_shapes), case_name<Shape>);


/*
 * Values made through the handle's operations, nested deeper than the limit
 */

/**
 * Value nested level by level around an innermost one
 *
 * It keeps a handle on every level and releases them from the outermost on,
 * so that json-c, which frees a value by recursion over its levels, frees
 * one level at a time even when the test's value is far too deep.
 */
struct Nested
{
	std::deque<Object> levels { };  /* the outermost first */

	~Nested() { while (!levels.empty()) levels.pop_front(); }

	Object const &outermost() const { return levels.front(); }

	Nested &around(Object const &innermost)
	{
		levels.push_front(innermost);
		return *this;
	}

	Nested &in_array()
	{
		Object array = Object::new_array();
		array.append(levels.front());
		return around(array);
	}

	Nested &in_member(char const *key, Object object)
	{
		object.set(key, levels.front());
		return around(object);
	}

	Nested &in_node() { return in_array().in_member("@content", node()); }

	static Object node()
	{
		Object node { };
		node.set("@type", Object::new_string("n"));
		return node;
	}
};

struct Value_shape
{
	char const *name;

	/* make 'value' nest 'depth' levels deep (a value in the XML form at least as deep) */
	std::function<void(Nested &value, unsigned depth)> build;
};

static Value_shape const value_shapes[] = {
	{ "nodes", [] (Nested &v, unsigned d) {
		/* each node takes two levels, so the form of an odd depth is one deeper */
		v.around(Object::new_array()).in_member("@content", Nested::node());
		for (unsigned i = 0; i < (d - 1)/2; i++)
			v.in_node(); } },
	{ "arrays_in_an_attribute", [] (Nested &v, unsigned d) {
		v.around(Object::new_array());
		for (unsigned i = 2; i < d; i++)
			v.in_array();
		v.in_member("k", Nested::node()); } },
	{ "arrays_in_the_content", [] (Nested &v, unsigned d) {
		v.around(Object::new_array());
		for (unsigned i = 2; i < d; i++)
			v.in_array();
		v.in_member("@content", Nested::node()); } },
	{ "objects_as_text", [] (Nested &v, unsigned d) {
		v.around(Object());
		for (unsigned i = 2; i < d; i++)
			v.in_member("k", Object());
		v.in_member("@text", Nested::node()); } },
};

struct Deep_value : Layer, testing::WithParamInterface<Value_shape> { };

TEST_P(Deep_value, deeper_value_is_refused_with_its_reason)
{
	for (unsigned depth : deep) {
		Nested value { };
		GetParam().build(value, depth);
		env.clear_log();

		EXPECT_THROW(value.outermost().xml(reporter), JSON::Exception) << depth;
		EXPECT_EQ(env.log(), Lines { VALUE_TOO_DEEP }) << depth;
		EXPECT_FALSE(env.report("bridge").has_value()) << depth;
	}
}

INSTANTIATE_TEST_SUITE_P(Shapes, Deep_value, testing::ValuesIn(value_shapes),
                         case_name<Value_shape>);


TEST_F(Layer, value_as_deep_as_the_limit_is_written)
{
	Nested value { };
	value_shapes[0].build(value, MAX_DEPTH);

	EXPECT_TRUE(round_trip(value.outermost()).equals(value.outermost()));
	EXPECT_EQ(env.log(), Lines { });
}


/*
 * Large documents within the limit
 */

struct Large_rom
{
	char const *name;

	std::function<std::string()> xml;

	/* what the JSON form must show of it */
	std::function<void(Object const &)> check;
};

static std::string numbered(char const *prefix, unsigned i, char const *suffix) {
	return prefix + std::to_string(i) + suffix; }

static Large_rom const large_roms[] = {
	{ "many_sub_nodes", [] {
		std::string xml = "<state>";
		for (unsigned i = 0; i < 60000; i++)
			xml += numbered("<child name=\"child ", i, " &amp; co\" state=\"running\"/>");
		return xml + "</state>"; },
	  [] (Object const &v) {
		ASSERT_EQ(v.array("@content").length(), 60000u);
		EXPECT_EQ(v.array("@content").at(59999).string<32>("name"),
		          "child 59999 &amp; co"); } },

	{ "many_lines_of_text", [] {
		std::string xml = "<log>";
		for (unsigned i = 0; i < 60000; i++)
			xml += numbered("line ", i, " &lt;ok&gt;\n");
		return xml + "end</log>"; },
	  [] (Object const &v) {
		std::string text = "\"";
		for (unsigned i = 0; i < 60000; i++)
			text += numbered("line ", i, " <ok>\\n");
		EXPECT_EQ(std::string(v.member("@text").text()), text + "end\""); } },

	{ "one_long_text", [] {
		return "<blob>" + repeated("0123456789abcdef&amp;", 200000) + "<!-- unended</blob>"; },
	  [] (Object const &v) {
		EXPECT_EQ(std::string(v.member("@text").text()),
		          "\"" + repeated("0123456789abcdef&", 200000) + "<!-- unended\""); } },

	{ "many_attributes", [] {
		std::string xml = "<config";
		for (unsigned i = 0; i < 40000; i++)
			xml += numbered(" attribute_", i, "=\"value 'x'\"");
		return xml + "/>"; },
	  [] (Object const &v) {
		EXPECT_EQ(v.string<16>("attribute_0"), "value 'x'");
		EXPECT_EQ(v.string<16>("attribute_39999"), "value 'x'"); } },

	{ "deep_subtrees", [] {
		std::string xml = "<devices>";
		for (unsigned i = 0; i < 3000; i++)
			xml += repeated("<n k=\"v\">", MAX_XML_DEPTH - 1) + numbered("", i, "")
			     + repeated("</n>", MAX_XML_DEPTH - 1);
		return xml + "</devices>"; },
	  [] (Object const &v) {
		ASSERT_EQ(v.array("@content").length(), 3000u);
		Object node = v.array("@content").at(2999);
		for (unsigned level = 2; level < MAX_XML_DEPTH; level++)
			node = node.array("@content").at(0);
		EXPECT_EQ(node.string<8>("@text"), "2999"); } },
};

struct Large : Layer, testing::WithParamInterface<Large_rom> { };

TEST_P(Large, rom_of_megabytes_converts_in_both_directions)
{
	std::string const xml = GetParam().xml();
	ASSERT_GT(xml.size(), 1000000u);

	Object const value = parsed_xml(xml);
	GetParam().check(value);

	EXPECT_TRUE(round_trip(value).equals(value));
	EXPECT_EQ(env.log(), Lines { });
}

INSTANTIATE_TEST_SUITE_P(Shapes, Large, testing::ValuesIn(large_roms), case_name<Large_rom>);


TEST_F(Layer, desired_document_of_32_kilobytes_converts_in_both_directions)
{
	std::string text = R"({"@type": "config", "@content": [)";
	for (unsigned i = 0; i < 150; i++)
		text += numbered(R"({"@type": "start", "name": "app_)", i, R"(", "caps": 200,
		                  "@content": [{"@type": "route", "@content": [
		                  {"@type": "service", "name": "ROM", "@content": [
		                  {"@type": "parent", "@content": []}]}]}]},)");
	text += R"({"@type": "end"}]})";
	ASSERT_GT(text.size(), 32768u);

	std::optional<Object> const value = document(text);
	ASSERT_TRUE(value.has_value());

	Object const back = round_trip(*value);
	EXPECT_EQ(back.array("@content").length(), 151u);
	EXPECT_EQ(back.array("@content").at(149).string<8>("caps"), "200");
	EXPECT_EQ(env.log(), Lines { });
}
