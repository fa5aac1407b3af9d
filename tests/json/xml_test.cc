/*
 * \brief  JSON form of XML nodes and its XML: mapping, round trip, refusals
 */

/* Genode includes */
#include <os/reporter.h>
#include <host_test/env.h>

/* local includes */
#include <json/parser.h>
#include <json/tokenizer.h>
#include <tests/readable_name.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <string>

using JSON::Object;


// Checks the mapping between JSON values and Genode nodes in both directions. Values are parsed
// from JSON text and written through a reporter into a host environment, from which the tests read
// back the report and the log. The round trip feeds that XML to the node parser and compares the
// result with the starting value, while the parse cases begin with an XML or HID document instead.
// Refusal cases expect an exception, no report and a message in the log. The environment keeps its
// reports and log for the length of a test, so a test that provokes several messages clears the
// log in between.
static Object json(std::string const &text)
{
	/* with the terminator, so that json-c sees where a bare literal ends */
	JSON::Tokenizer tokenizer { };
	return tokenizer.parse(text.c_str(), text.size() + 1);
}


// The node is built over the bytes of 'text' without its terminator, so the length alone bounds
// the document. This differs from 'json', which hands the terminator over as well.
static Object parsed_xml(std::string const &text)
{
	return JSON::Parser::parse(
		Genode::Node(Genode::Const_byte_range_ptr(text.c_str(), text.size())));
}


/* 'value' as a reporter of the type "config" writes it */
static Object reported(Object const &value)
{
	// Going through the text builds a separate tree, so the change of '@type' below cannot reach
	// 'value', which the caller still holds.
	Object copy = json(value.text());
	// The root element takes its name from the reporter, so a value of type "management" comes
	// back as "config". Without this step the comparison would fail for each root of another type.
	copy.set("@type", Object::new_string("config"));
	return copy;
}


// Common ground of the fixtures below. The order of the members matters: 'reporter' is constructed
// from 'env', so 'env' has to be declared first.
struct Bridge : testing::Test
{
	Host_test::Env env { };

	// The first string becomes the root element of the report, the second is the label under which
	// 'env.report' finds it. The two must not be swapped.
	Genode::Expanding_reporter reporter { env, "config", "bridge" };

	/* XML that 'xml()' reported for 'value', nullopt if nothing was reported */
	std::optional<std::string> xml_of(Object const &value)
	{
		// A refused value leaves by exception here, so the lookup below is not reached. Tests of
		// refusals therefore call 'xml' themselves and ask the environment afterwards.
		value.xml(reporter);
		return env.report("bridge");
	}
};


/*
 * Values in the JSON form come back equal from their XML
 */

struct Round_trip : Bridge, testing::WithParamInterface<char const *> { };

// Passes if writing and parsing cancel each other out, apart from the type of the root, which
// 'reported' adjusts on the expected side.
TEST_P(Round_trip, gives_back_an_equal_value)
{
	Object const value = json(GetParam());

	std::optional<std::string> const xml = xml_of(value);
	// Ends the test here if nothing was reported, as the optional is dereferenced below.
	ASSERT_TRUE(xml.has_value());

	Object const back = parsed_xml(*xml);
	EXPECT_TRUE(back.equals(reported(value))) << "XML:  " << *xml << "\nback: " << back.text();
}

// Attribute values and '@text' take different ways through XML. The value "R&D &amp; more" is
// written raw and read raw, so it must not be decoded, whereas '@text' is encoded on writing and
// decoded on parsing, which is why "<b/>" in a text does not turn into a sub node. The long names
// have 63 characters (26 + 26 + 11), the longest that pass; the refusals below use 64. A line
// break is accepted in '@text' but not in an attribute.
INSTANTIATE_TEST_SUITE_P(Forms, Round_trip, testing::Values(
	R"({"@type": "config", "@content": []})",

	/* the report's node has the reporter's type */
	R"({"@type": "management", "@content": []})",
	R"({"@type": "config", "verbose": "yes", "@content": [
		{"@type": "domain", "name": "uplink", "interface": "10.0.2.15/24", "@content": [
			{"@type": "tcp-forward", "port": "80", "domain": "server", "@content": []},
			{"@type": "nat", "domain": "default", "tcp-ports": "1000", "@content": []}]},
		{"@type": "domain", "name": "default", "@content": []}]})",

	/* attribute values are written as they are */
	R"({"@type": "a", "amp": "R&D &amp; more", "lt": "<b/> & </a>", "apos": "it's",
	    "@content": []})",
	R"({"@type": "a", "@text": "1 < 2 && 3 > 2, \"quoted\" 'too'", "@content": []})",
	R"({"@type": "a", "@text": "<!-- not a comment --> <b/> ]]>", "@content": []})",
	R"({"@type": "a", "name": "Grüße, 日本, ñ", "@text": "€ 100", "@content": []})",
	R"({"@type": "a", "empty": "", "@text": "one\ntwo\tthree", "@content": []})",
	R"({"@type": "_x:y-z.1", "a.b": "1", "c:d": "2", "@content": []})",
	R"({"@type": "a", "@content": [
		{"@type": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk",
		 "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk": "63",
		 "@content": []}]})",
	R"({"@type": "l1", "@content": [{"@type": "l2", "@content": [{"@type": "l3", "@content": [
		{"@type": "l4", "k": "&<>'", "@content": [{"@type": "l5", "@content": []}]}]}]}]})"
),
	[] (auto const &info) { return readable_name(info.index, info.param); });


