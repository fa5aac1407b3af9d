/*
 * \brief  Spans, result codes and the small inline helpers
 */

/* local includes */
#include "clients.h"

/* standard includes */
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using namespace Az_test;

extern "C" {
	// These functions are called with C linkage, so their names are not mangled. They let the test
	// look at spans made by the macros in C, where the macros can expand differently than in C++.
	az_span c_empty_span(void);
	az_span c_span_from_str(void);
	az_span c_span_from_buffer(void);
}


TEST(Az_result, codes_have_their_documented_values)
{
	struct Code { char const *name; az_result value; uint32_t expected; };
	// AZ_OK is not zero, so a result cannot be tested as a plain boolean. The error values have
	// the top bit set, and related ones share their upper half: 0x8003 for the JSON codes and
	// 0x8005 for the IoT codes.
	Code const codes[] = {
		{ "AZ_OK",                            AZ_OK,                            0x00010000 },
		{ "AZ_ERROR_CANCELED",                AZ_ERROR_CANCELED,                0x80010000 },
		{ "AZ_ERROR_ARG",                     AZ_ERROR_ARG,                     0x80010001 },
		{ "AZ_ERROR_NOT_ENOUGH_SPACE",        AZ_ERROR_NOT_ENOUGH_SPACE,        0x80010002 },
		{ "AZ_ERROR_NOT_IMPLEMENTED",         AZ_ERROR_NOT_IMPLEMENTED,         0x80010003 },
		{ "AZ_ERROR_ITEM_NOT_FOUND",          AZ_ERROR_ITEM_NOT_FOUND,          0x80010004 },
		{ "AZ_ERROR_UNEXPECTED_CHAR",         AZ_ERROR_UNEXPECTED_CHAR,         0x80010005 },
		{ "AZ_ERROR_UNEXPECTED_END",          AZ_ERROR_UNEXPECTED_END,          0x80010006 },
		{ "AZ_ERROR_NOT_SUPPORTED",           AZ_ERROR_NOT_SUPPORTED,           0x80010007 },
		{ "AZ_ERROR_DEPENDENCY_NOT_PROVIDED", AZ_ERROR_DEPENDENCY_NOT_PROVIDED, 0x80010008 },
		{ "AZ_ERROR_OUT_OF_MEMORY",           AZ_ERROR_OUT_OF_MEMORY,           0x80020001 },
		{ "AZ_ERROR_JSON_INVALID_STATE",      AZ_ERROR_JSON_INVALID_STATE,      0x80030001 },
		{ "AZ_ERROR_JSON_NESTING_OVERFLOW",   AZ_ERROR_JSON_NESTING_OVERFLOW,   0x80030002 },
		{ "AZ_ERROR_JSON_READER_DONE",        AZ_ERROR_JSON_READER_DONE,        0x80030003 },
		{ "AZ_ERROR_IOT_TOPIC_NO_MATCH",      AZ_ERROR_IOT_TOPIC_NO_MATCH,      0x80050001 },
		{ "AZ_ERROR_IOT_END_OF_PROPERTIES",   AZ_ERROR_IOT_END_OF_PROPERTIES,   0x80050002 },
	};
	for (Code const &code : codes) {
		// The cast gives an unsigned comparison even if the enum is stored as a signed type, where
		// 0x80010000 would be negative.
		EXPECT_EQ(uint32_t(code.value), code.expected) << code.name;
		// Both helpers are checked for each code, so they must remain exact opposites, with AZ_OK
		// as the one success in this table.
		EXPECT_EQ(az_result_failed(code.value), code.value != AZ_OK) << code.name;
		EXPECT_EQ(az_result_succeeded(code.value), code.value == AZ_OK) << code.name;
	}
	// Four bytes hold exactly the 32-bit patterns above. A different enum size stops the build
	// instead of failing a test.
	static_assert(sizeof(az_result) == 4);
}


