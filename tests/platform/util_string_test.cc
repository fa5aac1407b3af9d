/*
 * \brief  Tests of String, printing and text-to-value conversion
 */

/* Genode includes */
#include <util/string.h>

/* standard-library includes */
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Genode;

namespace {

	// Prints the arguments through Output::out_args into a growing std::string. Unlike a
	// String<N>, this cuts nothing, so even the 309 digits of the largest double can be compared
	// whole.
	template <typename... ARGS>
	std::string printed(ARGS &&... args)
	{
		struct Collect : Output
		{
			std::string text { };
			// The single override: strings and numbers must arrive here character by character
			// too, or they would be absent from the text.
			void out_char(char c) override { text.push_back(c); }
		} out;
		Output::out_args(out, args...);
		return out.text;
	}
}


TEST(String, cuts_to_capacity_minus_one)
{
	String<8> const cut("abcdefghij");
	EXPECT_STREQ("abcdefg", cut.string());
	// The length counts the terminating NUL: seven characters plus one.
	EXPECT_EQ(8u, cut.length());

	String<8> const fit("abcdefg");
	EXPECT_EQ(8u, fit.length());

	// The arguments form "abc12345xyz", and a capacity of 8 keeps seven characters, which cuts in
	// the middle of the number.
	String<8> const printed_cut("abc", 12345, "xyz");
	EXPECT_STREQ("abc1234", printed_cut.string());
}


TEST(String, validity_and_empty_strings)
{
	// A default-constructed string has length 0, not even a NUL, while the empty string below has
	// length 1. This difference is what valid() reports; the text is "" in both cases.
	String<8> const invalid;
	EXPECT_FALSE(invalid.valid());
	EXPECT_EQ(0u, invalid.length());
	EXPECT_STREQ("", invalid.string());
	EXPECT_TRUE(invalid == "");

	String<8> const empty("");
	EXPECT_TRUE(empty.valid());
	EXPECT_EQ(1u, empty.length());

	String<8> const from_null((char const *)nullptr);
	EXPECT_TRUE(from_null.valid());
	EXPECT_STREQ("", from_null.string());

	/* other capacities go through printing, giving a valid empty string */
	String<16> const widened(invalid);
	EXPECT_TRUE(widened.valid());

	// A copy of the same capacity keeps the length of 0 and so stays invalid, unlike the widened
	// string above.
	String<8> const same(invalid);
	EXPECT_FALSE(same.valid());
}


TEST(String, arguments_back_to_back)
{
	EXPECT_STREQ("abc12x", String<32>("abc", 12, "x").string());
	// Nothing is put between the arguments: the space in the result comes from the literal " ok=".
	EXPECT_STREQ("x=-5 ok=1", String<32>("x=", -5, " ok=", true).string());
}


TEST(String, comparison)
{
	String<16> const abc("abc");
	EXPECT_TRUE(abc == "abc");
	EXPECT_TRUE(abc != "abd");
	EXPECT_TRUE(abc == String<4>("abc"));
	EXPECT_TRUE(String<8>("b") > abc);
	EXPECT_FALSE(abc > String<8>("b"));

	/* plain char is signed: bytes of 0x80 and above sort before ASCII */
	EXPECT_TRUE(String<8>("a") > String<8>("\xc3\xa4"));
	// As signed char, 0xc3 is -61 and 'M' is 77, so the first byte already decides.
	EXPECT_LT(Genode::strcmp("\xc3\xa4", "M"), 0);
}


// Holds the text already printed, as the conversions run while a table is built and the loop
// behind it just compares.
struct Print_case { std::string text; std::string expected; };

