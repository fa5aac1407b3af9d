/*
 * \brief  Rules for text from outside that goes into a report
 */

/* Genode includes */
#include <base/node.h>

/* local includes */
#include <tests/core/log_capture.h>
#include <text/outside_text.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <string>

using Core_test::Lines;
using Core_test::Log_capture;
using Outside_text::Syntax;


/* what each syntax finds in a value and in a node's text, nullptr for nothing */
struct Text_case
{
	// Becomes the last part of the test's name through the lambda of the suite, so it must be
	// unique there and hold only letters, digits and '_'.
	char const *what;
	// A std::string, because the case "after_nul" has a zero byte in its middle and would lose the
	// rest as a plain literal.
	std::string text;
	char const *xml_value, *hid_value, *content;
};

class Outside_text_rules : public ::testing::TestWithParam<Text_case> { };

// Makes the expectations compare the wording instead of two pointers, and keeps a nullptr out of
// the std::string constructor.
static std::string shown(char const *fault) { return fault ? fault : "(fits)"; }

TEST_P(Outside_text_rules, refuse_what_the_syntax_cannot_hold_as_written)
{
	Text_case const &c = GetParam();
	// The full length is passed even where the text holds a zero byte. "after_nul" has 3 bytes
	// with a quote as the last, and no fault is expected for XML, so the check has to end at the
	// zero.
	char const *text = c.text.data();
	size_t const length = c.text.size();
	EXPECT_EQ(shown(c.xml_value), shown(Outside_text::value_fault(Syntax::XML, text, length)));
	EXPECT_EQ(shown(c.hid_value), shown(Outside_text::value_fault(Syntax::HID, text, length)));
	// Both syntaxes share one expectation for content: a line feed, a tab, a quote or a bar fits
	// there in either of them.
	EXPECT_EQ(shown(c.content),   shown(Outside_text::content_fault(Syntax::XML, text, length)));
	EXPECT_EQ(shown(c.content),   shown(Outside_text::content_fault(Syntax::HID, text, length)));
}

// Exact wording of the faults. refused() puts the same strings into the expected log lines, so a
// changed text shows in both suites.
static char const *QUOTE   = "a '\"'";
static char const *BAR     = "a '|'";
static char const *BREAK   = "a line break";
static char const *CONTROL = "a control character";

// "first_fault" tells the syntaxes apart: in a|" XML passes over the bar and reports the quote,
// HID stops at the bar. A carriage return is a line break in a value but a control character in
// content.
INSTANTIATE_TEST_SUITE_P(Values, Outside_text_rules, ::testing::Values(
	Text_case { "plain",        "nic_router-1.2",         nullptr, nullptr, nullptr },
	Text_case { "markup",       "<a&b> 'x'",              nullptr, nullptr, nullptr },
	Text_case { "utf8",         "ger\xc3\xa4t",           nullptr, nullptr, nullptr },
	Text_case { "quote",        "app\" pkg=\"x",          QUOTE,   nullptr, nullptr },
	Text_case { "bar",          "a | b: c",               nullptr, BAR,     nullptr },
	Text_case { "line_feed",    "a\nb",                   BREAK,   BREAK,   nullptr },
	Text_case { "carriage",     "a\rb",                   BREAK,   BREAK,   CONTROL },
	Text_case { "tab",          "a\tb",                   CONTROL, CONTROL, nullptr },
	Text_case { "escape",       "\x1b[2J",                CONTROL, CONTROL, CONTROL },
	Text_case { "delete",       "a\x7f",                  CONTROL, CONTROL, CONTROL },
	Text_case { "after_nul",    std::string("a\0\"", 3),  nullptr, nullptr, nullptr },
	Text_case { "first_fault",  "a|\"",                   QUOTE,   BAR,     nullptr }),
	[] (auto const &info) { return std::string(info.param.what); });


TEST(Outside_text, refusal_names_the_key_escaped)
{
	Log_capture capture;
	// The one expected line below belongs to the second call, so a value that fits must log
	// nothing.
	EXPECT_TRUE(Outside_text::value_fits("name", "app"));
	// The line feed in the key has to come out as a backslash and an 'n', or the warning would
	// spread over two lines.
	EXPECT_FALSE(Outside_text::value_fits("name\n", "a\"b"));
	EXPECT_EQ(Lines({ "Warning: refusing the value of 'name\\n': it holds a '\"', which a "
	                  "report in XML cannot hold as written" }), Log_capture::lines());
}


/* a document in XML or HID, and the refusals it gives */
struct Node_case { char const *what; char const *text; Lines refusals; };

class Outside_text_node : public ::testing::TestWithParam<Node_case> { };

