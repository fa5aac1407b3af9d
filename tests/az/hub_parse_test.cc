/*
 * \brief  Parse of received twin and direct-method topics
 */

/* local includes */
#include "clients.h"

/* standard includes */
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using namespace Az_test;

namespace {

	using U = std::optional<uint32_t>;

	// A topic with the result and the fields its parse must give. Fields a row leaves out default
	// to "not written", so a row ending at its result, such as 'v33_ends_after_status_slash',
	// demands that the parser left the whole set alone.
	struct Twin_case
	{
		char const *name;
		std::string topic;
		az_result   result;
		// An empty optional means the field must still hold the fill pattern. Rows with '{ }, 200'
		// thus expect a status but no type: the parse stored the status before it failed.
		U           response_type { }, status { };
		// The default differs from EMPTY, which requires that the parser did write the field, with
		// AZ_SPAN_EMPTY.
		Span_expect request_id { }, version { };
	};

	std::ostream &operator << (std::ostream &out, Twin_case const &c) { return out << c.name; }

	// The enum values become optional numbers, so a row can hold either one of these or '{ }' in
	// the same column.
	U const GET      = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_GET;
	U const DESIRED  = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_DESIRED_PROPERTIES;
	U const REPORTED = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REPORTED_PROPERTIES;
	U const ERROR    = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REQUEST_ERROR;

	// Some rows pin down limits. Status 4294967295 is the largest 32-bit value and parses as a
	// request error, while 4294967296 no longer fits and gives AZ_ERROR_UNEXPECTED_CHAR. In
	// 'patch_holding_res_taken_as_response' the "res/" inside the query wins over the PATCH
	// prefix: 5 is read as the status, then the topic ends where a slash should follow.
	std::vector<Twin_case> const twin_cases {
		{ "v27_get", "$iothub/twin/res/200/?$rid=get_twin_1",
		  AZ_OK, GET, 200, T("get_twin_1"), EMPTY },
		{ "v28_reported_with_version", "$iothub/twin/res/204/?$rid=42&$version=5",
		  AZ_OK, REPORTED, 204, T("42"), T("5") },
		{ "v29_reported_without_version", "$iothub/twin/res/204/?$rid=42",
		  AZ_OK, REPORTED, 204, T("42"), EMPTY },
		{ "v30_request_error", "$iothub/twin/res/400/?$rid=42&$version=5",
		  AZ_OK, ERROR, 400, T("42"), EMPTY },
		{ "v31_no_request_id", "$iothub/twin/res/200/?$version=1",
		  AZ_ERROR_ITEM_NOT_FOUND, { }, 200 },
		{ "v32_no_slash_after_status", "$iothub/twin/res/200",
		  AZ_ERROR_UNEXPECTED_END, { }, 200 },
		{ "v33_ends_after_status_slash", "$iothub/twin/res/200/", AZ_ERROR_ARG },
		{ "v34_desired_patch", "$iothub/twin/PATCH/properties/desired/?$version=12",
		  AZ_OK, DESIRED, 200, EMPTY, T("12") },
		{ "v35_desired_patch_without_version", "$iothub/twin/PATCH/properties/desired/?$rid=1",
		  AZ_ERROR_ITEM_NOT_FOUND },

		/* statuses and properties */
		{ "status_with_plus", "$iothub/twin/res/+204/?$rid=1",
		  AZ_OK, REPORTED, 204, T("1"), EMPTY },
		{ "get_ignores_version", "$iothub/twin/res/201/?$rid=1&$version=4",
		  AZ_OK, GET, 201, T("1"), EMPTY },
		{ "properties_in_any_order", "$iothub/twin/res/204/?$version=7&$rid=8",
		  AZ_OK, REPORTED, 204, T("8"), T("7") },
		{ "pair_without_equals_hides_next", "$iothub/twin/res/200/?x&$rid=1",
		  AZ_ERROR_ITEM_NOT_FOUND, { }, 200 },
		{ "value_holding_equals", "$iothub/twin/res/200/?$rid=1=2",
		  AZ_OK, GET, 200, T("1=2"), EMPTY },
		{ "empty_value_before_ampersand", "$iothub/twin/res/200/?$rid=&x=1",
		  AZ_OK, GET, 200, T(""), EMPTY },
		{ "byte_after_slash_unchecked", "$iothub/twin/res/200/x$rid=1&",
		  AZ_OK, GET, 200, T("1"), EMPTY },
		{ "status_not_a_number", "$iothub/twin/res/abc/?$rid=1", AZ_ERROR_UNEXPECTED_CHAR },
		{ "status_too_large", "$iothub/twin/res/4294967296/?$rid=1", AZ_ERROR_UNEXPECTED_CHAR },
		{ "largest_status_is_an_error", "$iothub/twin/res/4294967295/?$rid=1",
		  AZ_OK, ERROR, 4294967295u, T("1"), EMPTY },
		{ "patch_holding_res_taken_as_response",
		  "$iothub/twin/PATCH/properties/desired/?$version=1&x=res/5",
		  AZ_ERROR_UNEXPECTED_END, { }, 5 },

		/* topics of other kinds */
		{ "own_get_topic", "$iothub/twin/GET/?$rid=1", AZ_ERROR_IOT_TOPIC_NO_MATCH },
		{ "own_reported_patch_topic", "$iothub/twin/PATCH/properties/reported/?$rid=1",
		  AZ_ERROR_IOT_TOPIC_NO_MATCH },
		{ "method_topic", "$iothub/methods/POST/reboot/?$rid=1", AZ_ERROR_IOT_TOPIC_NO_MATCH },

		/* bytes before the twin prefix do not shift what is parsed */
		{ "prefixed_response", "abc$iothub/twin/res/200/?$rid=1",
		  AZ_OK, GET, 200, T("1"), EMPTY },
		{ "prefixed_patch", "abc$iothub/twin/PATCH/properties/desired/?$version=3",
		  AZ_OK, DESIRED, 200, EMPTY, T("3") },

		/* malformed topics that would make the SDK spin */
		{ "ends_after_desired", "$iothub/twin/PATCH/properties/desired/", AZ_ERROR_ARG },
		{ "empty_request_id_at_end", "$iothub/twin/res/200/?$rid=", AZ_ERROR_ARG },
		{ "empty_version_at_end", "$iothub/twin/res/204/?$rid=1&$version=", AZ_ERROR_ARG },
		{ "empty_patch_version_at_end", "$iothub/twin/PATCH/properties/desired/?$version=",
		  AZ_ERROR_ARG },
	};

