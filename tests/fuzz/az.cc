/*
 * \brief  Fuzz target: the Azure SDK's parsers of received topics and
 *         payloads, directly and through the agent's clients
 *
 * The first byte chooses the parser: a DPS response (topic line, then the
 * payload), a twin topic or a direct-method topic. Every span the SDK hands
 * out lies within what it parsed. The agent's clients parse what the MQTT
 * layer would hand them: topics of at most 256 characters and payloads
 * that json-c took, and build the topics that answer a parsed message.
 */

/* standard includes */
#include <cstring>
#include <memory>
#include <string>

/* local includes */
#include <agent/azure/hub_client.h>
#include <agent/azure/provisioning_client.h>
#include <agent/core/azure.h>
#include <json/tokenizer.h>
#include <mqtt/client.h>
#include <tests/fuzz/fuzz.h>

using Fuzz::check;

namespace {

	/* bytes on the heap exactly, so that reading past them is noticed */
	struct Bytes
	{
		std::size_t             size;
		std::unique_ptr<char[]> data;

		Bytes(std::string const &text)
		: size(text.size()), data(new char[text.size() ? text.size() : 1])
		{ std::memcpy(data.get(), text.data(), text.size()); }

		az_span span() const { return az_span_create((uint8_t *)data.get(), int32_t(size)); }

		bool holds(az_span s) const
		{
			if (az_span_size(s) == 0)
				return true;
			char const *start = (char const *)az_span_ptr(s);
			return start >= data.get() && az_span_size(s) > 0
			    && std::size_t(start - data.get()) + std::size_t(az_span_size(s)) <= size;
		}
	};

	/* the SDK's clients, and the agent's, which hold their own */
	struct Clients
	{
		az_iot_provisioning_client sdk_provisioning { };
		az_iot_hub_client          sdk_hub          { };

		JSON::Tokenizer                tokenizer    { };
		Azure::IoT_provisioning_client provisioning { "0ne0001", "device-1" };
		Azure::IoT_hub_client          hub          { "hub.example.net", "device-1" };

		static az_span span(char const *text) {
			return az_span_create_from_str(const_cast<char *>(text)); }

		Clients()
		{
			check(az_result_succeeded(az_iot_provisioning_client_init(&sdk_provisioning,
			          span("global.azure-devices-provisioning.net"), span("0ne0001"),
			          span("device-1"), nullptr))
			      && az_result_succeeded(az_iot_hub_client_init(&sdk_hub,
			          span("hub.example.net"), span("device-1"), nullptr)),
			      "the SDK's clients start");
		}
	};

	Clients &clients()
	{
		static Clients instance { };
		return instance;
	}

	std::string text(az_span s) { return std::string((char const *)az_span_ptr(s),
	                                                  std::size_t(az_span_size(s))); }
}


static void provisioning(std::string const &topic_text, std::string const &payload_text)
{
	Clients &c = clients();

	Bytes const topic { topic_text }, payload { payload_text };
	az_iot_provisioning_client_register_response response { };
	az_result const result = az_iot_provisioning_client_parse_received_topic_and_payload(
		&c.sdk_provisioning, topic.span(), payload.span(), &response);

	if (az_result_succeeded(result)) {
		az_iot_provisioning_client_registration_state const &state = response.registration_state;
		for (az_span const span : { state.assigned_hub_hostname, state.device_id,
		                            state.error_message, state.error_tracking_id,
		                            state.error_timestamp, state.payload })
			check(payload.holds(span), "a span of the registration state lies in the payload");
		check(payload.holds(response.operation_id) || topic.holds(response.operation_id),
		      "the operation ID lies in what was parsed");
	}

	/* as the MQTT layer hands it on: JSON that json-c took, the topic not cut */
	if (topic_text.size() >= Azure::IoT_provisioning_client::Name::capacity()
	 || topic_text.find('\0') != std::string::npos)
		return;

	try {
		c.tokenizer.with_document(payload_text.c_str(), payload_text.size(),
			[&] (JSON::Object const &document) {
				try {
					auto const parsed = c.provisioning.parse(topic_text.c_str(), document);
					if (parsed.status < 400 && az_span_size(parsed.operation_id) > 0) {
						std::string const query =
							c.provisioning.query_status_topic(parsed).string();
						check(query.find("operationId=" + text(parsed.operation_id))
						      != std::string::npos, "the status query names the operation",
						      query);
					}
				}
				catch (Azure::Exception) { }
			}, [] { });
	}
	catch (JSON::Exception) { }   /* nested too deeply for the MQTT layer */
}


/* the topic as the MQTT layer hands it on, or false for one it drops */
static bool delivered(std::string const &topic)
{
	return topic.size() < MQTT::Topic::capacity() && topic.find('\0') == std::string::npos;
}


static void twin(std::string const &topic_text)
{
	Clients &c = clients();

	Bytes const topic { topic_text };
	az_iot_hub_client_twin_response response { };
	az_result const result =
		az_iot_hub_client_twin_parse_received_topic(&c.sdk_hub, topic.span(), &response);
	if (az_result_succeeded(result)) {
		check(topic.holds(response.request_id) && topic.holds(response.version),
		      "the spans of a twin response lie in its topic", topic_text);
		check(response.response_type >= AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_GET
		      && response.response_type <= AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REQUEST_ERROR,
		      "a twin response has a known type", topic_text);
	}

	if (delivered(topic_text)) {
		MQTT::Topic const topic_string { topic_text.c_str() };
		try { (void)c.hub.parse_twin_topic(topic_string); }
		catch (Azure::Exception) { }
	}
}


static void method(std::string const &topic_text, Genode::uint16_t status)
{
	Clients &c = clients();

	Bytes const topic { topic_text };
	az_iot_hub_client_method_request request { };
	az_result const result =
		az_iot_hub_client_methods_parse_received_topic(&c.sdk_hub, topic.span(), &request);
	if (az_result_succeeded(result))
		check(topic.holds(request.request_id) && topic.holds(request.name),
		      "the spans of a method request lie in its topic", topic_text);

	if (!delivered(topic_text))
		return;

	/* the answer goes to the request ID of the call */
	/* the request points into the topic */
	MQTT::Topic const topic_string { topic_text.c_str() };
	try {
		auto const parsed = c.hub.parse_method_topic(topic_string);
		std::string const answer = c.hub.method_response_topic(parsed, status).string();
		check(answer == "$iothub/methods/res/" + std::to_string(status) + "/?$rid="
		                + text(parsed.request_id), "a method is answered under its ID", answer);
	}
	catch (Azure::Exception) { }
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Fuzz::Input input { data, size };
	std::uint8_t const what = input.byte();

	switch (what % 3) {
	case 0: {
		std::string const topic = input.line();
		provisioning(topic, input.rest());
		break; }
	case 1:
		twin(input.rest());
		break;
	case 2: {
		Genode::uint16_t const status = Genode::uint16_t(input.byte() << 8 | input.byte());
		method(input.rest(), status);
		break; }
	}
	return 0;
}
