/*
 * \brief  Device-to-cloud telemetry messages
 *
 * A message is the object {"type": <type>, "value": <value>} on the hub's
 * telemetry topic. It is built when it is sent and never kept: a message
 * that cannot be sent, or that is larger than IoT Hub takes, is dropped with
 * a warning, so that a lost connection costs the messages of its time but
 * stops no handler.
 */

#ifndef _AGENT__REPORTING__TELEMETRY_H_
#define _AGENT__REPORTING__TELEMETRY_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/reconstructible.h>
#include <util/string.h>

/* local includes */
#include <json/object.h>
#include <mqtt/client.h>

namespace Azure_iot_agent { class Device_telemetry; }


class Azure_iot_agent::Device_telemetry : Genode::Noncopyable
{
	public:

		/*
		 * The hub's client is taken from its slot at each message, so a
		 * client built later in the slot is the one used, and a slot left
		 * empty by a failed rebuild is noticed instead of used
		 */
		using Client = Genode::Constructible<MQTT::Client>;
		using Topic  = Genode::String<257>;

		/* the largest device-to-cloud message that IoT Hub takes, in bytes */
		enum : Genode::size_t { MESSAGE_MAX = 256 * 1024 };

	private:

		Client      &_client;
		Topic  const _topic;
		char const * const _type;   /* a literal that lives for the whole run */

	protected:

		Device_telemetry(Client &client, Topic const &topic, char const *type)
		: _client(client), _topic(topic), _type(type) { }

		/**
		 * Send a message of this type with 'value'
		 */
		void _publish(JSON::Object const &value);
};

#endif /* _AGENT__REPORTING__TELEMETRY_H_ */