// The report has to outgrow its first buffer without losing or repeating a part. An entry takes 29
// to 31 bytes, such as a tab, '<entry name="entry & <0>"/>' and a line break, so 300 of them give
// about 9200 bytes, above the 8192 checked below.
TEST_F(Bridge, round_trip_of_a_document_larger_than_the_first_buffer)
{
	Object value = json(R"({"@type": "config", "@content": []})");
	Object content = Object::new_array();
	for (int i = 0; i < 300; i++) {
		Object node = json(R"({"@type": "entry", "@content": []})");
		// The '&' and '<' stay raw in the attribute, so each entry also checks that growing the
		// buffer does not change how values are written.
		node.set("name", Object::new_string(("entry & <" + std::to_string(i) + ">").c_str()));
		content.append(node);
	}
	value.set("@content", content);

	std::optional<std::string> const xml = xml_of(value);
	ASSERT_TRUE(xml.has_value());
	EXPECT_GT(xml->size(), 8192u);
	// The root is of type "config" already, so the value can be compared directly, without
	// 'reported'.
	EXPECT_TRUE(parsed_xml(*xml).equals(value));
}


/*
 * What 'parse' makes of a document, in XML or HID
 */

struct Parse_case { char const *document; char const *json; };

// The first member is the input as XML or HID, the second the JSON text of the expected value. The
// reporter of the fixture stays unused here.
struct Parse : Bridge, testing::WithParamInterface<Parse_case> { };

TEST_P(Parse, gives_the_json_form)
{
	Object const result = parsed_xml(GetParam().document);
	EXPECT_TRUE(result.equals(json(GetParam().json)))
		<< GetParam().document << " gave " << result.text();
}

