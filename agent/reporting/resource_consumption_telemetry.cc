/*
 * \brief  Telemetry of an execution environment's state
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* local includes */
#include <agent/reporting/resource_consumption_telemetry.h>
#include <json/parser.h>

using Azure_iot_agent::Device_resource_consumption_telemetry;


// Handles the state once directly, so content present at construction is published without waiting
// for a signal.
Device_resource_consumption_telemetry::
Device_resource_consumption_telemetry(Genode::Env &env, char const *exec_env,
                                      char const *rom_name, Client &client,
                                      Topic const &topic)
:
	Device_telemetry(client, topic, "resource_consumption"),
	_exec_env(exec_env),
	_rom(env, rom_name),
	_handler(env.ep(), *this, &Device_resource_consumption_telemetry::_handle_state_update)
{
	_handle_state_update();
	_rom.sigh(_handler);
}


void Device_resource_consumption_telemetry::_handle_state_update()
{
	_rom.update();
	if (!_rom.valid())
		return;

	Libc::with_libc([&] {
		try {
			JSON::Object const state = JSON::Parser::parse(_rom.node());

			JSON::Object value;
			value.set("exec_env", JSON::Object::new_string(_exec_env));
			value.set("rom",      state);

			_publish(value);
		}
		catch (JSON::Exception const &) {
			Genode::error("Failed to parse malformed resource consumption ROM"); }
	});
}