TEST(Az_span, macros_give_the_same_spans_in_c_and_cpp)
{
	az_span const empty = AZ_SPAN_EMPTY;
	EXPECT_EQ(az_span_ptr(empty), nullptr);
	EXPECT_EQ(az_span_size(empty), 0);
	EXPECT_EQ(az_span_ptr(c_empty_span()), nullptr);
	EXPECT_EQ(az_span_size(c_empty_span()), 0);

	// The size leaves out the terminating NUL, so "abc" gives three bytes.
	EXPECT_EQ(text(AZ_SPAN_FROM_STR("abc")), "abc");
	EXPECT_EQ(text(c_span_from_str()), "abc");
	EXPECT_EQ(az_span_size(c_span_from_buffer()), 7);

	// Left uninitialised because just its address and size are looked at. It must be a real array,
	// as the size comes from the type and not from the content.
	uint8_t buffer[5];
	az_span const whole = AZ_SPAN_FROM_BUFFER(buffer);
	EXPECT_EQ(az_span_ptr(whole), buffer);
	EXPECT_EQ(az_span_size(whole), 5);
}


TEST(Az_span, create_refuses_impossible_ranges)
{
	uint8_t byte = 0;
	struct Case { uint8_t *ptr; int32_t size; uint8_t *expected_ptr; int32_t expected_size; };
	// A valid pointer with size 0 is kept as it is. A null pointer with a size, or a negative
	// size, turns into the empty span, so that pointer and size never contradict each other.
	Case const cases[] = {
		{ &byte,   1,  &byte,   1 },
		{ &byte,   0,  &byte,   0 },
		{ nullptr, 0,  nullptr, 0 },
		{ nullptr, 3,  nullptr, 0 },
		{ &byte,  -1,  nullptr, 0 },
	};
	for (Case const &c : cases) {
		az_span const s = az_span_create(c.ptr, c.size);
		EXPECT_EQ(az_span_ptr(s), c.expected_ptr) << c.size;
		EXPECT_EQ(az_span_size(s), c.expected_size) << c.size;
	}
}


TEST(Az_span, create_from_str)
{
	// Writable arrays, because the function takes a non-const char pointer and string literals are
	// const in C++.
	char text_abc[] = "abc", text_empty[] = "";

	az_span const abc = az_span_create_from_str(text_abc);
	EXPECT_EQ(az_span_ptr(abc), reinterpret_cast<uint8_t *>(text_abc));
	EXPECT_EQ(az_span_size(abc), 3);

	az_span const empty = az_span_create_from_str(text_empty);
	// An empty string keeps its own address, whereas a null pointer, tested next, gives a null
	// span. Both have size 0, so callers can tell them apart by the pointer alone.
	EXPECT_EQ(az_span_ptr(empty), reinterpret_cast<uint8_t *>(text_empty));
	EXPECT_EQ(az_span_size(empty), 0);

	az_span const null = az_span_create_from_str(nullptr);
	EXPECT_EQ(az_span_ptr(null), nullptr);
	EXPECT_EQ(az_span_size(null), 0);
}


TEST(Az_span, content_equality)
{
	// Gives a span of size 0 with a non-null pointer. It must equal AZ_SPAN_EMPTY, because content
	// decides and not the address.
	char empty_text[] = "";
	struct Case { az_span a, b; bool equal; };
	Case const cases[] = {
		{ AZ_SPAN_FROM_STR("abc"), AZ_SPAN_FROM_STR("abc"),  true  },
		{ AZ_SPAN_FROM_STR("abc"), AZ_SPAN_FROM_STR("ABC"),  false },
		{ AZ_SPAN_FROM_STR("abc"), AZ_SPAN_FROM_STR("abcd"), false },
		{ AZ_SPAN_FROM_STR("abd"), AZ_SPAN_FROM_STR("abc"),  false },
		{ AZ_SPAN_EMPTY, az_span_create_from_str(empty_text), true },
		{ AZ_SPAN_EMPTY, AZ_SPAN_FROM_STR("a"),              false },
	};
	for (Case const &c : cases)
		EXPECT_EQ(az_span_is_content_equal(c.a, c.b), c.equal)
			<< "'" << text(c.a) << "' vs '" << text(c.b) << "'";
}


