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


static Object json(std::string const &text)
{
	/* with the terminator, so that json-c sees where a bare literal ends */
	JSON::Tokenizer tokenizer { };
	return tokenizer.parse(text.c_str(), text.size() + 1);
}


static Object parsed_xml(std::string const &text)
{
	return JSON::Parser::parse(Genode::Xml_node(text.c_str(), text.size()));
}


struct Bridge : testing::Test
{
	Host_test::Env env { };

	Genode::Expanding_reporter reporter { env, "config", "bridge" };

	/* XML that 'xml()' reported for 'value', nullopt if nothing was reported */
	std::optional<std::string> xml_of(Object const &value)
	{
		value.xml(reporter);
		return env.report("bridge");
	}
};


/*
 * Values in the JSON form come back equal from their XML
 */

struct Round_trip : Bridge, testing::WithParamInterface<char const *> { };

TEST_P(Round_trip, gives_back_an_equal_value)
{
	Object const value = json(GetParam());

	std::optional<std::string> const xml = xml_of(value);
	ASSERT_TRUE(xml.has_value());

	Object const back = parsed_xml(*xml);
	EXPECT_TRUE(back.equals(value)) << "XML:  " << *xml << "\nback: " << back.text();
}

INSTANTIATE_TEST_SUITE_P(Forms, Round_trip, testing::Values(
	R"({"@type": "config", "@content": []})",

	/* the parser reads a type whole, however long (found by fuzzing) */
	R"({"@type": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnop",
	    "@content": []})",
	R"({"@type": "config", "verbose": "yes", "@content": [
		{"@type": "domain", "name": "uplink", "interface": "10.0.2.15/24", "@content": [
			{"@type": "tcp-forward", "port": "80", "domain": "server", "@content": []},
			{"@type": "nat", "domain": "default", "tcp-ports": "1000", "@content": []}]},
		{"@type": "domain", "name": "default", "@content": []}]})",
	R"({"@type": "a", "q": "say \"hi\"", "amp": "R&D &amp; more", "lt": "<b/> & </a>",
	    "apos": "it's", "@content": []})",
	R"({"@type": "a", "break": "x\" evil=\"1", "node": "\"/><inject/><a x=\"", "@content": []})",
	R"({"@type": "a", "@text": "1 < 2 && 3 > 2, \"quoted\" 'too'", "@content": []})",
	R"({"@type": "a", "@text": "<!-- not a comment --> <b/> ]]>", "@content": []})",
	R"({"@type": "a", "@text": "mixed",
	    "@content": [{"@type": "b", "@text": "inner", "@content": []}]})",
	R"({"@type": "a", "name": "Grüße, 日本, ñ", "@text": "€ 100", "@content": []})",
	R"({"@type": "a", "empty": "", "lines": "one\ntwo\tthree", "@content": []})",
	R"({"@type": "a", "crlf": "one\r\ntwo", "@text": "x\r\ny", "@content": []})",
	R"({"@type": "_x:y-z.1", "a.b": "1", "c:d": "2", "@content": []})",
	R"({"@type": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk",
	    "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk": "63", "@content": []})",
	R"({"@type": "l1", "@content": [{"@type": "l2", "@content": [{"@type": "l3", "@content": [
		{"@type": "l4", "k": "&<>\"'", "@content": [{"@type": "l5", "@content": []}]}]}]}]})"
),
	[] (auto const &info) { return readable_name(info.index, info.param); });


TEST_F(Bridge, round_trip_of_a_document_larger_than_the_first_buffer)
{
	Object value = json(R"({"@type": "config", "@content": []})");
	Object content = Object::new_array();
	for (int i = 0; i < 300; i++) {
		Object node = json(R"({"@type": "entry", "@content": []})");
		node.set("name", Object::new_string(("entry & <" + std::to_string(i) + ">").c_str()));
		content.append(node);
	}
	value.set("@content", content);

	std::optional<std::string> const xml = xml_of(value);
	ASSERT_TRUE(xml.has_value());
	EXPECT_GT(xml->size(), 8192u);
	EXPECT_TRUE(parsed_xml(*xml).equals(value));
}


/*
 * What 'parse' makes of XML
 */

struct Parse_case { char const *xml; char const *json; };

struct Parse : Bridge, testing::WithParamInterface<Parse_case> { };

TEST_P(Parse, gives_the_json_form)
{
	Object const result = parsed_xml(GetParam().xml);
	EXPECT_TRUE(result.equals(json(GetParam().json)))
		<< GetParam().xml << " gave " << result.text();
}

