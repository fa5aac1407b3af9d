/*
 * \brief  Client of an Azure IoT Hub
 *
 * The SDK client refers to the host name and the device ID held by this
 * object. The request counters run for the object's lifetime.
 */

#ifndef _AGENT__AZURE__HUB_CLIENT_H_
#define _AGENT__AZURE__HUB_CLIENT_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/string.h>

/* Azure SDK includes */
#include <azure/az_iot.h>

/* local includes */
#include <agent/azure/sdk_text.h>

namespace Azure { class IoT_hub_client; }


class Azure::IoT_hub_client : Genode::Noncopyable
{
	public:

		using Name           = Genode::String<257>;
		using Twin_response  = az_iot_hub_client_twin_response;
		using Method_request = az_iot_hub_client_method_request;

	private:

		az_iot_hub_client _client { };

		Name const _hostname;
		Name const _device_id;

		unsigned long _twin_document_request_id { 0 };
		unsigned long _twin_patch_request_id    { 0 };

	public:

		IoT_hub_client(Name const &hostname, Name const &device_id);

		Name const &hostname()  const { return _hostname; }
		Name const &device_id() const { return _device_id; }

		Text client_id() const;
		Text user_name() const;

		/**
		 * Topic of the next twin document request ("twin_document_<n>")
		 */
		Text next_twin_document_topic();

		/**
		 * Topic of the next reported-properties patch ("twin_patch_<n>")
		 */
		Text next_twin_patch_topic();

		/**
		 * Request ID of the last patch topic
		 */
		Name twin_patch_request_id() const { return { "twin_patch_", _twin_patch_request_id }; }

		/**
		 * Topic of device-to-cloud telemetry, without message properties
		 */
		Text telemetry_topic() const;

		/**
		 * Parse the topic of a twin response or desired-properties patch
		 */
		Twin_response parse_twin_topic(Name const &topic) const;

		/**
		 * Parse the topic of a direct-method call
		 *
		 * The request's name and ID refer to the characters of 'topic'.
		 */
		Method_request parse_method_topic(Name const &topic) const;

		/**
		 * Topic of the response with 'status' to the method call 'request'
		 */
		Text method_response_topic(Method_request const &request,
		                           Genode::uint16_t status) const;
};

#endif /* _AGENT__AZURE__HUB_CLIENT_H_ */
