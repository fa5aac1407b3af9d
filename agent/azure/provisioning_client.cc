/*
 * \brief  Client of the Azure IoT Hub Device Provisioning Service (DPS)
 */

/* local includes */
#include <agent/azure/provisioning_client.h>

using Azure::IoT_provisioning_client;


// Builds the MQTT names and topics for registering with DPS and parses its answers. 'Main'
// publishes the register topic first, keeps the response that 'parse' returns and passes it to
// 'query_status_topic' while the assignment is pending. That response points into one of two
// message slots, so 'parse' decides how long it stays usable. The endpoint is a function-local
// static because the SDK client and the MQTT connection both refer to it, and it outlives every
// client.
IoT_provisioning_client::Name const &IoT_provisioning_client::endpoint()
{
	/* build-time setting, see agent/CMakeLists.txt */
	static Name const name { CLOUDLINK_DPS_ENDPOINT };
	return name;
}


IoT_provisioning_client::IoT_provisioning_client(Name const &id_scope,
                                                 Name const &registration_id)
:
	_id_scope(id_scope), _registration_id(registration_id)
{
	Azure::check(az_iot_provisioning_client_init(&_client,
	                                             Azure::span(endpoint()),
	                                             Azure::span(_id_scope),
	                                             Azure::span(_registration_id),
	                                             nullptr),
	             "initialize IoT Provisioning client");
}


Azure::Text IoT_provisioning_client::client_id() const
{
	return sdk_text("get IoT Provisioning MQTT client id", [&] (char *buf, size_t size) {
		return az_iot_provisioning_client_get_client_id(&_client, buf, size, nullptr); });
}


Azure::Text IoT_provisioning_client::user_name() const
{
	return sdk_text("get IoT Provisioning MQTT username", [&] (char *buf, size_t size) {
		return az_iot_provisioning_client_get_user_name(&_client, buf, size, nullptr); });
}


Azure::Text IoT_provisioning_client::register_topic() const
{
	return sdk_text("get register topic", [&] (char *buf, size_t size) {
		return az_iot_provisioning_client_register_get_publish_topic(&_client, buf, size,
		                                                             nullptr); });
}


Azure::Text IoT_provisioning_client::query_status_topic(Register_response const &response) const
{
	// The operation ID is read from the slot of the earlier response and copied into the returned
	// text, which no longer depends on that slot.
	return sdk_text("get query status topic", [&] (char *buf, size_t size) {
		return az_iot_provisioning_client_query_status_get_publish_topic(
			&_client, response.operation_id, buf, size, nullptr); });
}


IoT_provisioning_client::Register_response
IoT_provisioning_client::parse(Name const &topic, JSON::Object const &payload)
{
	// Writes to the slot that the last accepted response does not use. From '_parsed' 0 the first
	// message goes to slot 1, and status 202 makes '_parsed' 1. A following 429 goes to slot 0 and
	// leaves '_parsed' at 1, so the next message overwrites slot 0 again.
	Message &message = _messages[!_parsed];
	message.topic   = topic;
	message.payload = payload;

	/* the SDK takes a non-const pointer but only reads through it */
	az_span const text = az_span_create_from_str(const_cast<char *>(message.payload.text()));

	Register_response response { };
	// Throws before '_parsed' can change, so a malformed message costs only the spare slot.
	Azure::check(az_iot_provisioning_client_parse_received_topic_and_payload(
	                 &_client, Azure::span(message.topic), text, &response),
	             "parse register response");

	/* an error answer carries no operation, the one in progress stays valid */
	if (response.status < 400)
		_parsed = !_parsed;
	return response;
}