TEST(Az_span, to_str_always_terminates)
{
	struct Case { az_span source; int32_t max; std::string expected; };
	// max counts the NUL, so 3 leaves room for "ab" and 1 for the NUL alone. The expected strings
	// are built with a length, since the constructor would otherwise stop at the NUL and lose it.
	Case const cases[] = {
		{ AZ_SPAN_FROM_STR("abc"), 4, std::string("abc\0", 4) },
		{ AZ_SPAN_FROM_STR("abc"), 3, std::string("ab\0", 3) },
		{ AZ_SPAN_FROM_STR("abc"), 1, std::string("\0", 1) },
		{ AZ_SPAN_EMPTY,           4, std::string("\0", 1) },
	};
	for (Case const &c : cases) {
		// Larger than the largest max, so a write past the limit lands in owned memory and shows
		// up as a changed 'x'.
		std::string buffer(8, 'x');
		az_span_to_str(buffer.data(), c.max, c.source);
		EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected) << c.max;
		// The bytes behind the NUL must stay as they were. For max 3 the result takes three bytes
		// and five 'x' remain.
		EXPECT_EQ(buffer.substr(c.expected.size()), std::string(8 - c.expected.size(), 'x'))
			<< "wrote past the NUL, max " << c.max;
	}

	/* no room at all: nothing written */
	std::string buffer(4, 'x');
	// With a size of 0 or less not even the NUL may be written, and the null destination passes by
	// not crashing.
	az_span_to_str(buffer.data(), 0, AZ_SPAN_FROM_STR("abc"));
	az_span_to_str(buffer.data(), -1, AZ_SPAN_FROM_STR("abc"));
	az_span_to_str(nullptr, 4, AZ_SPAN_FROM_STR("abc"));
	EXPECT_EQ(buffer, "xxxx");
}


TEST(Az_iot, status_and_operation_helpers)
{
	struct Status { int value; bool succeeded, retriable; };
	// 399 and 400 mark the border of success. 503 is expected not to be retriable while 500 is, so
	// the helper cannot simply accept everything from 500 up.
	Status const statuses[] = {
		{ 200, true,  false }, { 399, true,  false }, { 400, false, false },
		{ 429, false, true  }, { 500, false, true  }, { 503, false, false },
	};
	for (Status const &s : statuses) {
		EXPECT_EQ(az_iot_status_succeeded(az_iot_status(s.value)), s.succeeded) << s.value;
		EXPECT_EQ(az_iot_status_retriable(az_iot_status(s.value)), s.retriable) << s.value;
	}

	// Indexed by the numeric status: 0 and 1 are still in progress, 2 to 4 are final, which
	// includes unsuccessful ends. The loop bound below must match the length of this array.
	bool const complete[] = { false, false, true, true, true };
	for (int s = 0; s < 5; s++)
		EXPECT_EQ(az_iot_provisioning_client_operation_complete(
		          az_iot_provisioning_client_operation_status(s)), complete[s]) << s;
}


TEST(Az_iot, subscription_topics_and_defaults)
{
	// Topic filters must match byte for byte, as the broker compares them literally apart from the
	// MQTT wildcards: # covers all remaining levels, + exactly one.
	EXPECT_STREQ(AZ_IOT_PROVISIONING_CLIENT_REGISTER_SUBSCRIBE_TOPIC, "$dps/registrations/res/#");
	EXPECT_STREQ(AZ_IOT_HUB_CLIENT_METHODS_SUBSCRIBE_TOPIC, "$iothub/methods/POST/#");
	EXPECT_STREQ(AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_SUBSCRIBE_TOPIC, "$iothub/twin/res/#");
	EXPECT_STREQ(AZ_IOT_HUB_CLIENT_TWIN_PATCH_SUBSCRIBE_TOPIC,
	             "$iothub/twin/PATCH/properties/desired/#");
	EXPECT_STREQ(AZ_IOT_HUB_CLIENT_C2D_SUBSCRIBE_TOPIC, "devices/+/messages/devicebound/#");
	EXPECT_EQ(AZ_IOT_DEFAULT_MQTT_CONNECT_PORT, 8883);
	EXPECT_EQ(AZ_IOT_DEFAULT_MQTT_CONNECT_KEEPALIVE_SECONDS, 240);

	az_iot_hub_client_options const hub = az_iot_hub_client_options_default();
	// %2F is the percent-encoded slash, so the default is already in the form needed inside a
	// query string.
	EXPECT_EQ(text(hub.user_agent), "azsdk-c%2F1.5.0");
	EXPECT_EQ(az_span_ptr(hub.module_id), nullptr);
	EXPECT_EQ(az_span_ptr(hub.model_id), nullptr);
	EXPECT_EQ(hub.component_names, nullptr);
	EXPECT_EQ(hub.component_names_length, 0);

	az_iot_provisioning_client_options const dps = az_iot_provisioning_client_options_default();
	// Unlike the hub options, the provisioning defaults carry no user agent at all.
	EXPECT_EQ(az_span_ptr(dps.user_agent), nullptr);
	EXPECT_EQ(az_span_size(dps.user_agent), 0);
}
