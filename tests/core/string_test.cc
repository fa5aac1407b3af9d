/*
 * \brief  Comparing and cutting the end of fixed-capacity strings
 */

/* local includes */
#include <agent/core/string.h>
#include <tests/core/log_capture.h>

/* standard includes */
#include <string>
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using Core_test::Lines;
using Text  = Genode::String<33>;


TEST(String_helpers, ends_with)
{
	struct Case { Text string; char const *suffix; bool expected; };
	// A suffix longer than the string, "abc" on "ab", is no match, while the empty suffix matches.
	// A default-constructed Text gives the same result as one built from "".
	Case const cases[] = {
		{ Text("2023-05-04\n"), "\n",   true  },
		{ Text("2023-05-04"),   "\n",   false },
		{ Text("\n"),           "\n",   true  },
		{ Text("a\r\n"),        "\r\n", true  },
		{ Text("a\r"),          "\n",   false },
		{ Text("ab"),           "abc",  false },
		{ Text("abc"),          "abc",  true  },
		{ Text("abc"),          "",     true  },
		{ Text(""),             "\n",   false },
		{ Text(),               "\n",   false },
	};
	for (Case const &c : cases)
		EXPECT_EQ(Talvessa::ends_with(c.string, c.suffix), c.expected)
			<< "'" << c.string.string() << "' '" << c.suffix << "'";
}


TEST(String_helpers, cut_end_within_the_string)
{
	struct Case { Text string; Genode::size_t count; char const *expected; };
	// The count may go up to the full length: 3 from "abc" leaves "". Only the requested number
	// goes, so 1 from "line\n\n" keeps the first newline.
	Case const cases[] = {
		{ Text("2023-05-04\n"),  1, "2023-05-04" },
		{ Text("line\n\n"),      1, "line\n"     },
		{ Text("abc"),           0, "abc"        },
		{ Text("abc"),           3, ""           },
		{ Text(""),              0, ""           },
	};
	// One capture spans the loop, so a line logged by any case fails the comparison at the end.
	Core_test::Log_capture log { };
	for (Case const &c : cases) {
		Text const result = Talvessa::cut_end(c.string, c.count);
		// Checked apart from the text, as an empty result has to be a valid string too.
		EXPECT_TRUE(result.valid());
		EXPECT_STREQ(result.string(), c.expected);
	}
	EXPECT_EQ(log.lines(), Lines { });
}


TEST(String_helpers, cut_end_outside_the_string_throws)
{
	struct Case { Text string; Genode::size_t count; char const *message; };
	// Each count exceeds the length by one, the smallest that must throw.
	Case const cases[] = {
		{ Text("abc"), 4, "Error: String: cannot cut 4 characters from 'abc'" },
		{ Text(""),    1, "Error: String: cannot cut 1 characters from ''"    },
		{ Text(),      1, "Error: String: cannot cut 1 characters from ''"    },
	};
	for (Case const &c : cases) {
		// Constructed anew for each case because the constructor clears the shared list; otherwise
		// the second case would still see the first message.
		Core_test::Log_capture log { };
		EXPECT_THROW(Talvessa::cut_end(c.string, c.count), Talvessa::String_exception);
		EXPECT_EQ(log.lines(), Lines { c.message });
	}
}
