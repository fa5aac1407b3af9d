/*
 * \brief  Slices listed by the desired properties
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/management/slice.h>

/* test includes */
#include <gtest/gtest.h>
#include "support.h"

/* standard includes */
#include <string>
#include <vector>

using Management::Desired_slices;
using Management::Slice;
using Lines = std::vector<std::string>;
using std::string;

namespace {

	/* "name pkg version" of each slice, and the log */
	struct Read
	{
		Host_test::Env env { };

		// Kept across calls of read(), so a second read() meets whatever state the first one left;
		// the test that reads twice depends on this.
		Desired_slices slices { };

		Lines read(string const &desired)
		{
			Lines result;
			// Slices are collected as the callback is called, so the order of the result is the
			// order of delivery. An exception from for_each passes through read() and the partial
			// result is lost.
			slices.for_each(parsed(desired), "dynamic", [&] (Slice const &s) {
				result.push_back(string(s.name.string()) + " " + s.pkg.string() + " "
				                 + s.version.string()); });
			return result;
		}
	};
}


TEST(Desired_slices, reads_every_well_formed_start_entry_in_order)
{
	Read r;
	// A missing version reads as "0", as for "c", whereas a missing pkg drops the entry, as for
	// "b".
	EXPECT_EQ((Lines { "a u/pkg/a/1 3", "c u/pkg/c/1 0" }),
	          r.read("{\"dynamic\":{\"deploy\":["
	                 "{\"start\":{\"name\":\"a\",\"pkg\":\"u/pkg/a/1\",\"version\":\"3\"}},"
	                 "{\"start\":{\"name\":\"b\"}},"
	                 "{\"start\":{\"name\":\"c\",\"pkg\":\"u/pkg/c/1\"}}]}}"));
	// The whole log is compared: one JSON error, then one warning. The index counts from zero over
	// all array elements, so "b" is 1.
	EXPECT_EQ((Lines { "Error: JSON: no such key: 'pkg'",
	                   "Warning: ignoring malformed \"start\" entry (index 1)" }), r.env.log());
}


TEST(Desired_slices, malformed_entries_are_skipped_with_their_index)
{
	Read r;
	EXPECT_EQ((Lines { "ok u/pkg/ok/1 0" }),
	          r.read("{\"dynamic\":{\"deploy\":["
	                 "5, {}, {\"start\":7}, {\"start\":{\"name\":1,\"pkg\":\"u/pkg/x/1\"}},"
	                 "{\"start\":{\"name\":\"v\",\"pkg\":\"u/pkg/v/1\",\"version\":2}},"
	                 "{\"start\":{\"name\":null,\"pkg\":\"u/pkg/x/1\"}},"
	                 "{\"start\":{\"name\":\"ok\",\"pkg\":\"u/pkg/ok/1\"}}]}}"));

	// Only the warnings are compared, as the log may also hold JSON errors about the cause.
	// rfind() with position 0 matches at the start of the line only.
	Lines warnings;
	for (string const &line : r.env.log())
		if (line.rfind("Warning: ", 0) == 0)
			warnings.push_back(line);
	Lines expected;
	// Indices 0 to 5 are the bad entries, among them a numeric version at 4: a version may be
	// absent, but not of another type. The valid entry at 6 must draw no warning.
	for (unsigned i = 0; i < 6; i++)
		expected.push_back("Warning: ignoring malformed \"start\" entry (index "
		                   + std::to_string(i) + ")");
	EXPECT_EQ(expected, warnings);
}


TEST(Desired_slices, reading_again_warns_no_more)
{
	Read r;
	string const desired = "{\"dynamic\":{\"deploy\":[{}, {\"start\":{\"name\":\"a\","
	                       "\"pkg\":\"u/pkg/a/1\"}}, {}]}}";
	r.read(desired);
	// Drops the warnings of the first read, so that the loop below sees only what the second one
	// logs.
	r.env.clear_log();
	EXPECT_EQ((Lines { "a u/pkg/a/1 0" }), r.read(desired));
	for (string const &line : r.env.log())
		EXPECT_EQ(string::npos, line.find("Warning")) << line;
}


TEST(Desired_slices, without_deploy_there_is_nothing_to_read)
{
	// The last case has a valid entry, but under "other", while read() asks for "dynamic".
	for (char const *desired : { "{}", "{\"dynamic\":null}", "{\"dynamic\":5}",
	                             "{\"dynamic\":{}}", "{\"dynamic\":{\"deploy\":null}}",
	                             "{\"other\":{\"deploy\":[{\"start\":{\"name\":\"a\","
	                             "\"pkg\":\"u/pkg/a/1\"}}]}}" }) {
		Read r;
		EXPECT_EQ(Lines { }, r.read(desired)) << desired;
		EXPECT_EQ(Lines { }, r.env.log()) << desired;
	}
}


TEST(Desired_slices, deploy_that_is_not_an_array_fails)
{
	Read r;
	// Unlike a malformed entry, which is skipped, a "deploy" of the wrong type ends the read with
	// an exception that reaches the caller.
	EXPECT_THROW(r.read("{\"dynamic\":{\"deploy\":{\"start\":{}}}}"), JSON::Exception);
	EXPECT_EQ((Lines { "Error: JSON: not an instance of 'array'" }), r.env.log());
}


TEST(Desired_slices, long_values_are_cut_to_their_capacity)
{
	Read r;
	string const name(150, 'n'), version(80, 'v');
	// Of 150 characters of the name 99 remain, and of 80 of the version 63. The entry is still
	// delivered, just shortened.
	EXPECT_EQ((Lines { string(99, 'n') + " u/pkg/a/1 " + string(63, 'v') }),
	          r.read("{\"dynamic\":{\"deploy\":[{\"start\":{\"name\":\"" + name + "\","
	                 "\"pkg\":\"u/pkg/a/1\",\"version\":\"" + version + "\"}}]}}"));
}
