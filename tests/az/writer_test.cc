/*
 * \brief  Names and topics written by the provisioning and hub clients
 */

/* local includes */
#include "clients.h"

/* standard includes */
#include <functional>
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using namespace Az_test;

namespace {

	using Writer = std::function<az_result(char *, size_t, size_t *)>;

	// A case binds one writer function to a fixed client and fixed arguments, so that only the
	// buffer, its size and the length pointer are left to the tests. 'expected' is the text
	// without its NUL, so the smallest buffer that can hold it has expected.size() + 1 bytes.
	struct Writer_case
	{
		char const  *name;
		Writer       write;
		std::string  expected;
	};

	// GoogleTest prints a failing parameter through this operator. Without it, the struct would be
	// shown as a dump of its bytes.
	std::ostream &operator << (std::ostream &out, Writer_case const &c) { return out << c.name; }

	/* clients live as long as the cases that refer to them */
	az_iot_provisioning_client_options dps_agent_options()
	{
		az_iot_provisioning_client_options options = az_iot_provisioning_client_options_default();
		// The slash and the space would be changed by percent-encoding. v03 expects them unchanged
		// behind "&ClientVersion=".
		options.user_agent = AZ_SPAN_FROM_STR("agent/1.0 x");
		return options;
	}

	az_iot_hub_client_options hub_options(az_span module_id, az_span user_agent, az_span model_id)
	{
		az_iot_hub_client_options options = az_iot_hub_client_options_default();
		options.module_id  = module_id;
		options.user_agent = user_agent;
		options.model_id   = model_id;
		return options;
	}

	// This text is already percent-encoded. v08 expects the same "%2F" in the user name; a writer
	// that encoded it once more would produce "%252F".
	az_span const DEFAULT_AGENT = AZ_SPAN_FROM_STR("azsdk-c%2F1.5.0");

	// Objects at namespace scope are initialised in the order of their definition within a file.
	// The options must therefore stay above the clients that are given their addresses.
	az_iot_provisioning_client_options const dps_agent = dps_agent_options();
	az_iot_hub_client_options const module_options =
		hub_options(AZ_SPAN_FROM_STR("mod1"), DEFAULT_AGENT, AZ_SPAN_EMPTY);
	az_iot_hub_client_options const no_agent_options =
		hub_options(AZ_SPAN_EMPTY, AZ_SPAN_EMPTY, AZ_SPAN_EMPTY);
	// A model ID with ':' and ';' shows that this value is encoded, unlike the agent: they become
	// "%3A" and "%3B" in the user name.
	az_iot_hub_client_options const model_options =
		hub_options(AZ_SPAN_EMPTY, AZ_SPAN_EMPTY,
			AZ_SPAN_FROM_STR("dtmi:com:example:Thermostat;1"));

	az_iot_provisioning_client const dps       = dps_client();
	// The ID holds a space, a slash and a two-byte UTF-8 character, and the user name must carry
	// all of them verbatim.
	az_iot_provisioning_client const dps_utf8  = dps_client(AZ_SPAN_FROM_STR("my dev/\xC3\xA9"),
	                                                        &dps_agent);
	az_iot_hub_client          const hub       = hub_client();
	az_iot_hub_client          const hub_mod   = hub_client(&module_options);
	az_iot_hub_client          const hub_plain = hub_client(&no_agent_options,
	                                                        AZ_SPAN_FROM_STR("dev 1/\xC3\xA9"));
	az_iot_hub_client          const hub_model = hub_client(&model_options);

	// A writable array rather than a literal, because the properties are initialised on a mutable
	// span. Its size is 8: seven characters and the NUL.
	char properties_text[] = "k=v&a=b";

	// 'written' is the number of bytes at the start of the buffer that already hold properties.
	// The results share the one buffer, so appending to one of them would change the text under
	// the other.
	az_iot_message_properties properties(int32_t written)
	{
		az_iot_message_properties result;
		require(az_iot_message_properties_init(&result, AZ_SPAN_FROM_BUFFER(properties_text),
		                                       written));
		return result;
	}

	// 7 is the length of "k=v&a=b"; 8 would make the NUL part of the topic.
	az_iot_message_properties const two_properties = properties(7);
	az_iot_message_properties const no_properties  = properties(0);