TEST_P(Outside_text_node, walks_attributes_text_and_sub_nodes)
{
	Node_case const &c = GetParam();
	Log_capture capture;
	Genode::Node const node { Genode::Const_byte_range_ptr(c.text, strlen(c.text)) };
	// A node of type "empty" has nothing to refuse, so a mistyped document could pass for one that
	// fits.
	ASSERT_FALSE(node.has_type("empty")) << c.text;
	EXPECT_EQ(c.refusals.empty(), Outside_text::node_fits(node));
	// Compares the order as well: the refusals come in the order of the document.
	EXPECT_EQ(c.refusals, Log_capture::lines());
}

static std::string refused(char const *what, char const *name, char const *fault)
{
	// Puts 'name' in as it is, so it serves only for names that the log does not escape.
	return std::string("Warning: refusing ") + what + " '" + name + "': it holds " + fault
	     + ", which a report in XML cannot hold as written";
}

// The rules of XML apply whatever the syntax of the document: the bar in "xml_fits" is no fault,
// and the quote in "hid_quote" is one. "each_refusal" expects x and y, so the walk goes on after a
// refusal.
INSTANTIATE_TEST_SUITE_P(Documents, Outside_text_node, ::testing::Values(
	Node_case { "xml_fits",
		"<config verbose=\"yes\"><policy label=\"a | b\"/><inline>a\n\tb</inline></config>",
		{ } },
	Node_case { "hid_fits",
		"config\n  verbose: yes\n  + policy\n    label: it's <a&b>\n  + inline\n    : a\n-\n",
		{ } },
	Node_case { "xml_deep_value",
		"<config><a><b c=\"\x1b[2J\"/></a></config>",
		{ refused("the value of", "c", CONTROL) } },
	Node_case { "xml_text",
		"<config><inline>one\x01</inline></config>",
		{ refused("the text of", "inline", CONTROL) } },
	Node_case { "hid_quote",
		"config\n  + start\n    name: app\" pkg=\"evil\n-\n",
		{ refused("the value of", "name", QUOTE) } },
	Node_case { "each_refusal",
		"config\n  + a\n    x: \"\n  + b\n    y: \"\n-\n",
		{ refused("the value of", "x", QUOTE), refused("the value of", "y", QUOTE) } }),
	[] (auto const &info) { return std::string(info.param.what); });


/* the written form of reported keys, and the key read back from it */
struct Key_case { char const *what; std::string key, written; size_t capacity; bool fits; };

class Outside_text_key : public ::testing::TestWithParam<Key_case> { };

static std::string decoded(std::string const &written)
{
	std::string key;
	for (size_t i = 0; i < written.size(); i++)
		if (written[i] == '%') {
			// For "ver%2Emajor" the digits 2E become 0x2E, a dot, and the loop steps over them.
			// Each '%' needs two hex digits after it, otherwise std::stoi throws or reads less.
			key += char(std::stoi(written.substr(i + 1, 2), nullptr, 16));
			i += 2;
		} else
			key += written[i];
	return key;
}

TEST_P(Outside_text_key, is_written_as_iot_hub_takes_it_and_reads_back)
{
	Key_case const &c = GetParam();
	// Starts as "x", which is no expected result, so a call that returns true without writing is
	// noticed.
	char out[64] { 'x' };
	// The capacity is what the callee is told, so one above 64 would let it write past the buffer.
	ASSERT_LE(c.capacity, sizeof(out));
	EXPECT_EQ(c.fits, Outside_text::reported_key(c.key.c_str(), out, c.capacity));
	if (!c.fits)
		return;
	EXPECT_EQ(c.written, std::string(out));
	EXPECT_EQ(c.key, decoded(out));
}

// The capacity includes the terminating zero: "a." becomes the four characters a%2E, which fit
// into 5 bytes and are refused at 4 instead of being cut within the escape. Of the UTF-8 sequences
// only the control character C2 85 is escaped, byte by byte.
INSTANTIATE_TEST_SUITE_P(Keys, Outside_text_key, ::testing::Values(
	Key_case { "plain",        "tcp-ports",     "tcp-ports",           64, true },
	Key_case { "dot",          "ver.major",     "ver%2Emajor",         64, true },
	Key_case { "each_refused", "a b$c\td\x7f",  "a%20b%24c%09d%7F",    64, true },
	Key_case { "escape_char",  "50%",           "50%25",               64, true },
	Key_case { "c1_control",   "a\xc2\x85z",    "a%C2%85z",            64, true },
	Key_case { "other_utf8",   "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f", 64, true },
	Key_case { "exact_fit",    "a.",            "a%2E",                 5, true },
	Key_case { "escape_cut",   "a.",            "",                     4, false },
	Key_case { "no_room",      "",              "",                     0, false }),
	[] (auto const &info) { return std::string(info.param.what); });
