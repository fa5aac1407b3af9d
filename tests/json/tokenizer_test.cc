/*
 * \brief  JSON tokenizer fed with pieces of text
 */

/* local includes */
#include <json/tokenizer.h>
#include <tests/core/log_capture.h>

/* standard includes */
#include <string>
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using Core_test::Lines;


TEST(Tokenizer, keeps_its_state_between_pieces)
{
	JSON::Tokenizer tokenizer { };
	Core_test::Log_capture log { };

	// An unfinished text throws and logs just like a malformed one, but the tokenizer keeps what
	// it has read. A caller cannot tell the two apart by the exception.
	EXPECT_THROW(tokenizer.parse("{\"a\": [1,", 9), JSON::Exception);
	EXPECT_EQ(log.lines(), Lines { "Error: JSON: failed to parse '{\"a\": [1,'" });

	JSON::Object const value = tokenizer.parse(" 2]}", 4);
	EXPECT_STREQ(value.text(), R"({ "a": [ 1, 2 ] })");
	// Still the one line from the first piece, as completing the value logs nothing.
	EXPECT_EQ(log.lines().size(), 1u);
}


TEST(Tokenizer, quotes_exactly_the_given_length)
{
	JSON::Tokenizer tokenizer { };
	Core_test::Log_capture log { };

	// Only three of the seven bytes are handed over. The message must stop there too, and not run
	// on to the NUL of the literal.
	EXPECT_THROW(tokenizer.parse("[1, 2]", 3), JSON::Exception);
	EXPECT_EQ(log.lines(), Lines { "Error: JSON: failed to parse '[1,'" });
}


TEST(Tokenizer, malformed_piece_leaves_no_trace_for_the_next_text)
{
	JSON::Tokenizer tokenizer { };
	Core_test::Log_capture log { };

	EXPECT_THROW(tokenizer.parse("{\"a\":", 5), JSON::Exception);
	// No value can start with 'x', so this piece is malformed and not merely unfinished, which
	// discards the object begun before it.
	EXPECT_THROW(tokenizer.parse("x", 1), JSON::Exception);
	EXPECT_EQ(log.lines(), (Lines { "Error: JSON: failed to parse '{\"a\":'",
	                                "Error: JSON: failed to parse 'x'" }));

	// Had the open object survived, [3] would become the value of "a" and the text would still be
	// unfinished.
	EXPECT_STREQ(tokenizer.parse("[3]", 3).text(), "[ 3 ]");
}


TEST(Tokenizer, values_follow_one_another)
{
	JSON::Tokenizer tokenizer { };

	// No NUL is needed here, since the closing bracket or brace ends the value.
	EXPECT_STREQ(tokenizer.parse("{}", 2).text(), "{ }");
	EXPECT_STREQ(tokenizer.parse("[\"x\"]", 5).text(), R"([ "x" ])");
}


/*
 * A piece holds one value at most: what follows the value must be
 * whitespace, up to the NUL that ends the text
 */
TEST(Tokenizer, piece_with_bytes_after_its_value_is_malformed)
{
	// A std::string, because some texts contain NUL bytes and need an explicit length. A null
	// 'value' marks a text that must be refused.
	struct Case { std::string text; char const *value; };
	// One NUL may follow the value, and only as the last byte: "7" with its NUL is taken, while
	// two NULs, or a blank behind the NUL, are refused. Whitespace before the NUL is fine.
	Case const cases[] = {
		{ "{}x",                      nullptr },
		{ "{} garbage",               nullptr },
		{ "1 2",                      nullptr },
		{ "[1]]",                     nullptr },
		{ "{} {}",                    nullptr },
		{ "\"s\"x",                   nullptr },
		{ "true false",               nullptr },
		{ std::string("{}\0{}", 5),   nullptr },
		{ std::string("{}\0\0", 4),  nullptr },
		{ std::string("{}\0 ", 4),    nullptr },
		{ "{} \t\r\n",               "{ }" },
		{ std::string("[1] \n\0", 6), "[ 1 ]" },
		{ std::string("7\0", 2),      "7" },
	};
	for (Case const &c : cases) {
		JSON::Tokenizer tokenizer { };
		Core_test::Log_capture log { };

		if (!c.value) {
			EXPECT_THROW(tokenizer.parse(c.text.c_str(), c.text.size()), JSON::Exception)
				<< c.text;
			// The quoted text ends at the first NUL, so the five bytes of {}, NUL, {} are logged
			// as '{}'.
			EXPECT_EQ(log.lines(), Lines { "Error: JSON: failed to parse '"
			                               + std::string(c.text.c_str()) + "'" }) << c.text;

			/* and leaves nothing behind for the next text */
			EXPECT_STREQ(tokenizer.parse("[5]", 3).text(), "[ 5 ]") << c.text;
			continue;
		}
		EXPECT_STREQ(tokenizer.parse(c.text.c_str(), c.text.size()).text(), c.value) << c.text;
		EXPECT_EQ(log.lines(), Lines { }) << c.text;
	}
}