TEST(Print, values)
{
	// The argument's type decides the form: 'a' prints as the integer 97, padding fills up to the
	// type's width (8 digits for int, 2 for unsigned char), and Hex(-1) stays within 32 bits.
	// Fractions are cut after six digits, not rounded: 3.14159265 ends in 592, not 593. Byte
	// counts take a unit only if it divides them evenly: 8192 is 8K, but 1000 stays 1000.
	Print_case const cases[] = {
		{ printed(0),                                       "0"          },
		{ printed(-42),                                     "-42"        },
		{ printed(-9223372036854775807LL - 1),              "-9223372036854775808" },
		{ printed(18446744073709551615ULL),                 "18446744073709551615" },
		{ printed(true),                                    "1"          },
		{ printed(false),                                   "0"          },
		{ printed('a'),                                     "97"         },
		{ printed(Char('a')),                               "a"          },
		{ printed(Hex(255)),                                "0xff"       },
		{ printed(Hex(0)),                                  "0x0"        },
		{ printed(Hex(255, Hex::OMIT_PREFIX, Hex::PAD)),    "000000ff"   },
		{ printed(Hex((unsigned char)5, Hex::PREFIX, Hex::PAD)), "0x05"  },
		{ printed(Hex(-1)),                                 "0xffffffff" },
		{ printed(Hex((short)-1)),                          "0xffff"     },
		{ printed((void const *)0x1234),                    "0x1234"     },
		{ printed(1.5),                                     "1.50"       },
		{ printed(2.0),                                     "2.0"        },
		{ printed(0.1),                                     "0.10"       },
		{ printed(1.25),                                    "1.250"      },
		{ printed(3.14159265),                              "3.141592"   },
		{ printed(-0.5),                                    "-0.50"      },
		{ printed(Number_of_bytes(8192)),                   "8K"         },
		{ printed(Number_of_bytes(3*1024*1024)),            "3M"         },
		{ printed(Number_of_bytes(2UL*1024*1024*1024)),     "2G"         },
		{ printed(Number_of_bytes(1000)),                   "1000"       },
		{ printed(Number_of_bytes(0)),                      "0"          },
		{ printed(Cstring("abcdef", 3)),                    "abc"        },
		{ printed(Cstring("ab\0cd", 5)),                    "ab"         },
		{ printed(Cstring(nullptr)),                        ""           },
		{ printed((char const *)nullptr),                   ""           },
	};
	for (Print_case const &c : cases)
		EXPECT_EQ(c.expected, c.text);
}


/*
 * Doubles out of the 64-bit range print their exact integer value, every
 * double prints without undefined behaviour (the sanitizer build checks
 * the conversions), and no digit is lost or made up
 */
TEST(Print, doubles_of_every_range)
{
	// The infinity also ends the loops below: once a product overflows the range of double it
	// becomes infinite, and 'v < inf' turns false.
	double const inf = __builtin_inf(), nan = __builtin_nan("");

	// The expected digits are those of the stored double, not of the literal: 1e23 has no exact
	// double, and the nearest one is 99999999999999991611392. Values too small for six fraction
	// digits print as zero but keep their sign.
	Print_case const cases[] = {
		{ printed(18446744073709549568.0),  "18446744073709549568.0"   },  /* below 2^64 */
		{ printed(18446744073709551616.0),  "18446744073709551616.0"   },  /* 2^64 */
		{ printed(1.2197e20),               "121970000000000000000.0"  },
		{ printed(1e23),                    "99999999999999991611392.0" },
		{ printed(1e63),  "1000000000000000057857959942726969827393378689175040438172647424.0" },
		{ printed(-1.8446744073709552e19),  "-18446744073709551616.0"  },
		{ printed(1e-300),                  "0.000000"                 },
		{ printed(-4.9406564584124654e-324), "-0.000000"               },
		{ printed(0.999999999),             "0.999999"                 },
		{ printed(inf),                     "inf"                      },
		{ printed(-inf),                    "-inf"                     },
		{ printed(nan),                     "nan"                      },
		{ printed(1.7976931348623157e308),
		  "17976931348623157081452742373170435679807056752584499659891747680315726078002853876"
		  "05895586327668781715404589535143824642343213268894641827684675467035375169860499105"
		  "76551282076245490090389328944075868508455133942304583236903222948165808559332123348"
		  "274797826204144723168738177180919299881250404026184124858368.0" },
	};
	for (Print_case const &c : cases)
		EXPECT_EQ(c.expected, c.text);

	/* every power of two and of ten from 2^53 on against the C library */
	auto expect_exact = [] (double v) {
		// Room for the longest value: a sign, 309 digits, ".0" and the NUL take 313 bytes.
		char buf[400];
		// The ".0" is literal text in the format, added to match how printed() ends a whole
		// number.
		snprintf(buf, sizeof(buf), "%.0f.0", v);
		EXPECT_EQ(buf, printed(v));
	};
	// From 2^53 on, neighbouring doubles are at least 1 apart, so each value is a whole number and
	// the fixed ".0" is right. 1e16 in the next loop lies above that bound too.
	for (double v = 9007199254740992.0; v < inf; v *= 2)  expect_exact(v);
	for (double v = 1e16; v < inf; v *= 10)               expect_exact(v);
	// Covers negative values, with factors of 3 to vary the mantissa bits. The + 1 matters for the
	// first value, giving -9007199254740991; from 3 * 2^53 on, it is lost in rounding.
	for (double v = 9007199254740992.0; v < inf; v *= 3)  expect_exact(-v + 1);
}


