/*
 * \brief  Client of the Azure IoT Hub Device Provisioning Service (DPS)
 *
 * The SDK client refers to strings held by this object, so they live
 * exactly as long as the client.
 */

#ifndef _AGENT__AZURE__PROVISIONING_CLIENT_H_
#define _AGENT__AZURE__PROVISIONING_CLIENT_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/string.h>

/* Azure SDK includes */
#include <azure/az_iot.h>

/* local includes */
#include <agent/azure/sdk_text.h>
#include <json/object.h>

namespace Azure { class IoT_provisioning_client; }


class Azure::IoT_provisioning_client : Genode::Noncopyable
{
	public:

		using Name              = Genode::String<257>;
		using Register_response = az_iot_provisioning_client_register_response;

	private:

		/*
		 * A received message with the bytes that a parsed response points into
		 */
		struct Message
		{
			Name         topic   { };
			JSON::Object payload { };
		};

		az_iot_provisioning_client _client { };

		Name const _id_scope;
		Name const _registration_id;

		/*
		 * The last parsed response of an operation stays valid while the
		 * next message is parsed: a message that fails to parse, or an error
		 * answer, must not free the text that the stored response still
		 * points into, so the two alternate.
		 */
		Message  _messages[2] { };
		unsigned _parsed { 0 };

	public:

		IoT_provisioning_client(Name const &id_scope, Name const &registration_id);

		/**
		 * Global device endpoint of the service, also the MQTT host
		 */
		static Name const &endpoint();

		Text client_id() const;
		Text user_name() const;
		Text register_topic() const;

		/**
		 * Status-query topic for the operation of an earlier response
		 */
		Text query_status_topic(Register_response const &) const;

		/**
		 * Parse a register or status-query response
		 *
		 * The returned response points into this object. With a status
		 * below 400 it stays valid until the next successful parse of such
		 * a response, otherwise until the next parse.
		 */
		Register_response parse(Name const &topic, JSON::Object const &payload);
};

#endif /* _AGENT__AZURE__PROVISIONING_CLIENT_H_ */
