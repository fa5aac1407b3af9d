/*
 * \brief  Device-to-cloud telemetry messages
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <agent/reporting/telemetry.h>

using namespace Genode;


void Azure_iot_agent::Device_telemetry::_publish(JSON::Object const &value)
{
	JSON::Object message;
	message.set("type",  JSON::Object::new_string(_type));
	message.set("value", value);

	if (!_client.constructed()) {
		warning("'", _type, "' telemetry dropped: no IoT Hub client");
		return;
	}

	/*
	 * IoT Hub closes the connection of a device that sends a larger message,
	 * and the client would send it again on each new connection
	 */
	size_t const size = strlen(message.text());
	if (size > MESSAGE_MAX) {
		warning("'", _type, "' telemetry of ", size, " bytes dropped: IoT Hub takes ",
		        (size_t)MESSAGE_MAX, " at most");
		return;
	}

	/* the client logged why */
	try { _client->publish(_topic, message); }
	catch (MQTT::Exception const &) { warning("'", _type, "' telemetry dropped"); }
}
