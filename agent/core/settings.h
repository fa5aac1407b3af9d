/*
 * \brief  Settings of the agent, read from the "agent_config" ROM
 */

#ifndef _AGENT__CORE__SETTINGS_H_
#define _AGENT__CORE__SETTINGS_H_

/* Genode includes */
#include <util/string.h>
#include <util/xml_node.h>

namespace Azure_iot_agent {

	struct Settings;
	struct File_upload_urls;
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

	static bool complete(Genode::Xml_node const &config)
	{
		return config.has_attribute("arch")
		    && config.has_attribute("iot_hub_hostname")
		    && config.has_attribute("iot_dps_id_scope");
	}

	Settings(Genode::Xml_node const &config)
	:
		arch(config.attribute_value("arch", Arch())),
		iot_hub_hostname(config.attribute_value("iot_hub_hostname", Name())),
		iot_dps_id_scope(config.attribute_value("iot_dps_id_scope", Name())),
		depot_download_requests_max(
			config.attribute_value("depot_download_requests_max",
			                       (unsigned)DEPOT_DOWNLOAD_REQUESTS_MAX_DEFAULT))
	{ }
};


/*
 * Endpoints of the IoT Hub file-upload API for one device
 *
 * Host name and device ID are taken verbatim, as the hub expects them.
 */
struct Azure_iot_agent::File_upload_urls
{
	using Url  = Genode::String<2048>;
	using Name = Settings::Name;

	static constexpr char const *API_VERSION = "2020-03-13";

	Url const request;
	Url const notification;

	File_upload_urls(Name const &hostname, Name const &device_id)
	:
		request("https://", hostname, "/devices/", device_id,
		        "/files?api-version=", API_VERSION),
		notification("https://", hostname, "/devices/", device_id,
		             "/files/notifications/?api-version=", API_VERSION)
	{ }
};

#endif /* _AGENT__CORE__SETTINGS_H_ */