// One conversion case. 'initial' is what the variable holds before the call, so a row shows
// whether a failed conversion overwrites the value or leaves it; 'consumed' is the number of
// characters used.
template <typename T>
struct Conversion { char const *text; T initial; T expected; size_t consumed; };

template <typename T, size_t N>
static void expect_conversions(Conversion<T> const (&cases)[N])
{
	for (Conversion<T> const &c : cases) {
		// A fresh copy for each case, so no result leaks into the next one.
		T value = c.initial;
		EXPECT_EQ(c.consumed, ascii_to(c.text, value)) << "'" << c.text << "'";
		EXPECT_EQ(c.expected, value) << "'" << c.text << "'";
	}
}


TEST(Ascii_to, unsigned_values)
{
	// Text without a leading number consumes nothing but still overwrites the 7 with 0, and a
	// minus sign is not accepted. A leading zero does not mean octal: "017" is 17, not 15.
	Conversion<unsigned long> const cases[] = {
		{ "42",    7, 42, 2 },
		{ "0x1F",  7, 31, 4 },
		{ "0X1f",  7, 31, 4 },
		{ "017",   7, 17, 3 },
		{ "12abc", 7, 12, 2 },
		{ "",      7,  0, 0 },
		{ "-1",    7,  0, 0 },
		{ "x",     7,  0, 0 },
	};
	expect_conversions(cases);

	unsigned wrapped = 0;
	ascii_to("99999999999", wrapped);
	// Too large a number wraps modulo 2^32 instead of failing: 99999999999 - 23 * 2^32 =
	// 1215752191.
	EXPECT_EQ((unsigned)(99999999999ULL), wrapped);
}


TEST(Ascii_to, signed_values)
{
	// Unlike the unsigned case, a failed conversion leaves the initial 3 in place. A sign without
	// a digit behind it counts as a failure and is not consumed.
	Conversion<long> const cases[] = {
		{ "-7",  3, -7, 2 },
		{ "+7",  3,  7, 2 },
		{ "12x", 3, 12, 2 },
		{ "x",   3,  3, 0 },
		{ "-",   3,  3, 0 },
		{ "",    3,  3, 0 },
	};
	expect_conversions(cases);
}


TEST(Ascii_to, bool_values)
{
	// Words are matched as prefixes and in lower case only: "yesterday" is taken as "yes" with
	// three characters consumed. Without a match, the value stays as it was, also for "1".
	Conversion<bool> const cases[] = {
		{ "yes",       false, true,  3 },
		{ "true",      false, true,  4 },
		{ "on",        false, true,  2 },
		{ "no",        true,  false, 2 },
		{ "false",     true,  false, 5 },
		{ "off",       true,  false, 3 },
		{ "yesterday", false, true,  3 },
		{ "YES",       false, false, 0 },
		{ "1",         true,  true,  0 },
		{ "maybe",     true,  true,  0 },
	};
	expect_conversions(cases);
}


TEST(Ascii_to, doubles_and_byte_counts)
{
	Conversion<double> const doubles[] = {
		{ "2.5",  0, 2.5,  3 },
		{ "-0.25", 0, -0.25, 5 },
		{ "7",    0, 7,    1 },
		{ "3.x",  0, 3,    2 },  /* the '.' is consumed, as by Genode's 'parse' */
		{ "x",    1, 0,    0 },  /* and the value written, even without a digit */
		{ ".5",   1, 0.5,  2 },
	};
	expect_conversions(doubles);

	Number_of_bytes n;
	EXPECT_EQ(2u, ascii_to("4K", n));
	EXPECT_EQ(4096u, (size_t)n);
	EXPECT_EQ(2u, ascii_to("2M", n));
	EXPECT_EQ(2u*1024*1024, (size_t)n);
	EXPECT_EQ(2u, ascii_to("1G", n));
	EXPECT_EQ(1024UL*1024*1024, (size_t)n);
	EXPECT_EQ(3u, ascii_to("100", n));
	EXPECT_EQ(100u, (size_t)n);
	// A unit without digits is no number: nothing is consumed, and n keeps the 100 of the
	// conversion before.
	EXPECT_EQ(0u, ascii_to("K", n));
	EXPECT_EQ(100u, (size_t)n);
}