// '@content' is present even for a node without sub nodes, while '@text' is left out if there is
// no text, as for a node that holds white space alone. Of two attributes with the same name the
// first counts. In HID, the word after the type becomes the 'name' attribute, a node marked with
// 'x' is dropped, and one space after the ':' of a text line belongs to the syntax: ':   two' with
// three spaces yields a text with two.
INSTANTIATE_TEST_SUITE_P(Nodes, Parse, testing::Values(
	Parse_case { "<empty/>", R"({"@type": "empty", "@content": []})" },
	Parse_case { "<a></a>",  R"({"@type": "a", "@content": []})" },
	Parse_case { R"(<a x="1" y="two"/>)",
	             R"({"@type": "a", "x": "1", "y": "two", "@content": []})" },
	Parse_case { R"(<a x="first" x="second"/>)",
	             R"({"@type": "a", "x": "first", "@content": []})" },

	/* as Genode reads them, attribute values are what stands between the quotes */
	Parse_case { R"(<a v="&lt;&amp;&gt;&quot;&apos;"/>)",
	             R"({"@type": "a", "v": "&lt;&amp;&gt;&quot;&apos;", "@content": []})" },
	Parse_case { R"(<a v="&unknown; &amp"/>)",
	             R"({"@type": "a", "v": "&unknown; &amp", "@content": []})" },
	Parse_case { "<a>\n\t<b/>\n\t<c k=\"v\"/>\n</a>",
	             R"({"@type": "a", "@content": [{"@type": "b", "@content": []},
	                                             {"@type": "c", "k": "v", "@content": []}]})" },

	/* the quoted content of a node, its entities decoded */
	Parse_case { "<a>  hello &amp; bye  </a>",
	             R"({"@type": "a", "@text": "hello & bye", "@content": []})" },
	Parse_case { "<a>one <!-- <b/> gone --> two</a>",
	             R"({"@type": "a", "@text": "one <!-- <b/> gone --> two", "@content": []})" },
	Parse_case { "<a> \n\t </a>", R"({"@type": "a", "@content": []})" },

	/* a decoded NUL ends the text, as it ends every string of the form (found by fuzzing) */
	Parse_case { "<a>x&#x00;\n\x1b<b</a>", R"({"@type": "a", "@text": "x", "@content": []})" },
	Parse_case { "<a>&#x00;y</a>", R"({"@type": "a", "@content": []})" },

	/* a node with sub nodes has no text, as for Genode's readers */
	Parse_case { "<a>before<b>inner</b>after</a>",
	             R"({"@type": "a", "@content": [{"@type": "b", "@text": "inner",
	                                             "@content": []}]})" },
	Parse_case { "<a>one <!-- two <b/> three</a>",
	             R"({"@type": "a", "@content": [{"@type": "b", "@content": []}]})" },
	Parse_case { "<a><b>x <!-- y</b><c>z <!-- w</c></a>",
	             R"({"@type": "a", "@content": [
	                 {"@type": "b", "@text": "x <!-- y", "@content": []},
	                 {"@type": "c", "@text": "z <!-- w", "@content": []}]})" },

	/* content that starts with markup is no text */
	Parse_case { "<a><!-- one --> x <!-- two</a>", R"({"@type": "a", "@content": []})" },
	Parse_case { "<a>x<!-->y</a>",
	             R"({"@type": "a", "@text": "x<!-->y", "@content": []})" },

	/* HID gives the same form as XML */
	Parse_case { "a\n  x: 1\n  y: two\n-\n",
	             R"({"@type": "a", "x": "1", "y": "two", "@content": []})" },
	Parse_case { "a | x: 1 | y: two\n-\n",
	             R"({"@type": "a", "x": "1", "y": "two", "@content": []})" },
	Parse_case { "a\n  + b\n  + c\n    k: v\n-\n",
	             R"({"@type": "a", "@content": [{"@type": "b", "@content": []},
	                                             {"@type": "c", "k": "v", "@content": []}]})" },
	Parse_case { "state\n  + child nic\n    binary: nic_drv\n  x child off\n-\n",
	             R"({"@type": "state", "@content": [
	                 {"@type": "child", "name": "nic", "binary": "nic_drv", "@content": []}]})" },
	Parse_case { "a\n  v: <&>\"' &amp;\n-\n",
	             R"({"@type": "a", "v": "<&>\"' &amp;", "@content": []})" },
	Parse_case { "a\n  : hello & bye\n  :   two | three\n-\n",
	             R"({"@type": "a", "@text": "hello & bye\n  two | three", "@content": []})" },
	Parse_case { "a\n  . a comment\n-\n", R"({"@type": "a", "@content": []})" }
),
	[] (auto const &info) { return readable_name(info.index, info.param.document); });


/*
 * Values without an XML form are refused before anything is reported
 */

struct Refusal : Bridge, testing::WithParamInterface<char const *> { };

// The value must be checked as a whole before the first byte is written, since a report begun and
// then abandoned would show up in the environment.
TEST_P(Refusal, reports_nothing_and_throws)
{
	Object const value = json(GetParam());

	EXPECT_THROW(value.xml(reporter), JSON::Exception);
	EXPECT_FALSE(env.report("bridge").has_value());
	EXPECT_TRUE(env.logged("Error: JSON: no XML form for "));
}

// The cases cover a root that is no object, a missing or invalid '@type', invalid attribute names,
// unknown '@' members and values of the wrong kind. Numbers pass as attributes but not as '@text'.
// Text next to sub nodes is refused here, whereas parsing such a document drops the text. The last
// case hides its fault two levels down, so a check of the root and its children would miss it.
INSTANTIATE_TEST_SUITE_P(Values, Refusal, testing::Values(
	R"(null)",
	R"("config")",
	R"({"@content": []})",
	R"({"@type": 5})",
	R"({"@type": "a b"})",
	R"({"@type": "1a"})",
	R"({"@type": "x/><y"})",
	R"({"@type": ""})",
	R"({"@type": "a", "@content": [
		{"@type": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl"}]})",
	R"({"@type": "a", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl": "v"})",
	R"({"@type": "a", "x\" y=\"1": "v"})",
	R"({"@type": "a", "x y": "v"})",
	R"({"@type": "a", "@other": "v"})",
	R"({"@type": "a", "k": {"nested": 1}})",
	R"({"@type": "a", "k": [1]})",
	R"({"@type": "a", "k": null})",
	R"({"@type": "a", "@text": 5})",
	R"({"@type": "a", "@text": "mixed", "@content": [{"@type": "b", "@content": []}]})",
	R"({"@type": "a", "@content": {}})",
	R"({"@type": "a", "@content": ["b"]})",
	R"({"@type": "a", "@content": [{"@type": "ok", "@content": [{"name": "no type"}]}]})"
),
	[] (auto const &info) { return readable_name(info.index, info.param); });


/*
 * Text that a report cannot hold as written is refused, naming its key
 */

struct Outside_text_case { char const *what; char const *value; std::string logged; };

