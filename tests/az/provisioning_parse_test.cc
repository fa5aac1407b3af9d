/*
 * \brief  Parse of the responses of the Device Provisioning Service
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

	/* expected registration state; every field "not written" unless set */
	struct State
	{
		// A default-constructed Span_expect, like an empty U, stands for a field the parser must
		// leave untouched. That differs from EMPTY and 0, which expect a write. The order of the
		// fields matters, because reset() fills them by position.
		Span_expect hub { }, device { };
		// error_code comes before extended_error_code, both here and in the arguments of
		// with_error(). The two have the same type, so swapping them would still compile.
		U           error_code { }, extended_error_code { };
		Span_expect message { }, tracking_id { }, timestamp { }, payload { };

		/* the state as reset when the payload turns out to be an object */
		static State reset()
		{
			// The values go by position: hub and device, the two error codes, then message,
			// tracking_id, timestamp and payload. A new field needs a value at the matching place
			// here, otherwise later values shift or the new field keeps its "not written" default.
			return { EMPTY, EMPTY, 0, 0, EMPTY, EMPTY, EMPTY, EMPTY };
		}

		// Works on a copy, so calls can be chained from reset() and each one replaces just its own
		// group. Both spans have to be given: v23 passes T("h.net") and EMPTY, since the device
		// keeps its reset value when the payload names the hub alone.
		State with_hub(Span_expect h, Span_expect d) const
		{
			State s = *this; s.hub = h; s.device = d; return s;
		}

		// The cases pair the full number from the payload with its thousandth, rounded down:
		// 401002 goes with 401, 400207 with 400, and 4294967295 with 4294967. The short one is the
		// first argument.
		State with_error(uint32_t code, uint32_t extended) const
		{
			State s = *this; s.error_code = code; s.extended_error_code = extended; return s;
		}

		// Sets all three fields at once, so a case in which one of them is absent has to pass
		// EMPTY for it. v14 does this for the message and the tracking id, as a successful
		// registration still carries a timestamp.
		State with_message(Span_expect m, Span_expect tracking, Span_expect time) const
		{
			State s = *this; s.message = m; s.tracking_id = tracking; s.timestamp = time;
			return s;
		}

		// The payload is expected as raw JSON text with its outer braces, such as {"a":[1,2]}, and
		// not as parsed values.
		State with_payload(Span_expect p) const { State s = *this; s.payload = p; return s; }
	};

	// One row of a test table: the topic and payload to feed in, the expected result code, and
	// what each response field must hold afterwards. Rows are filled by position, and members left
	// off at the end fall back to "not written".
	struct Dps_case
	{
		// Plain pointer without ownership. The rows pass string literals, which live as long as
		// the program; a pointer into a temporary string would dangle by the time the tests run.
		char const *name;
		// Topic and payload are owned strings, so a row can be assembled at start-up, and bytes
		// such as \x01 or a cut-off object can be stored as they are.
		std::string topic;
		std::string payload;
		// Has no default, so every row states its result. A failing result does not mean an
		// untouched response: the fields below say how far the parser got before it gave up.
		az_result   result;
		// status is the number from the topic, operation_status the one derived from the JSON
		// text. An explicit 0 for retry_after expects a written zero, while { } expects no write:
		// v17 fails on the retry-after value and leaves the field out, v20 gets past the topic and
		// expects 0.
		U           status { }, operation_status { }, retry_after { };
		Span_expect operation_id { };
		State       state { };
	};

	// googletest uses this to print the parameter of a failing test; without it the raw bytes of
	// the struct would be dumped. It has to stay in the namespace of Dps_case to be found by
	// argument-dependent lookup.
	std::ostream &operator << (std::ostream &out, Dps_case const &c) { return out << c.name; }

	// Has no retry-after property, which is why the rows using it expect 0 seconds once the topic
	// has been read. It must be defined above the tables, because globals in one source file are
	// initialised from top to bottom and the tables copy this string.
	std::string const RES_200 = "$dps/registrations/res/200/?$rid=1";

	// Held as U so that a row can use either a status or { } in the same place. DISABLED and
	// UNASSIGNED occur in one row each and are wrapped there.
	U const ASSIGNING = AZ_IOT_PROVISIONING_STATUS_ASSIGNING;
	U const ASSIGNED  = AZ_IOT_PROVISIONING_STATUS_ASSIGNED;
	// Also the expected fallback when the members end without a usable operationId and status
	// pair, whether or not the payload says "failed". In v21 the id "4.abc" is present but the
	// status is missing, so FAILED and an EMPTY id are expected.
	U const FAILED    = AZ_IOT_PROVISIONING_STATUS_FAILED;

	// Used for both the payload and the expected span of v13, so the two cannot drift apart. The
	// expected text excludes the surrounding quotes.
	std::string const OP_LONG = "4.d0a671905ea5b2c8.e7173b7b-0e54-4aa0-9d20-aeb1b89e6c7d";

	// Builds a valid object whose last member holds 'depth' arrays inside each other; nested(2)
	// ends in "deep":[[]]}. The object itself is one level, so nested(63) reaches 64 levels and
	// passes, while nested(64) reaches 65 and overflows.
	std::string nested(unsigned depth)
	{
		// operationId and status come before the deep member, so they have been read when the
		// overflow is reported. The 65-level case therefore still expects ASSIGNED and "x". Each
		// bracket is closed, which leaves depth as the one reason to fail.
		return "{\"operationId\":\"x\",\"status\":\"assigned\",\"deep\":"
		     + std::string(depth, '[') + std::string(depth, ']') + "}";
	}

	// The number of values in a row shows where parsing stops. A bad topic or status number leaves
	// everything unwritten (v18, v19); a bad retry-after leaves just the status (v17); a payload
	// that is no object adds retry_after (v20). Once an object starts, the state is reset. A
	// malformed or mistyped member then keeps what was read: status_number retains the id "o". If
	// the members end without operationId or status, the id becomes EMPTY and the status FAILED,
	// with ITEM_NOT_FOUND unless a top-level errorCode was read.
	std::vector<Dps_case> const dps_cases {
		{ "v13_assigning_with_retry", "$dps/registrations/res/202/?$rid=1&retry-after=3",
		  "{\"operationId\":\"" + OP_LONG + "\",\"status\":\"assigning\"}",
		  AZ_OK, 202, ASSIGNING, 3, T(OP_LONG), State::reset() },
		{ "v14_assigned", RES_200,
		  "{\"operationId\":\"4.abc\",\"status\":\"assigned\",\"registrationState\":{\"x509\":{},"
		  "\"registrationId\":\"my-device\","
		  "\"createdDateTimeUtc\":\"2020-04-10T03:11:13.0276997Z\","
		  "\"assignedHub\":\"contoso.azure-devices.net\",\"deviceId\":\"my-device\","
		  "\"status\":\"assigned\",\"substatus\":\"initialAssignment\","
		  "\"lastUpdatedDateTimeUtc\":\"2020-04-10T03:11:13.2096201Z\",\"etag\":\"IjYx\","
		  "\"payload\":{\"a\":[1,2]}}}",
		  AZ_OK, 200, ASSIGNED, 0, T("4.abc"),
		  State::reset().with_hub(T("contoso.azure-devices.net"), T("my-device"))
		                .with_message(EMPTY, EMPTY, T("2020-04-10T03:11:13.2096201Z"))
		                .with_payload(T("{\"a\":[1,2]}")) },
		{ "v15_error_without_operation", "$dps/registrations/res/401/?$rid=1",
		  "{\"errorCode\":401002,\"trackingId\":\"8ad0463c-6427-4479-9dfa-3e8bb7003e9b\","
		  "\"message\":\"Invalid certificate.\","
		  "\"timestampUtc\":\"2020-04-10T05:24:22.4718526Z\"}",
		  AZ_OK, 401, FAILED, 0, EMPTY,
		  State::reset().with_error(401, 401002)
		                .with_message(T("Invalid certificate."),
		                              T("8ad0463c-6427-4479-9dfa-3e8bb7003e9b"),
		                              T("2020-04-10T05:24:22.4718526Z")) },
		{ "v16_failed_registration", RES_200,
		  "{\"operationId\":\"4.abc\",\"status\":\"failed\",\"registrationState\":{"
		  "\"registrationId\":\"my-device\",\"status\":\"failed\",\"errorCode\":400207,"
		  "\"errorMessage\":\"Custom allocation failed\","
		  "\"lastUpdatedDateTimeUtc\":\"2020-04-10T03:11:13.2096201Z\"}}",
		  AZ_OK, 200, FAILED, 0, T("4.abc"),
		  State::reset().with_error(400, 400207)
		                .with_message(T("Custom allocation failed"), EMPTY,
		                              T("2020-04-10T03:11:13.2096201Z")) },
		{ "v17_bad_retry_after", "$dps/registrations/res/429/?$rid=1&retry-after=x",
		  "{\"errorCode\":429001}", AZ_ERROR_UNEXPECTED_CHAR, 429 },
		{ "v18_bad_status", "$dps/registrations/res/abc/?$rid=1", "{}",
		  AZ_ERROR_UNEXPECTED_CHAR },
		{ "v19_prefix_not_at_start", "x$dps/registrations/res/200/?$rid=1", "{}",
		  AZ_ERROR_IOT_TOPIC_NO_MATCH },
		{ "v20_not_json", RES_200, "not json", AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0 },
		{ "v21_operation_without_status", RES_200, "{\"operationId\":\"4.abc\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "v22_status_in_wrong_case", RES_200,
		  "{\"operationId\":\"4.abc\",\"status\":\"Assigned\"}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0, T("4.abc"), State::reset() },
		{ "v23_hub_without_device", RES_200,
		  "{\"operationId\":\"4.abc\",\"status\":\"assigned\","
		  "\"registrationState\":{\"assignedHub\":\"h.net\"}}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, ASSIGNED, 0, T("4.abc"),
		  State::reset().with_hub(T("h.net"), EMPTY) },
		{ "v24_truncated_after_members", "$dps/registrations/res/202/?retry-after=5&$rid=1",
		  "{\"operationId\":\"4.abc\",\"status\":\"assigning\"",
		  AZ_OK, 202, ASSIGNING, 5, T("4.abc"), State::reset() },
		{ "v25_escapes", "$dps/registrations/res/202/?$rid=1",
		  "{\"extra\":{\"n\":[true,null]},\"operation\\u0049d\":\"x\",\"status\":\"assigning\","
		  "\"operationId\":\"4.a\\/b\"}",
		  AZ_OK, 202, ASSIGNING, 0, T("4.a\\/b"), State::reset() },

		/* topic numbers */
		{ "status_with_plus_and_no_properties", "$dps/registrations/res/+202",
		  "{\"operationId\":\"o\",\"status\":\"assigning\"}",
		  AZ_OK, 202, ASSIGNING, 0, T("o"), State::reset() },
		{ "retry_after_anywhere_in_properties",
		  "$dps/registrations/res/202/?$rid=1&x-retry-after=9",
		  "{\"operationId\":\"o\",\"status\":\"assigning\"}",
		  AZ_OK, 202, ASSIGNING, 9, T("o"), State::reset() },
		{ "retry_after_largest", "$dps/registrations/res/202/?retry-after=4294967295",
		  "{\"operationId\":\"o\",\"status\":\"assigning\"}",
		  AZ_OK, 202, ASSIGNING, 4294967295u, T("o"), State::reset() },
		{ "retry_after_leading_zeros", "$dps/registrations/res/202/?retry-after=007&$rid=1",
		  "{\"operationId\":\"o\",\"status\":\"assigning\"}",
		  AZ_OK, 202, ASSIGNING, 7, T("o"), State::reset() },
		{ "retry_after_too_large", "$dps/registrations/res/202/?retry-after=4294967296",
		  "{}", AZ_ERROR_UNEXPECTED_CHAR, 202 },
		{ "retry_after_negative", "$dps/registrations/res/202/?retry-after=-5",
		  "{}", AZ_ERROR_UNEXPECTED_CHAR, 202 },
		{ "status_with_space", "$dps/registrations/res/ 200/?$rid=1", "{}",
		  AZ_ERROR_UNEXPECTED_CHAR },

		/* payloads that are no object */
		{ "array", RES_200, "[1,2]", AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0 },
		{ "number", RES_200, "123", AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0 },
		{ "string", RES_200, "\"abc\"", AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0 },
		{ "truncated_string", RES_200, "\"abc", AZ_ERROR_UNEXPECTED_END, 200, { }, 0 },
		{ "truncated_literal", RES_200, "nul", AZ_ERROR_UNEXPECTED_END, 200, { }, 0 },
		{ "whitespace_only", RES_200, " \t\r\n", AZ_ERROR_UNEXPECTED_END, 200, { }, 0 },

		/* objects with missing or mistyped members */
		{ "empty_object", RES_200, "{}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "open_brace_only", RES_200, " {",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "status_without_operation", RES_200, "{\"status\":\"assigned\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "error_code_makes_missing_operation_ok", RES_200,
		  "{\"status\":\"assigned\",\"errorCode\":400001}",
		  AZ_OK, 200, FAILED, 0, EMPTY, State::reset().with_error(400, 400001) },
		{ "error_code_in_state_does_not", RES_200,
		  "{\"registrationState\":{\"errorCode\":400001}}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset().with_error(400, 400001) },
		{ "operation_id_number", RES_200, "{\"operationId\":5,\"status\":\"assigned\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, { }, 0, { }, State::reset() },
		{ "status_number", RES_200, "{\"operationId\":\"o\",\"status\":2}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, { }, 0, T("o"), State::reset() },
		{ "message_not_string", RES_200, "{\"message\":null}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, { }, 0, { }, State::reset() },
		{ "registration_state_null", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\",\"registrationState\":null}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "device_without_hub", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\","
		  "\"registrationState\":{\"deviceId\":\"d\"}}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, ASSIGNED, 0, T("o"),
		  State::reset().with_hub(EMPTY, T("d")) },
		{ "payload_null", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\",\"registrationState\":"
		  "{\"assignedHub\":\"h\",\"deviceId\":\"d\",\"payload\":null}}",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset().with_hub(T("h"), T("d")) },
		{ "payload_number", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\",\"registrationState\":{\"payload\":5}}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, ASSIGNED, 0, T("o"), State::reset() },

		/* error codes other than plain unsigned numbers are ignored */
		{ "error_code_string", RES_200, "{\"errorCode\":\"401002\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "error_code_negative", RES_200, "{\"errorCode\":-1}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "error_code_fraction", RES_200, "{\"errorCode\":1.5}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "error_code_too_large", RES_200, "{\"errorCode\":4294967296}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "error_code_object_skipped_whole", RES_200,
		  "{\"errorCode\":{\"operationId\":\"inner\",\"status\":\"assigned\"}}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "error_code_largest", RES_200, "{\"errorCode\":4294967295}",
		  AZ_OK, 200, FAILED, 0, EMPTY, State::reset().with_error(4294967, 4294967295u) },

		/* syntax */
		{ "bad_literal_in_skipped_value", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\",\"extra\":tru}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "truncated_skipped_value", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\",\"extra\":[1,2",
		  AZ_ERROR_UNEXPECTED_END, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "truncated_member_value", RES_200, "{\"operationId\":\"o\",\"status\":",
		  AZ_ERROR_UNEXPECTED_END, 200, { }, 0, T("o"), State::reset() },
		{ "control_byte_in_string", RES_200, std::string("{\"operationId\":\"a\x01" "b\"}"),
		  AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0, { }, State::reset() },
		{ "unknown_escape", RES_200, "{\"operationId\":\"a\\qb\"}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0, { }, State::reset() },
		{ "utf8_passes_raw", RES_200,
		  "{\"operationId\":\"\xC3\xA9\\u00e9\",\"status\":\"assigning\"}",
		  AZ_OK, 200, ASSIGNING, 0, T("\xC3\xA9\\u00e9"), State::reset() },
		{ "name_with_unicode_escape_never_matches", RES_200,
		  "{\"operation\\u0049d\":\"x\",\"status\":\"assigning\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "status_with_unicode_escape_unknown", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assign\\u0065d\"}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0, T("o"), State::reset() },
		{ "missing_comma_ends_members", RES_200,
		  "{\"operationId\":\"o\" \"status\":\"assigned\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "trailing_text_ignored", RES_200,
		  "\n {\"operationId\":\"o\" , \"status\" : \"assigned\" } trailing",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "last_repeated_member_wins", RES_200,
		  "{\"operationId\":\"a\",\"status\":\"failed\","
		  "\"operationId\":\"b\",\"status\":\"disabled\"}",
		  AZ_OK, 200, U(AZ_IOT_PROVISIONING_STATUS_DISABLED), 0, T("b"), State::reset() },
		{ "unassigned", RES_200, "{\"operationId\":\"o\",\"status\":\"unassigned\"}",
		  AZ_OK, 200, U(AZ_IOT_PROVISIONING_STATUS_UNASSIGNED), 0, T("o"), State::reset() },
		{ "nesting_64_deep", RES_200, nested(63),
		  AZ_OK, 200, ASSIGNED, 0, T("x"), State::reset() },
		{ "nesting_65_deep", RES_200, nested(64),
		  AZ_ERROR_JSON_NESTING_OVERFLOW, 200, ASSIGNED, 0, T("x"), State::reset() },

		/* a number or literal followed by junk is a malformed value, which fails */
		{ "cut_inside_object_after_junk_number", RES_200, "{\"errorCode\":401_02,",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0, { }, State::reset() },
		{ "error_code_with_leading_zero", RES_200, "{\"errorCode\":0401002}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0, { }, State::reset() },
		{ "error_code_followed_by_letter", RES_200, "{\"errorCode\":401002x}",
		  AZ_ERROR_UNEXPECTED_CHAR, 200, { }, 0, { }, State::reset() },

		/*
		 * A member that cannot be read ends the members quietly, as in the
		 * SDK (the cut payload of v24): what was read before stands
		 */
		{ "text_after_the_object", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\"} trailing",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "second_object_after_the_first", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\"}{}",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "cut_after_comma", RES_200, "{\"operationId\":\"o\",\"status\":\"assigned\",",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "comma_after_last_member", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\",}",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "cut_inside_name", RES_200, "{\"operationId\":\"o\",\"stat",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "cut_before_colon", RES_200, "{\"operationId\"",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "name_without_colon", RES_200, "{\"operationId\" \"o\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "name_not_a_string", RES_200, "{operationId:\"o\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "comma_before_first_member", RES_200, "{,\"operationId\":\"o\"}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "string_followed_by_junk", RES_200, "{\"operationId\":\"o\"x}",
		  AZ_ERROR_ITEM_NOT_FOUND, 200, FAILED, 0, EMPTY, State::reset() },
		{ "stop_inside_state_ends_parse", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\",\"registrationState\":{,"
		  "\"status\":\"x\"}}",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset() },
		{ "cut_inside_registration_state", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\","
		  "\"registrationState\":{\"assignedHub\":\"h\",\"deviceId\":\"d\"",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset().with_hub(T("h"), T("d")) },
		{ "cut_after_registration_state", RES_200,
		  "{\"operationId\":\"o\",\"status\":\"assigned\","
		  "\"registrationState\":{\"assignedHub\":\"h\",\"deviceId\":\"d\"}",
		  AZ_OK, 200, ASSIGNED, 0, T("o"), State::reset().with_hub(T("h"), T("d")) },
	};

	/*
	 * A member that the parser skips still has to be valid JSON: 'value'
	 * stands after two good members
	 */
	Dps_case skipped(char const *name, std::string const &value, az_result result)
	{
		// The two good members come first, so ASSIGNED and "o" are expected whether 'value' is
		// accepted or not, and just the result differs. With "0" the payload is
		// {"operationId":"o","status":"assigned","extra":0}. The closing brace means that an
		// incomplete value such as "-" meets a wrong character, not the end of the input, as it
		// does in truncated_skipped_value.
		return { name, RES_200,
		         "{\"operationId\":\"o\",\"status\":\"assigned\",\"extra\":" + value + "}",
		         result, 200, ASSIGNED, 0, T("o"), State::reset() };
	}

	// The one error expected in the table below. It has to be defined before that table, whose
	// rows are built by calls at start-up.
	az_result const BAD = AZ_ERROR_UNEXPECTED_CHAR;

	std::vector<Dps_case> const skipped_value_cases {
		skipped("zero",                    "0",                        AZ_OK),
		skipped("negative_zero",           "-0",                       AZ_OK),
		skipped("fraction_and_exponent",   "-12.50E+3",                AZ_OK),
		skipped("small_exponent",          "1e-7",                     AZ_OK),
		skipped("empty_containers",        "[{},[],{\"a\":[]}]",       AZ_OK),
		skipped("literals_in_array",       "[true , false,null]",      AZ_OK),
		skipped("escapes",                 "\"\\u00e9\\n\\\\\\\"\"",  AZ_OK),
		skipped("minus_alone",             "-",                        BAD),
		skipped("plus_sign",               "+1",                       BAD),
		skipped("leading_zero",            "01",                       BAD),
		skipped("point_without_digits",    "1.",                       BAD),
		skipped("point_first",             ".5",                       BAD),
		skipped("exponent_without_digits", "1e",                       BAD),
		skipped("signed_empty_exponent",   "1e+",                      BAD),
		skipped("number_then_letter",      "1.5x",                     BAD),
		skipped("number_then_minus",       "1-2",                      BAD),
		skipped("hex_number",              "0x10",                     BAD),
		skipped("literal_then_letter",     "truex",                    BAD),
		skipped("literal_too_long",        "nulll",                    BAD),
		skipped("literal_in_capitals",     "True",                     BAD),
		skipped("array_trailing_comma",    "[1,]",                     BAD),
		skipped("array_leading_comma",     "[,1]",                     BAD),
		skipped("array_missing_comma",     "[1 2]",                    BAD),
		skipped("array_closed_by_brace",   "[1}",                      BAD),
		skipped("object_closed_by_bracket", "{\"a\":1]",              BAD),
		skipped("object_member_no_value",  "{\"a\":}",                 BAD),
		skipped("object_name_only",        "{\"a\"}",                  BAD),
		skipped("object_missing_comma",    "{\"a\":1 \"b\":2}",          BAD),
		skipped("object_number_name",      "{1:2}",                    BAD),
		skipped("short_unicode_escape",    "\"\\u12g4\"",              BAD),
		skipped("unknown_escape",          "\"\\x\"",                  BAD),
		skipped("single_quotes",           "'a'",                      BAD),
		skipped("missing_value",           "",                         BAD),
	};

	// Keeps no state of its own. It lets one test body run over both tables, with each row
	// becoming a separate test.
	struct Dps_parse_test : testing::TestWithParam<Dps_case> { };
}


TEST_P(Dps_parse_test, result_and_fields)
{
	// A copy that lives until the end of the test. The spans in the response are pointer and size
	// without ownership, so the payload text they refer to must outlive the checks below.
	Dps_case c = GetParam();
	az_iot_provisioning_client const client = dps_client();

	az_iot_provisioning_client_register_response response;
	// Has to run before the parse. The struct is otherwise uninitialised, and a field the parser
	// skipped could then hold a leftover value that happens to match or looks written.
	fill_unwritten(response);

	// EXPECT and not ASSERT, so the field checks still run when the result is wrong. They matter
	// for failing parses too, since those rows state which fields were filled before the error.
	EXPECT_EQ(az_iot_provisioning_client_parse_received_topic_and_payload(&client,
	          span(c.topic), span(c.payload), &response), c.result);

	// References, not copies: state is part of response and want is part of c, and both stay alive
	// for the whole test.
	auto const &state = response.registration_state;
	State const &want = c.state;
	// mismatch() reports a difference as text, and an empty string counts as a match. Each failure
	// is reported from the line inside this lambda, so the field name is what tells the checks
	// apart.
	auto const check  = [] (std::string const &problem, char const *field) {
		EXPECT_EQ(problem, "") << field; };

	check(mismatch(response.status, c.status),                         "status");
	// Checked apart from the topic status because the two can disagree: v16 has 200 in the topic
	// and FAILED from the payload.
	check(mismatch(response.operation_status, c.operation_status),     "operation_status");
	check(mismatch(response.retry_after_seconds, c.retry_after),       "retry_after");
	check(mismatch(response.operation_id, c.operation_id, c.payload),  "operation_id");
	// Hub and device are checked separately because one without the other is an error that still
	// leaves the one that was read, as in v23 and device_without_hub.
	check(mismatch(state.assigned_hub_hostname, want.hub, c.payload),  "assigned_hub");
	check(mismatch(state.device_id, want.device, c.payload),           "device_id");
	check(mismatch(state.error_code, want.error_code),                 "error_code");
	check(mismatch(state.extended_error_code, want.extended_error_code), "extended_code");
	// The text can come from two places: "message" at the top level, as in v15, or "errorMessage"
	// inside registrationState, as in v16.
	check(mismatch(state.error_message, want.message, c.payload),      "message");
	check(mismatch(state.error_tracking_id, want.tracking_id, c.payload), "tracking_id");
	// Filled from "timestampUtc" at the top level (v15) or from "lastUpdatedDateTimeUtc" in
	// registrationState (v14 and v16). createdDateTimeUtc in v14 differs in its fraction, so
	// mixing up the two would show.
	check(mismatch(state.error_timestamp, want.timestamp, c.payload),  "timestamp");
	// An object is handed on whole and null leaves the field EMPTY. A number also leaves it EMPTY,
	// but makes the parse fail.
	check(mismatch(state.payload, want.payload, c.payload),            "payload");
}


// googletest needs test names to be unique within one instantiation. New rows in a table therefore
// need a name not yet used in that table.
INSTANTIATE_TEST_SUITE_P(Az, Dps_parse_test, testing::ValuesIn(dps_cases),
                         Case_name());
// A second instantiation with its own prefix. Both tables have a row named unknown_escape, and the
// prefix keeps those two tests distinct.
INSTANTIATE_TEST_SUITE_P(Skipped_value, Dps_parse_test, testing::ValuesIn(skipped_value_cases),
                         Case_name());
