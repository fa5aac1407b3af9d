/*
 * \brief  Settings of the agent, read from the "agent_config" ROM
 */

#ifndef _AGENT__CORE__SETTINGS_H_
#define _AGENT__CORE__SETTINGS_H_

/* Genode includes */
#include <base/log.h>
#include <base/node.h>
#include <util/string.h>

/* local includes */
#include <mqtt/policy.h>

namespace Azure_iot_agent {

	/* Holds the values taken from the configuration node, copied into fixed-size strings at
	   construction. The constructor accepts a node that lacks attributes and fills in empty
	   strings, so complete() is the separate test of whether the required ones are there. */
	struct Settings;
}


/*
 * Attributes of the top-level node of "agent_config"
 */
struct Azure_iot_agent::Settings
{
	using Arch = Genode::String<32>;
	using Name = Genode::String<257>;

	enum { DEPOT_DOWNLOAD_REQUESTS_MAX_DEFAULT = 100 };

	Arch     arch;
	Name     iot_hub_hostname;
	Name     iot_dps_id_scope;
	unsigned depot_download_requests_max;
	unsigned mqtt_keep_alive_sec;

	/* the settings without which the agent does not start */
	static constexpr char const *REQUIRED[] { "arch", "iot_hub_hostname", "iot_dps_id_scope" };

	static bool complete(Genode::Node const &config)
	{
		for (char const *name : REQUIRED)
			if (!config.has_attribute(name))
				return false;
		return true;
	}

	/* the self-check runs once at start-up, before the settings are taken */
	static bool check_asked(Genode::Node const &config)
	{
		return config.attribute_value("check", false);
	}

	/*
	 * A keep-alive longer than the MQTT client's default saves bytes on a
	 * costly link and makes a dead link noticed later. A shorter one would
	 * cost an idle hour more than its 15 KB, one longer than IoT Hub allows
	 * would lose the session, so values beyond are cut to the bounds.
	 */
	static unsigned _mqtt_keep_alive_sec(Genode::Node const &config)
	{
		unsigned const min   = unsigned(MQTT::Policy::KEEP_ALIVE.count());
		unsigned const max   = unsigned(MQTT::Policy::KEEP_ALIVE_MAX.count());
		unsigned const value = config.attribute_value("mqtt_keep_alive_sec", min);
		unsigned const used  = Genode::max(min, Genode::min(max, value));

		if (used != value)
			Genode::warning("'mqtt_keep_alive_sec' of ", value, " is not within ", min,
			                " to ", max, ", using ", used);
		return used;
	}

	Settings(Genode::Node const &config)
	:
		arch(config.attribute_value("arch", Arch())),
		iot_hub_hostname(config.attribute_value("iot_hub_hostname", Name())),
		iot_dps_id_scope(config.attribute_value("iot_dps_id_scope", Name())),
		depot_download_requests_max(
			config.attribute_value("depot_download_requests_max",
			                       (unsigned)DEPOT_DOWNLOAD_REQUESTS_MAX_DEFAULT)),
		mqtt_keep_alive_sec(_mqtt_keep_alive_sec(config))
	{ }
};

#endif /* _AGENT__CORE__SETTINGS_H_ */
