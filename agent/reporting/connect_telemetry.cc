/*
 * \brief  Telemetry of each connection to IoT Hub
 */

/* local includes */
#include <agent/core/timestamp.h>
#include <agent/reporting/connect_telemetry.h>


void Azure_iot_agent::Device_connect_telemetry::send(unsigned long retries)
{
	Azure_iot_client::Timestamp const time =
		Azure_iot_client::timestamp("%Y-%m-%dT%H:%M:%S.0000000Z");

	JSON::Object value;
	value.set("retries",   JSON::Object::new_integer(Genode::int64_t(retries)));
	value.set("timestamp", JSON::Object::new_string(time));

	_publish(value);
}
