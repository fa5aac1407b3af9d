/*
 * \brief  Client of an Azure IoT Hub
 */

/* local includes */
#include <agent/azure/hub_client.h>

using Azure::IoT_hub_client;


// The members hold copies of both strings before the body runs, so the spans given to the SDK
// point at storage that lasts as long as '_client', not at the caller's arguments. The null
// options leave the SDK at its defaults, with no module ID.
IoT_hub_client::IoT_hub_client(Name const &hostname, Name const &device_id)
:
	_hostname(hostname), _device_id(device_id)
{
	Azure::check(az_iot_hub_client_init(&_client, Azure::span(_hostname),
	                                     Azure::span(_device_id), nullptr),
	             "initialize IoT Hub client");
}


Azure::Text IoT_hub_client::client_id() const
{
	return sdk_text("get IoT Hub MQTT client id", [&] (char *buf, size_t size) {
		// The null last argument declines the length: the SDK ends the text with a zero, and
		// 'sdk_text' finds the end by it.
		return az_iot_hub_client_get_client_id(&_client, buf, size, nullptr); });
}


Azure::Text IoT_hub_client::user_name() const
{
	return sdk_text("get IoT Hub MQTT username", [&] (char *buf, size_t size) {
		return az_iot_hub_client_get_user_name(&_client, buf, size, nullptr); });
}


Azure::Text IoT_hub_client::next_twin_document_topic()
{
	// Incremented before use, so the first ID is "twin_document_1".
	Name const request_id { "twin_document_", ++_twin_document_request_id };

	return sdk_text("get twin document topic", [&] (char *buf, size_t size) {
		return az_iot_hub_client_twin_document_get_publish_topic(
			&_client, Azure::span(request_id), buf, size, nullptr); });
}


Azure::Text IoT_hub_client::next_twin_patch_topic()
{
	// Count first, then build the ID through the accessor: until the next call,
	// 'twin_patch_request_id()' names the patch of this topic. '_handle_twin_update_timer' relies
	// on that when it reads the ID after publishing.
	_twin_patch_request_id++;
	Name const request_id = twin_patch_request_id();

	return sdk_text("get twin patch topic", [&] (char *buf, size_t size) {
		return az_iot_hub_client_twin_patch_get_publish_topic(
			&_client, Azure::span(request_id), buf, size, nullptr); });
}


Azure::Text IoT_hub_client::telemetry_topic() const
{
	return sdk_text("get telemetry publish topic", [&] (char *buf, size_t size) {
		return az_iot_hub_client_telemetry_get_publish_topic(&_client, nullptr, buf, size,
		                                                      nullptr); });
}


IoT_hub_client::Twin_response IoT_hub_client::parse_twin_topic(Name const &topic) const
{
	// The request ID in the response is a span into 'topic', so it must not be used after 'topic'
	// is gone.
	Twin_response response { };
	Azure::check(az_iot_hub_client_twin_parse_received_topic(&_client, Azure::span(topic),
	                                                          &response),
	             "parse twin response");
	return response;
}


IoT_hub_client::Method_request IoT_hub_client::parse_method_topic(Name const &topic) const
{
	Method_request request { };
	Azure::check(az_iot_hub_client_methods_parse_received_topic(&_client, Azure::span(topic),
	                                                             &request),
	             "parse direct method request");
	return request;
}


Azure::Text IoT_hub_client::method_response_topic(Method_request const &request,
                                                  Genode::uint16_t status) const
{
	// 'request.request_id' still points into the topic of the call, which must therefore exist
	// until this returns. The hub matches the response to its call by that ID.
	return sdk_text("get direct method response topic", [&] (char *buf, size_t size) {
		return az_iot_hub_client_methods_response_get_publish_topic(
			&_client, request.request_id, status, buf, size, nullptr); });
}