	std::vector<Writer_case> const writer_cases {
		{ "v01_dps_client_id", [] (char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_get_client_id(&dps, b, s, l); },
		  "my-device" },
		{ "v02_dps_user_name", [] (char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_get_user_name(&dps, b, s, l); },
		  "0ne00000001/registrations/my-device/api-version=2019-03-31" },
		{ "v03_dps_user_name_agent_not_encoded", [] (char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_get_user_name(&dps_utf8, b, s, l); },
		  "0ne00000001/registrations/my dev/\xC3\xA9/api-version=2019-03-31"
		  "&ClientVersion=agent/1.0 x" },
		{ "v04_dps_register_topic", [] (char *b, size_t s, size_t *l) {
			// The call passes no request ID, yet the topic ends in "$rid=1". The query topic below
			// has the same fixed value.
			return az_iot_provisioning_client_register_get_publish_topic(&dps, b, s, l); },
		  "$dps/registrations/PUT/iotdps-register/?$rid=1" },
		{ "v05_dps_query_topic", [] (char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_query_status_get_publish_topic(&dps,
				AZ_SPAN_FROM_STR("4.d0a671905ea5b2c8.e7173b7b-0e54-4aa0-9d20-aeb1b89e6c7d"),
				b, s, l); },
		  "$dps/registrations/GET/iotdps-get-operationstatus/?$rid=1"
		  "&operationId=4.d0a671905ea5b2c8.e7173b7b-0e54-4aa0-9d20-aeb1b89e6c7d" },
		{ "v06_hub_client_id", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_get_client_id(&hub, b, s, l); },
		  "dev1" },
		{ "v07_hub_user_name", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_get_user_name(&hub, b, s, l); },
		  "myhub.azure-devices.net/dev1/?api-version=2020-09-30"
		  "&DeviceClientType=azsdk-c%2F1.5.0" },
		{ "v08_hub_user_name_module", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_get_user_name(&hub_mod, b, s, l); },
		  "myhub.azure-devices.net/dev1/mod1/?api-version=2020-09-30"
		  "&DeviceClientType=azsdk-c%2F1.5.0" },
		{ "v09_twin_document_topic", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_twin_document_get_publish_topic(&hub,
				AZ_SPAN_FROM_STR("get_twin_1"), b, s, l); },
		  "$iothub/twin/GET/?$rid=get_twin_1" },
		{ "v10_twin_patch_topic", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_twin_patch_get_publish_topic(&hub,
				AZ_SPAN_FROM_STR("42"), b, s, l); },
		  "$iothub/twin/PATCH/properties/reported/?$rid=42" },
		{ "v11_telemetry_topic", [] (char *b, size_t s, size_t *l) {
			// Null properties are valid and end the topic at the slash after "events". A list of
			// length 0 must give the same text, see telemetry_topic_empty_properties.
			return az_iot_hub_client_telemetry_get_publish_topic(&hub, nullptr, b, s, l); },
		  "devices/dev1/messages/events/" },
		{ "v12_methods_response_topic", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_methods_response_get_publish_topic(&hub,
				AZ_SPAN_FROM_STR("7"), 200, b, s, l); },
		  "$iothub/methods/res/200/?$rid=7" },

		/* module, properties, options and the range of the status */
		{ "hub_client_id_module", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_get_client_id(&hub_mod, b, s, l); },
		  "dev1/mod1" },
		{ "hub_user_name_without_agent_not_encoded", [] (char *b, size_t s, size_t *l) {
			// An empty agent drops the whole "&DeviceClientType=" parameter, not just its value,
			// so the user name ends with the API version.
			return az_iot_hub_client_get_user_name(&hub_plain, b, s, l); },
		  "myhub.azure-devices.net/dev 1/\xC3\xA9/?api-version=2020-09-30" },
		{ "hub_user_name_model_id_encoded", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_get_user_name(&hub_model, b, s, l); },
		  "myhub.azure-devices.net/dev1/?api-version=2020-09-30"
		  "&model-id=dtmi%3Acom%3Aexample%3AThermostat%3B1" },
		{ "telemetry_topic_module", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_telemetry_get_publish_topic(&hub_mod, nullptr, b, s, l); },
		  "devices/dev1/modules/mod1/messages/events/" },
		{ "telemetry_topic_properties", [] (char *b, size_t s, size_t *l) {
			// The properties follow the last slash directly, without a '?' or any other separator.
			return az_iot_hub_client_telemetry_get_publish_topic(&hub, &two_properties,
				b, s, l); },
		  "devices/dev1/messages/events/k=v&a=b" },
		{ "telemetry_topic_empty_properties", [] (char *b, size_t s, size_t *l) {
			return az_iot_hub_client_telemetry_get_publish_topic(&hub, &no_properties, b, s, l); },
		  "devices/dev1/messages/events/" },
		{ "methods_response_status_0", [] (char *b, size_t s, size_t *l) {
			// Zero must still produce one digit, not an empty path segment as in "res//?$rid=r".
			return az_iot_hub_client_methods_response_get_publish_topic(&hub,
				AZ_SPAN_FROM_STR("r"), 0, b, s, l); },
		  "$iothub/methods/res/0/?$rid=r" },
		{ "methods_response_status_65535", [] (char *b, size_t s, size_t *l) {
			// The largest 16-bit status needs five digits, so the space check has to count the
			// digits of the actual number.
			return az_iot_hub_client_methods_response_get_publish_topic(&hub,
				AZ_SPAN_FROM_STR("r"), 65535, b, s, l); },
		  "$iothub/methods/res/65535/?$rid=r" },
		{ "methods_response_request_id_verbatim", [] (char *b, size_t s, size_t *l) {
			// The request ID is copied without encoding, even where it holds a space or the '&'
			// that separates parameters.
			return az_iot_hub_client_methods_response_get_publish_topic(&hub,
				AZ_SPAN_FROM_STR("a b&c"), 404, b, s, l); },
		  "$iothub/methods/res/404/?$rid=a b&c" },
	};

	// Not zero, so that a stray NUL in the buffer is noticed as well as stray text.
	char   const FILL       = char(0x5a);
	// No expected text is this long, so an unchanged value proves that the length was not written.
	size_t const LENGTH_SET = 0x5a5a5a5a;

	// GoogleTest constructs a new fixture for each test and case, so both members start from their
	// fill values. The buffer must stay larger than the longest expected text plus two bytes, as
	// the first test reads one byte behind the NUL.
	struct Writer_test : testing::TestWithParam<Writer_case>
	{
		std::string buffer = std::string(512, FILL);
		size_t      length = LENGTH_SET;
	};
}


