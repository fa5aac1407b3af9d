/*
 * \brief  Azure result check and the span view of strings
 */

/* local includes */
#include <agent/core/azure.h>
#include <tests/core/log_capture.h>

/* standard includes */
#include <string>
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using Core_test::Lines;


// Checks the two helpers between Genode code and the Azure SDK: check() turns a negative result
// into one log line and an exception, and span() gives a view of a string's characters. The log is
// captured to compare its complete content.
TEST(Azure_check, passes_results_that_are_not_negative)
{
	Core_test::Log_capture log { };

	// The sign bit alone decides: 0x7fffffff is the largest value without it and still passes.
	for (az_result result : { az_result(0), az_result(AZ_OK), az_result(0x7fffffff) })
		EXPECT_NO_THROW(Azure::check(result, "get register topic"));

	EXPECT_EQ(log.lines(), Lines { });
}


TEST(Azure_check, logs_failure_sign_extended_and_throws)
{
	struct Case { az_result result; char const *what; char const *message; };
	// The 32-bit result is widened to 64 bits with its sign: 0x80010001 is printed with eight
	// leading f digits.
	Case const cases[] = {
		{ AZ_ERROR_ARG, "get register topic",
		  "Error: Azure: failed to get register topic: error code 0xffffffff80010001" },
		{ az_result(0x80000001), "parse twin response",
		  "Error: Azure: failed to parse twin response: error code 0xffffffff80000001" },
		{ az_result(-1), "get twin patch topic",
		  "Error: Azure: failed to get twin patch topic: error code 0xffffffffffffffff" },
	};
	for (Case const &c : cases) {
		// A capture per case, so exactly one line is expected.
		Core_test::Log_capture log { };
		EXPECT_THROW(Azure::check(c.result, c.what), Azure::Exception);
		EXPECT_EQ(log.lines(), Lines { c.message });
	}
}


TEST(Azure_span, views_the_characters_of_a_string)
{
	Genode::String<257> const topic { "$dps/registrations/res/#" };
	az_span const span = Azure::span(topic);

	// The same address shows that nothing is copied, so the string must outlive the span.
	EXPECT_EQ(az_span_ptr(span), (uint8_t const *)topic.string());
	// The 24 characters without the terminating NUL.
	EXPECT_EQ(az_span_size(span), 24);
}


TEST(Azure_span, empty_and_invalid_strings_give_empty_spans)
{
	EXPECT_EQ(az_span_size(Azure::span(Genode::String<8>(""))), 0);
	// A default-constructed string has length 0, without even a NUL, so subtracting one for the
	// terminator must not go below zero.
	EXPECT_EQ(az_span_size(Azure::span(Genode::String<8>())), 0);
	EXPECT_TRUE(az_span_is_content_equal(Azure::span(Genode::String<8>()), AZ_SPAN_EMPTY));
}