	struct Twin_parse_test : testing::TestWithParam<Twin_case> { };


	// Like Twin_case, but for direct methods: a row that expects an error gives no fields, so both
	// spans must remain unwritten.
	struct Method_case
	{
		char const *name;
		std::string topic;
		az_result   result;
		Span_expect method_name { }, request_id { };
	};

	std::ostream &operator << (std::ostream &out, Method_case const &c) { return out << c.name; }

	// Unlike in twin topics, the text after "$rid=" is not split into properties: "ab&x=1" is the
	// whole request id. The name reaches up to "/?$rid=", so "a/b" keeps its slash, and "do%20it"
	// stays encoded. T("") asks for a zero-length span that still points into the topic, which
	// EMPTY would not accept.
	std::vector<Method_case> const method_cases {
		{ "v36_reboot", "$iothub/methods/POST/reboot/?$rid=1", AZ_OK, T("reboot"), T("1") },
		{ "v37_nothing_decoded", "$iothub/methods/POST/do%20it/?$rid=ab&x=1",
		  AZ_OK, T("do%20it"), T("ab&x=1") },
		{ "v38_no_request_id", "$iothub/methods/POST/reboot", AZ_ERROR_IOT_TOPIC_NO_MATCH },
		{ "name_holding_slash", "$iothub/methods/POST/a/b/?$rid=1", AZ_OK, T("a/b"), T("1") },
		{ "empty_name_and_id", "$iothub/methods/POST//?$rid=", AZ_OK, T(""), T("") },
		{ "response_topic", "$iothub/methods/res/200/?$rid=1", AZ_ERROR_IOT_TOPIC_NO_MATCH },
		{ "twin_topic", "$iothub/twin/res/200/?$rid=1", AZ_ERROR_IOT_TOPIC_NO_MATCH },
	};

	struct Method_parse_test : testing::TestWithParam<Method_case> { };
}


TEST_P(Twin_parse_test, result_and_fields)
{
	// A copy, as span() needs a non-const string. The parsed spans point into this very c.topic,
	// so it has to stay alive and unchanged until the last check.
	Twin_case c = GetParam();
	az_iot_hub_client const client = hub_client();

	az_iot_hub_client_twin_response response;
	// Must come before the parse, since mismatch() recognises an unwritten field by this pattern.
	fill_unwritten(response);

	EXPECT_EQ(az_iot_hub_client_twin_parse_received_topic(&client, span(c.topic), &response),
	          c.result);
	// Also reached when the result was wrong or an error was expected, which is how the rows check
	// what a failed parse has stored.
	EXPECT_EQ(mismatch(response.response_type, c.response_type), "") << "response_type";
	EXPECT_EQ(mismatch(response.status, c.status), "")               << "status";
	// The same c.topic goes in as the input, because mismatch() compares addresses: a span outside
	// its bytes fails even if its text is equal.
	EXPECT_EQ(mismatch(response.request_id, c.request_id, c.topic), "") << "request_id";
	EXPECT_EQ(mismatch(response.version, c.version, c.topic), "")    << "version";
}


INSTANTIATE_TEST_SUITE_P(Az, Twin_parse_test, testing::ValuesIn(twin_cases),
                         Case_name());


TEST_P(Method_parse_test, result_and_fields)
{
	// Copied for the same reasons as in the twin test: span() wants a non-const string, and name
	// and request id are checked to lie inside it.
	Method_case c = GetParam();
	az_iot_hub_client const client = hub_client();

	az_iot_hub_client_method_request request;
	// Makes a span the parser did not touch distinguishable from one it set to empty.
	fill_unwritten(request);

	EXPECT_EQ(az_iot_hub_client_methods_parse_received_topic(&client, span(c.topic), &request),
	          c.result);
	EXPECT_EQ(mismatch(request.name, c.method_name, c.topic), "")      << "name";
	EXPECT_EQ(mismatch(request.request_id, c.request_id, c.topic), "") << "request_id";
}


INSTANTIATE_TEST_SUITE_P(Az, Method_parse_test, testing::ValuesIn(method_cases),
                         Case_name());