// 'what' names the test, 'value' is the JSON text, and 'logged' is the complete message expected.
struct Outside_text_refusal : Bridge, testing::WithParamInterface<Outside_text_case> { };

TEST_P(Outside_text_refusal, reports_nothing_and_names_the_key)
{
	EXPECT_THROW(json(GetParam().value).xml(reporter), JSON::Exception);
	EXPECT_FALSE(env.report("bridge").has_value());
	// Compares the entire log, so a second message, or one that names another key, fails the test
	// too.
	EXPECT_EQ(env.log(), std::vector<std::string> { GetParam().logged });
}

// A std::string rather than a literal, as the table joins it to literals with '+', which does not
// work between two literals.
static std::string const CANNOT_HOLD = ", which a report in XML cannot hold as written";

// Written raw, the value 'x" evil="1' would end the 'name' attribute and start a second one called
// 'evil'. For an attribute the message names its key, for '@text' it names the type of the node,
// here 't'.
INSTANTIATE_TEST_SUITE_P(Values, Outside_text_refusal, testing::Values(
	Outside_text_case { "quote",
		R"({"@type": "a", "q": "say \"hi\"", "@content": []})",
		("Warning: refusing the value of 'q': it holds a '\"'" + CANNOT_HOLD) },
	Outside_text_case { "attribute_injection",
		R"({"@type": "a", "@content": [{"@type": "b", "@content": [
			{"@type": "c", "name": "x\" evil=\"1", "@content": []}]}]})",
		("Warning: refusing the value of 'name': it holds a '\"'" + CANNOT_HOLD) },
	Outside_text_case { "line_break",
		R"({"@type": "a", "lines": "one\ntwo", "@content": []})",
		("Warning: refusing the value of 'lines': it holds a line break" + CANNOT_HOLD) },
	Outside_text_case { "control_in_text",
		R"({"@type": "a", "@content": [{"@type": "t", "@text": "x\r\ny", "@content": []}]})",
		("Warning: refusing the text of 't': it holds a control character" + CANNOT_HOLD) }),
	[] (auto const &info) { return std::string(info.param.what); });


// Keeps one bad value from flooding the log, whether the size lies in a value or in a key.
TEST_F(Bridge, refusal_quotes_a_large_value_only_in_part)
{
	// An array has no XML form whatever it holds. The second text of the loop is an object,
	// refused because its key of 5000 characters exceeds the 63 allowed.
	std::string const large = "[\"" + std::string(100'000, 'x') + "\"]";
	for (std::string const &text : { large, "{\"@type\": \"a\", \"" + std::string(5000, 'k')
	                                        + "\": \"v\"}" }) {
		// Both rounds share the environment of the fixture, so without this the second round would
		// find two lines.
		env.clear_log();
		EXPECT_THROW(json(text).xml(reporter), JSON::Exception);
		ASSERT_EQ(env.log().size(), 1u);
		std::string const &line = env.log()[0];
		EXPECT_LT(line.size(), 200u) << line;
		// The dots stand inside the closing quote, which shows that the quoted value was cut and
		// not the message around it.
		EXPECT_EQ(line.substr(line.size() - 4), "...'") << line;
	}

	/* a short value is quoted whole */
	env.clear_log();
	// The expected line has spaces inside the brackets because the value is printed anew from the
	// parsed object, not copied from the input.
	EXPECT_THROW(json(R"(["short"])").xml(reporter), JSON::Exception);
	EXPECT_EQ(env.log(), std::vector<std::string> {
		R"(Error: JSON: no XML form for node '[ "short" ]')" });
}


// XML attributes carry no type, so these values come back as strings. They would not equal their
// origin, which is why they are not among the round trip cases.
TEST_F(Bridge, numbers_and_booleans_become_attribute_text)
{
	std::optional<std::string> const xml =
		xml_of(json(R"({"@type": "config", "port": 8080, "verbose": true, "ratio": 1.5,
		                "@content": []})"));
	ASSERT_TRUE(xml.has_value());

	Object const back = parsed_xml(*xml);
	EXPECT_EQ(back.string<16>("port"),    "8080");
	EXPECT_EQ(back.string<16>("verbose"), "true");
	EXPECT_EQ(back.string<16>("ratio"),   "1.5");
}


// Pins the exact layout as well: a tab per level, a line per node, and a short form for a node
// without content.
TEST_F(Bridge, report_root_is_the_reporter_type)
{
	std::optional<std::string> const xml =
		xml_of(json(R"({"@type": "management", "@content": [{"@type": "x", "@content": []}]})"));
	ASSERT_TRUE(xml.has_value());
	EXPECT_EQ(*xml, "<config>\n\t<x/>\n</config>\n");
}