TEST_P(Writer_test, exact_room_writes_text_nul_and_length)
{
	Writer_case const &c = GetParam();

	// For "dev1" the size is 5: bytes 0 to 3 take the text, byte 4 the NUL, and byte 5 must still
	// be FILL. The assertion stops here on failure because the buffer would hold nothing to
	// compare.
	ASSERT_EQ(c.write(buffer.data(), c.expected.size() + 1, &length), AZ_OK);
	// The conversion stops at the first NUL. A missing terminator would therefore show up as fill
	// bytes behind the text.
	EXPECT_EQ(std::string(buffer.data()), c.expected);
	EXPECT_EQ(length, c.expected.size());
	EXPECT_EQ(buffer[c.expected.size() + 1], FILL) << "wrote past the NUL";
}


TEST_P(Writer_test, one_byte_short_writes_nothing)
{
	Writer_case const &c = GetParam();

	// The size covers the text but not its NUL, the closest miss possible. Comparing the whole
	// buffer next also catches a writer that stores a part before it finds the space lacking.
	EXPECT_EQ(c.write(buffer.data(), c.expected.size(), &length), AZ_ERROR_NOT_ENOUGH_SPACE);
	EXPECT_EQ(buffer, std::string(512, FILL));
	EXPECT_EQ(length, LENGTH_SET);
}


TEST_P(Writer_test, length_pointer_may_be_null)
{
	Writer_case const &c = GetParam();

	ASSERT_EQ(c.write(buffer.data(), buffer.size(), nullptr), AZ_OK);
	EXPECT_EQ(std::string(buffer.data()), c.expected);
}


INSTANTIATE_TEST_SUITE_P(Az, Writer_test, testing::ValuesIn(writer_cases),
                         Case_name());


TEST(Az_writer, buffer_sizes_beyond_31_bits_are_room_enough)
{
	/* a size that would turn small or negative if cut to 32 bits */
	char buffer[64];
	size_t length = 0;
	// Cut to 32 bits, 0x100000004 becomes 4, one less than the 5 bytes "dev1" needs, and
	// 0x80000000 becomes negative as a signed number. The real array has only 64 bytes, which is
	// enough since the writer stores five.
	for (size_t size : { size_t(0x100000004), size_t(0x80000000) }) {
		EXPECT_EQ(az_iot_hub_client_get_client_id(&hub, buffer, size, &length), AZ_OK) << size;
		EXPECT_EQ(std::string(buffer), "dev1");
	}
}
