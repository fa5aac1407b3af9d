/*
 * \brief  Outside text escaped in log lines, and the held-back log of an
 *         activity retried on every tick
 */

/* local includes */
#include <logging/escaped.h>
#include <logging/repetition.h>
#include <tests/core/log_capture.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <cstdint>
#include <string>

using Core_test::Lines;
using Core_test::Log_capture;


// Checks how outside text is escaped for the log and how the log of a retried activity is held
// back. Escape cases are printed into a string and compared byte by byte. Repetition cases play a
// list of attempts against one Repetition object, with the time passed in as a number, so that a
// minute takes no real time. The object remembers the last failure from one attempt to the next,
// so the order of the attempts is part of a case. The captured lines are static and cleared before
// each attempt, which limits an expectation to that attempt's output.
struct Escape_case { char const *what; std::string text; char const *shown; };

// The fixture shares its name with the class under test, which is why the test body spells out
// Logging::Escaped.
class Escaped : public ::testing::TestWithParam<Escape_case> { };

TEST_P(Escaped, text_cannot_break_the_line_or_drive_a_terminal)
{
	Escape_case const &c = GetParam();
	// The length comes from the std::string, so a NUL inside the text reaches the escaping code
	// instead of ending the text on the way there.
	Genode::String<256> const shown { Logging::Escaped(c.text.data(), c.text.size()) };
	EXPECT_EQ(std::string(c.shown), shown.string());
}

// A backslash is doubled, so an escaped line break and a backslash followed by "n" stay
// distinguishable. Well-formed UTF-8 passes, except for control characters: the bytes c2 9b encode
// U+009B and are shown as two escapes. Literals such as "a\x9b" "2J" are split because a hex
// escape would otherwise take the digit 2 as well. The last row needs the explicit length 5, as
// std::string would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(Logging, Escaped, ::testing::Values(
	Escape_case { "plain",           "device-1",               "device-1" },
	Escape_case { "line_break",      "device-1\n",             "device-1\\n" },
	Escape_case { "forged_line",     "a\r\n[init] Error: x",   "a\\r\\n[init] Error: x" },
	Escape_case { "tab",             "a\tb",                   "a\\tb" },
	Escape_case { "backslash",       "a\\nb",                  "a\\\\nb" },
	Escape_case { "escape_sequence", "\x1b[2J\x1b]0;x\x07",    "\\x1b[2J\\x1b]0;x\\x07" },
	Escape_case { "delete",          "a\x7f",                  "a\\x7f" },
	Escape_case { "utf8_stays",      "ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x98\x80",
	                                 "ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x98\x80" },
	Escape_case { "c1_control",      "a\xc2\x9b" "2J",         "a\\xc2\\x9b2J" },
	Escape_case { "raw_csi",         "a\x9b" "2J",             "a\\x9b2J" },
	Escape_case { "invalid_byte",    "a\xff",                  "a\\xff" },
	Escape_case { "overlong_slash",  "\xc0\xaf",               "\\xc0\\xaf" },
	Escape_case { "surrogate",       "\xed\xa0\x80",           "\\xed\\xa0\\x80" },
	Escape_case { "cut_sequence",    "a\xe2\x82",              "a\\xe2\\x82" },
	Escape_case { "nul_ends_it",     std::string("ab\0cd", 5), "ab" }),
	[] (auto const &info) { return std::string(info.param.what); });


TEST(Logging, escaped_length_bounds_text_without_nul)
{
	// The array has no terminator, so only the length of 2 ends the text. Reading one character
	// too many would show the "b".
	char const text[] = { 'a', '\n', 'b' };
	Genode::String<16> const shown { Logging::Escaped(text, 2) };
	EXPECT_STREQ("a\\n", shown.string());
}


/*
 * The log of a retried activity: each attempt writes 'lines' and fails or
 * works at 'second', the log then holds 'written'
 */
struct Attempt { unsigned second; Lines lines; bool fails; Lines written; };

struct Repetition_case { char const *what; std::vector<Attempt> attempts; };

// Has the name of the class under test too, hence the qualified Logging::Repetition in the tests.
class Repetition : public ::testing::TestWithParam<Repetition_case> { };

// run() is expected to keep the Genode::Exception of a failing attempt to itself, since one that
// left it would fail the test.
TEST_P(Repetition, writes_a_failure_once_a_minute_and_anything_else_at_once)
{
	Log_capture capture;
	Logging::Repetition repetition;

	for (Attempt const &a : GetParam().attempts) {
		// Clears the captured lines only. What the repetition object holds back is kept, and shows
		// up as the count in a later attempt.
		Log_capture::lines().clear();
		// The factor turns seconds into microseconds and, being unsigned long long, makes the
		// product at least 64 bits wide.
		repetition.run(a.second * 1'000'000ULL, [&] {
			// A line that starts with "Error: " loses these seven characters and goes to error(),
			// which puts the prefix back, so one table can serve as input and as expected output.
			for (std::string const &line : a.lines)
				if (line.rfind("Error: ", 0) == 0)
					Logging::error(line.substr(7).c_str());
				else
					Logging::log(line.c_str());
			if (a.fails)
				throw Genode::Exception();
		});
		EXPECT_EQ(a.written, Log_capture::lines()) << "at " << a.second << " s";
	}
}