INSTANTIATE_TEST_SUITE_P(Nodes, Parse, testing::Values(
	Parse_case { "<empty/>", R"({"@type": "empty", "@content": []})" },
	Parse_case { "<a></a>",  R"({"@type": "a", "@content": []})" },
	Parse_case { R"(<a x="1" y="two"/>)",
	             R"({"@type": "a", "x": "1", "y": "two", "@content": []})" },
	Parse_case { R"(<a x="first" x="second"/>)",
	             R"({"@type": "a", "x": "first", "@content": []})" },
	Parse_case { R"(<a v="&lt;&amp;&gt;&quot;&apos;"/>)",
	             R"({"@type": "a", "v": "<&>\"'", "@content": []})" },
	Parse_case { R"(<a v="&unknown; &amp"/>)",
	             R"({"@type": "a", "v": "&unknown; &amp", "@content": []})" },
	Parse_case { "<a>\n\t<b/>\n\t<c k=\"v\"/>\n</a>",
	             R"({"@type": "a", "@content": [{"@type": "b", "@content": []},
	                                             {"@type": "c", "k": "v", "@content": []}]})" },
	Parse_case { "<a>  hello &amp; bye  </a>",
	             R"({"@type": "a", "@text": "hello & bye", "@content": []})" },
	Parse_case { "<a>one <!-- <b/> gone --> two</a>",
	             R"({"@type": "a", "@text": "one  two", "@content": []})" },
	Parse_case { "<a>before<b>inner</b>after</a>",
	             R"({"@type": "a", "@text": "beforeafter",
	                 "@content": [{"@type": "b", "@text": "inner", "@content": []}]})" },
	Parse_case { "<a> \n\t </a>", R"({"@type": "a", "@content": []})" },

	/* a "<!--" without an end is text, as for 'Xml_node', and so is what follows it */
	Parse_case { "<a>one <!-- never ends</a>",
	             R"({"@type": "a", "@text": "one <!-- never ends", "@content": []})" },
	Parse_case { "<a>one <!-- two <b/> three</a>",
	             R"({"@type": "a", "@text": "one <!-- two  three",
	                 "@content": [{"@type": "b", "@content": []}]})" },
	Parse_case { "<a><b>x <!-- y</b><c>z <!-- w</c></a>",
	             R"({"@type": "a", "@content": [
	                 {"@type": "b", "@text": "x <!-- y", "@content": []},
	                 {"@type": "c", "@text": "z <!-- w", "@content": []}]})" },
	Parse_case { "<a><!-- one --> x <!-- two</a>",
	             R"({"@type": "a", "@text": "x <!-- two", "@content": []})" },

	/* the "-->" that ends a comment lies behind its "<!--" */
	Parse_case { "<a>x<!-->y</a>",
	             R"({"@type": "a", "@text": "x<!-->y", "@content": []})" },
	Parse_case { "<a>x<!--->y --> z</a>",
	             R"({"@type": "a", "@text": "x z", "@content": []})" }
),
	[] (auto const &info) { return readable_name(info.index, info.param.xml); });


/*
 * Values without an XML form are refused before anything is reported
 */

struct Refusal : Bridge, testing::WithParamInterface<char const *> { };

TEST_P(Refusal, reports_nothing_and_throws)
{
	Object const value = json(GetParam());

	EXPECT_THROW(value.xml(reporter), JSON::Exception);
	EXPECT_FALSE(env.report("bridge").has_value());
	EXPECT_TRUE(env.logged("Error: JSON: no XML form for "));
}

INSTANTIATE_TEST_SUITE_P(Values, Refusal, testing::Values(
	R"(null)",
	R"("config")",
	R"({"@content": []})",
	R"({"@type": 5})",
	R"({"@type": "a b"})",
	R"({"@type": "1a"})",
	R"({"@type": "x/><y"})",
	R"({"@type": ""})",
	R"({"@type": "a", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl": "v"})",
	R"({"@type": "a", "x\" y=\"1": "v"})",
	R"({"@type": "a", "x y": "v"})",
	R"({"@type": "a", "@other": "v"})",
	R"({"@type": "a", "k": {"nested": 1}})",
	R"({"@type": "a", "k": [1]})",
	R"({"@type": "a", "k": null})",
	R"({"@type": "a", "@text": 5})",
	R"({"@type": "a", "@content": {}})",
	R"({"@type": "a", "@content": ["b"]})",
	R"({"@type": "a", "@content": [{"@type": "ok", "@content": [{"name": "no type"}]}]})"
),
	[] (auto const &info) { return readable_name(info.index, info.param); });


TEST_F(Bridge, refusal_quotes_a_large_value_only_in_part)
{
	std::string const large = "[\"" + std::string(100'000, 'x') + "\"]";
	for (std::string const &text : { large, "{\"@type\": \"a\", \"" + std::string(5000, 'k')
	                                        + "\": \"v\"}" }) {
		env.clear_log();
		EXPECT_THROW(json(text).xml(reporter), JSON::Exception);
		ASSERT_EQ(env.log().size(), 1u);
		std::string const &line = env.log()[0];
		EXPECT_LT(line.size(), 200u) << line;
		EXPECT_EQ(line.substr(line.size() - 4), "...'") << line;
	}

	/* a short value is quoted whole */
	env.clear_log();
	EXPECT_THROW(json(R"(["short"])").xml(reporter), JSON::Exception);
	EXPECT_EQ(env.log(), std::vector<std::string> {
		R"(Error: JSON: no XML form for node '[ "short" ]')" });
}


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


TEST_F(Bridge, report_root_is_the_value_type)
{
	std::optional<std::string> const xml =
		xml_of(json(R"({"@type": "management", "@content": [{"@type": "x", "@content": []}]})"));
	ASSERT_TRUE(xml.has_value());
	EXPECT_EQ(Genode::Xml_node(xml->c_str(), xml->size()).type(), "management");
}
