/*
 * \brief  Telemetry of the platform's last boot
 */

#ifndef _AGENT__REPORTING__LASTBOOT_TELEMETRY_H_
#define _AGENT__REPORTING__LASTBOOT_TELEMETRY_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/env.h>

/* local includes */
#include <agent/reporting/telemetry.h>

namespace Azure_iot_agent { class Device_lastboot_telemetry; }


class Azure_iot_agent::Device_lastboot_telemetry : private Device_telemetry
{
	private:

		Genode::Attached_rom_dataspace _rom;

	public:

		Device_lastboot_telemetry(Genode::Env &env, Client &client, Topic const &topic)
		:
			Device_telemetry(client, topic, "lastboot"), _rom(env, "lastboot")
		{ }

		/**
		 * Send the first 32 characters of the ROM, without one line feed
		 * at their end
		 *
		 * A ROM without content sends nothing and is logged as a warning.
		 */
		void send();
};

#endif /* _AGENT__REPORTING__LASTBOOT_TELEMETRY_H_ */