TEST(Parse, spans_end_the_text)
{
	unsigned long u = 7;
	// The span ends the number, not a NUL or a non-digit: two characters of "12345" give 12.
	EXPECT_EQ(2u, parse(Span("12345", 2), u));
	EXPECT_EQ(12u, u);

	/* a "0x" prefix counts in a span longer than two characters only */
	EXPECT_EQ(1u, parse(Span("0x1", 2), u));
	// Of the characters "0x" only the '0' is parsed, so one is consumed and u goes from 12 to 0.
	EXPECT_EQ(0u, u);
	EXPECT_EQ(3u, parse(Span("0x1", 3), u));
	EXPECT_EQ(1u, u);

	int i = 5;
	EXPECT_EQ(0u, parse(Span("-", 1), i));
	EXPECT_EQ(5, i);
	EXPECT_EQ(2u, parse(Span("-3", 2), i));
	EXPECT_EQ(-3, i);

	bool b = false;
	EXPECT_EQ(0u, parse(Span("ye", 2), b));
	EXPECT_EQ(3u, parse(Span("yes", 3), b));
	EXPECT_TRUE(b);

	double d = 1;
	// An empty span leaves d untouched, whereas ascii_to() on "x" above writes 0.
	EXPECT_EQ(0u, parse(Span("", 0), d));
	EXPECT_EQ(1, d);

	Num_bytes n { 0 };
	EXPECT_EQ(2u, parse(Span("8K", 2), n));
	EXPECT_EQ(8192u, (size_t)n);
	// The 'K' lies outside the span, so the result is 8 and not 8192.
	EXPECT_EQ(1u, parse(Span("8K", 1), n));
	EXPECT_EQ(8u, (size_t)n);
}


TEST(Span, cut_split_and_compare)
{
	Span const s("a|bc||", 6);
	std::vector<std::string> parts;
	// The guard covers parts with a null start, from which no std::string may be built. Four parts
	// result, as the two trailing separators each end one: "a", "bc", "" and "".
	s.split('|', [&] (Span const &p) { parts.emplace_back(p.start ? std::string(p.start, p.num_bytes) : ""); });
	EXPECT_EQ((std::vector<std::string> { "a", "bc", "", "" }), parts);

	// Only the first separator cuts; the ones behind it stay in the tail.
	s.cut('|', [&] (Span const &head, Span const &tail) {
		EXPECT_EQ("a", std::string(head.start, head.num_bytes));
		EXPECT_EQ("bc||", std::string(tail.start, tail.num_bytes)); });

	EXPECT_TRUE(Span("abc", 3).equals(Span("abcd", 3)));
	EXPECT_TRUE(Span("abc", 3).starts_with(Span("ab", 2)));
	EXPECT_TRUE(Span("abc", 3).ends_with(Span("bc", 2)));
	EXPECT_EQ("x y", Span("  x y ", 6).trimmed([] (Span const &t) {
		return std::string(t.start, t.num_bytes); }));

	String<8> const str("abc");
	// The span leaves out the NUL, so it is one shorter than length() would be.
	EXPECT_EQ(3u, str.with_span([] (Span const &t) { return t.num_bytes; }));

	char buf[8];
	// The result is the number of characters written. No NUL is counted, hence the explicit length
	// when the buffer is read below.
	auto const printed = Byte_range_ptr(buf, sizeof(buf)).as_output([] (Output &out) {
		print(out, "n=", 42); });
	EXPECT_TRUE(printed == size_t(4));
	EXPECT_EQ("n=42", std::string(buf, 4));
	// Four characters do not fit into three bytes. That is reported as an error, not as a
	// shortened text.
	EXPECT_TRUE(Byte_range_ptr(buf, 3).as_output([] (Output &out) { print(out, "n=42"); })
	            == Buffer_error::EXCEEDED);
}


TEST(Cstring_helpers, copy_and_compare)
{
	char buf[4];
	// The size includes the NUL, so four bytes take three characters.
	copy_cstring(buf, "abcdef", sizeof(buf));
	EXPECT_STREQ("abc", buf);

	copy_cstring(buf, nullptr, sizeof(buf));
	EXPECT_STREQ("", buf);

	// The limit of 3 keeps the differing fourth character out of the comparison.
	EXPECT_EQ(0, Genode::strcmp("abcX", "abcY", 3));
	EXPECT_LT(Genode::strcmp("abc", "abd"), 0);
	EXPECT_GT(Genode::strcmp("abc", "ab"), 0);
	EXPECT_EQ(0, Genode::strcmp(nullptr, ""));
}