TEST(Tokenizer, piece_that_completes_a_value_holds_nothing_else)
{
	JSON::Tokenizer tokenizer { };
	Core_test::Log_capture log { };

	EXPECT_THROW(tokenizer.parse("{\"a\": [1,", 9), JSON::Exception);
	// The object is complete after the brace, yet the 'x' behind it spoils the whole piece, and
	// the value is not handed out. The message quotes this piece alone, without the text that came
	// before.
	EXPECT_THROW(tokenizer.parse(" 2]} x", 6), JSON::Exception);
	EXPECT_EQ(log.lines(), (Lines { "Error: JSON: failed to parse '{\"a\": [1,'",
	                                "Error: JSON: failed to parse ' 2]} x'" }));

	/* the value that the malformed piece completed is gone with it */
	EXPECT_THROW(tokenizer.parse(" 3]}", 4), JSON::Exception);

	// After the refusals, a text in pieces works again from a clean start, and the completing
	// piece may end in whitespace.
	EXPECT_THROW(tokenizer.parse("[\"b\",", 5), JSON::Exception);
	EXPECT_STREQ(tokenizer.parse(" \"c\"]\n", 6).text(), R"([ "b", "c" ])");
}


TEST(Tokenizer, top_level_values_of_every_type)
{
	struct Case { char const *text; char const *type; };
	Case const cases[] = {
		{ "{\"a\": 1}", "object"  },
		{ "[]",         "array"   },
		{ "\"s\"",      "string"  },
		{ "5 ",         "int"     },
		{ "1.5 ",       "double"  },
		{ "true ",      "boolean" },
		{ "null ",      "null"    },
		{ "null",       "null"    },
	};
	for (Case const &c : cases) {
		JSON::Tokenizer tokenizer { };

		/* the terminating NUL completes a trailing literal */
		JSON::Object const value = tokenizer.parse(c.text, std::string(c.text).size() + 1);
		EXPECT_STREQ(value.type_name(), c.type) << c.text;
	}
}


TEST(Tokenizer, null_is_a_handle_that_refuses_access)
{
	JSON::Tokenizer tokenizer { };
	JSON::Object const payload = tokenizer.parse("null", 5);

	// Starts after the parse, so the single line expected at the end comes from member(): has(),
	// equals() and text() accept a null value without a message.
	Core_test::Log_capture log { };
	EXPECT_FALSE(payload.has("message"));
	EXPECT_FALSE(payload.equals(JSON::Object()));
	EXPECT_STREQ(payload.text(), "null");
	EXPECT_THROW(payload.member("message"), JSON::Exception);
	EXPECT_EQ(log.lines(), Lines { "Error: JSON: no such key: 'message'" });
}


TEST(Tokenizer, document_is_one_whole_value_and_refused_silently_otherwise)
{
	struct Case { std::string text; char const *value; };
	// Unlike a piece, a document needs no NUL or blank behind a literal: "7" and "null" are
	// complete where the given size ends. An empty text is no document, and neither is "tru".
	Case const cases[] = {
		{ "{\"a\": [1]}",         "{ \"a\": [ 1 ] }" },
		{ "null",                 "null" },
		{ "7",                    "7" },
		{ " \t[true]\r\n",        "[ true ]" },
		{ "",                     nullptr },
		{ "{\"a\":",              nullptr },
		{ "{} []",                nullptr },
		{ "[]]",                  nullptr },
		{ std::string("{}\0{}", 5), nullptr },
		{ "tru",                  nullptr },
	};
	// Shared by all cases, so a refused text such as the unfinished object must not affect the
	// document after it.
	JSON::Tokenizer tokenizer { };
	Core_test::Log_capture log { };

	for (Case const &c : cases) {
		// Stays as it is unless the value callback runs, which is how a refusal shows.
		std::string seen = "not JSON";
		tokenizer.with_document(c.text.c_str(), c.text.size(),
			[&] (JSON::Object const &value) { seen = value.text(); },
			[&] { });
		EXPECT_EQ(c.value ? c.value : "not JSON", seen) << c.text;
	}
	EXPECT_EQ(log.lines(), Lines { });
}


TEST(Tokenizer, document_counts_nothing_of_an_earlier_piece)
{
	JSON::Tokenizer tokenizer { };
	EXPECT_THROW(tokenizer.parse("[1,", 3), JSON::Exception);

	std::string seen;
	// Joined to the piece before, this would complete [1,2]. Taken on its own it is no JSON, so
	// the second callback must run.
	tokenizer.with_document("2]", 2, [&] (JSON::Object const &value) { seen = value.text(); },
	                        [&] { seen = "not JSON"; });
	EXPECT_EQ("not JSON", seen);

	/* nor does a later piece count a document */
	EXPECT_STREQ(tokenizer.parse("[4]", 3).text(), "[ 4 ]");
}
