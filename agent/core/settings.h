/*
 * \brief  Settings of the agent, read from the "agent_config" ROM
 */

#ifndef _AGENT__CORE__SETTINGS_H_
#define _AGENT__CORE__SETTINGS_H_

/* Genode includes */
#include <util/string.h>
#include <base/node.h>

namespace Azure_iot_agent {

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

	static bool complete(Genode::Node const &config)
	{
		return config.has_attribute("arch")
		    && config.has_attribute("iot_hub_hostname")
		    && config.has_attribute("iot_dps_id_scope");
	}

	/* the self-check runs once at start-up, before the settings are taken */
	static bool check_asked(Genode::Node const &config)
	{
		return config.attribute_value("check", false);
	}

	Settings(Genode::Node const &config)
	:
		arch(config.attribute_value("arch", Arch())),
		iot_hub_hostname(config.attribute_value("iot_hub_hostname", Name())),
		iot_dps_id_scope(config.attribute_value("iot_dps_id_scope", Name())),
		depot_download_requests_max(
			config.attribute_value("depot_download_requests_max",
			                       (unsigned)DEPOT_DOWNLOAD_REQUESTS_MAX_DEFAULT))
	{ }
};

#endif /* _AGENT__CORE__SETTINGS_H_ */
