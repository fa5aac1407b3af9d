/*
 * \brief  Telemetry objects of the IoT Hub session, members of 'Main'
 */

/* local includes */
#include <agent/core/main.h>


// Builds the telemetry senders on the hub client's slot and the topic of _hub_client, which must
// therefore exist before the call.
void Main::_build_telemetry()
{
	_lastboot_telemetry.construct(_env, _mqtt_hub_client, _hub_client->telemetry_topic());
	_connect_telemetry.construct(_mqtt_hub_client, _hub_client->telemetry_topic());

	// Needs an explicit call because its constructor sends nothing, whereas the three senders
	// below publish while being built.
	_lastboot_telemetry->send();

	_platform_telemetry.construct(_env, "platform", "platform_state", _mqtt_hub_client,
	                              _hub_client->telemetry_topic());
	_management_telemetry.construct(_env, "management", "management_state",
	                                _mqtt_hub_client, _hub_client->telemetry_topic());
	_dynamic_telemetry.construct(_env, "dynamic", "dynamic_state", _mqtt_hub_client,
	                             _hub_client->telemetry_topic());
}