static Lines const FAILURE { "connecting", "Error: refused" };
// Shares its first line with FAILURE, so the two can be told apart only by comparing all lines of
// an attempt.
static Lines const OTHER   { "connecting", "Error: refused otherwise" };

// Expects the summary ahead of the new lines. The number counts the attempts held back, without
// the one written first and the one written now.
static Lines repeated(unsigned n, Lines const &then)
{
	Lines lines { "Error: last failure repeated " + std::to_string(n) + " times" };
	lines.insert(lines.end(), then.begin(), then.end());
	return lines;
}

// In "same_failure", the attempts at 1 and 59 s are held and the one at 60 s reports 2. That
// output starts a new minute, so 61 s is held and 120 s reports 1. A success ends the failure even
// if it writes no line: in "success_at_once" the silent success at 4 s makes the failure at 5 s a
// new one, though the last was written 2 s before. No summary appears where nothing was held back.
INSTANTIATE_TEST_SUITE_P(Logging, Repetition, ::testing::Values(
	Repetition_case { "same_failure", {
		{  0, FAILURE, true, FAILURE },
		{  1, FAILURE, true, { } },
		{ 59, FAILURE, true, { } },
		{ 60, FAILURE, true, repeated(2, FAILURE) },
		{ 61, FAILURE, true, { } },
		{ 120, FAILURE, true, repeated(1, FAILURE) } } },

	Repetition_case { "different_failure_at_once", {
		{ 0, FAILURE, true, FAILURE },
		{ 1, FAILURE, true, { } },
		{ 2, OTHER,   true, repeated(1, OTHER) },
		{ 3, FAILURE, true, FAILURE },
		{ 4, { "Error: refused" }, true, { "Error: refused" } } } },

	Repetition_case { "success_at_once", {
		{ 0, FAILURE, true, FAILURE },
		{ 1, FAILURE, true, { } },
		{ 2, { "connecting" }, false, repeated(1, { "connecting" }) },
		{ 3, FAILURE, true, FAILURE },
		{ 4, { }, false, { } },
		{ 5, FAILURE, true, FAILURE } } },

	Repetition_case { "success_repeats_freely", {
		{ 0, { "tick" }, false, { "tick" } },
		{ 1, { "tick" }, false, { "tick" } } } },

	/* an attempt of more lines than are held is written as it goes, every time */
	Repetition_case { "long_failure", {
		{ 0, Lines(9, "line"), true, Lines(9, "line") },
		{ 1, Lines(9, "line"), true, Lines(9, "line") } } }),
	[] (auto const &info) { return std::string(info.param.what); });


TEST(Logging, other_exception_leaves_with_the_lines_written)
{
	Log_capture capture;
	Logging::Repetition repetition;

	// Not derived from Genode::Exception, so run() has to let it pass. Lines held at that point
	// must be written first or they would be lost.
	struct Unexpected { };
	EXPECT_THROW(repetition.run(0, [] {
		Logging::log("before");
		throw Unexpected();
	}), Unexpected);
	EXPECT_EQ(Lines { "before" }, Log_capture::lines());

	/* lines outside of an attempt are written at once */
	Logging::error("outside");
	// The lines were not cleared in between, so both are expected. The extra parentheses keep the
	// macro from splitting the braced list at its comma.
	EXPECT_EQ((Lines { "before", "Error: outside" }), Log_capture::lines());
}


// Both objects see the same kind of message, and each keeps its own memory of the last failure.
// The times of the second therefore start at 0 again.
TEST(Logging, repetition_may_ignore_the_numbers_that_an_activity_counts_up)
{
	Log_capture capture;
	Logging::Repetition ignoring { Logging::Repetition::Numbers::IGNORED };
	Logging::Repetition comparing { };

	// The return type is deduced as a value, so each call hands out a copy that the clearing in a
	// later call does not touch.
	auto attempt = [] (Logging::Repetition &repetition, unsigned second, char const *line) {
		Log_capture::lines().clear();
		repetition.run(second * 1'000'000ULL, [&] {
			Logging::error(line);
			throw Genode::Exception();
		});
		return Log_capture::lines();
	};

	EXPECT_EQ((Lines { "Error: publish of patch_1 failed" }),
	          attempt(ignoring, 0, "publish of patch_1 failed"));
	EXPECT_EQ((Lines { }), attempt(ignoring, 1, "publish of patch_2 failed"));
	// Goes from one digit to two, so a number has to be ignored as a whole and not digit by digit.
	EXPECT_EQ((Lines { }), attempt(ignoring, 2, "publish of patch_10 failed"));
	// The failures at 1 and 2 s are counted as held back. The text written is that of the current
	// attempt, with 60 and not the number of the first failure.
	EXPECT_EQ(repeated(2, { "Error: publish of patch_60 failed" }),
	          attempt(ignoring, 60, "publish of patch_60 failed"));

	/* another text is another failure */
	EXPECT_EQ((Lines { "Error: other failure 61" }), attempt(ignoring, 61, "other failure 61"));

	/* by default, another number is another failure */
	EXPECT_EQ((Lines { "Error: publish of patch_1 failed" }),
	          attempt(comparing, 0, "publish of patch_1 failed"));
	EXPECT_EQ((Lines { "Error: publish of patch_2 failed" }),
	          attempt(comparing, 1, "publish of patch_2 failed"));
}
