/*
 * \brief  Telemetry of an execution environment's state
 *
 * The state ROM is sent when the object is built and on every change, as
 * long as the ROM has content. Content that is no well-formed XML counts
 * as the empty node.
 */

#ifndef _AGENT__REPORTING__RESOURCE_CONSUMPTION_TELEMETRY_H_
#define _AGENT__REPORTING__RESOURCE_CONSUMPTION_TELEMETRY_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/env.h>
#include <base/signal.h>

/* local includes */
#include <agent/reporting/telemetry.h>

namespace Azure_iot_agent { class Device_resource_consumption_telemetry; }


class Azure_iot_agent::Device_resource_consumption_telemetry : private Device_telemetry
{
	private:

		char const * const _exec_env;   /* "platform", "management" or "dynamic" */

		Genode::Attached_rom_dataspace _rom;

		Genode::Signal_handler<Device_resource_consumption_telemetry> _handler;

		void _handle_state_update();

	public:

		Device_resource_consumption_telemetry(Genode::Env &env, char const *exec_env,
		                                      char const *rom_name, Client &client,
		                                      Topic const &topic);
};

#endif /* _AGENT__REPORTING__RESOURCE_CONSUMPTION_TELEMETRY_H_ */
