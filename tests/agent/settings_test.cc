/*
 * \brief  Settings read from "agent_config" and the file-upload URLs
 */

/* Genode includes */
#include <util/xml_node.h>

/* local includes */
#include <agent/core/settings.h>

/* test includes */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Azure_iot_agent::Settings;
using Azure_iot_agent::File_upload_urls;


static Settings settings_of(std::string const &xml)
{
	Genode::Xml_node const node { xml.c_str(), xml.size() };
	return Settings { node };
}


TEST(Settings, values_are_cut_to_their_capacity_and_the_limit_defaults_to_100)
{
	std::string const arch(40, 'a'), host(300, 'h'), scope(300, 's');

	Settings const s = settings_of("<config arch=\"" + arch + "\" iot_hub_hostname=\"" + host
	                               + "\" iot_dps_id_scope=\"" + scope + "\"/>");

	EXPECT_EQ(std::string(arch, 0, 31),  s.arch.string());
	EXPECT_EQ(std::string(host, 0, 256), s.iot_hub_hostname.string());
	EXPECT_EQ(std::string(scope, 0, 256), s.iot_dps_id_scope.string());
	EXPECT_EQ(100u, s.depot_download_requests_max);
}


TEST(Settings, download_limit_is_read_when_given)
{
	Settings const s = settings_of("<config arch=\"x\" iot_hub_hostname=\"h\""
	                               " iot_dps_id_scope=\"s\" depot_download_requests_max=\"7\"/>");
	EXPECT_EQ(7u, s.depot_download_requests_max);
}


TEST(Settings, each_required_attribute_is_needed)
{
	struct Case { char const *xml; bool complete; } const cases[] = {
		{ "<config arch=\"a\" iot_hub_hostname=\"h\" iot_dps_id_scope=\"s\"/>", true  },
		{ "<config arch=\"\" iot_hub_hostname=\"\" iot_dps_id_scope=\"\"/>",    true  },
		{ "<config iot_hub_hostname=\"h\" iot_dps_id_scope=\"s\"/>",            false },
		{ "<config arch=\"a\" iot_dps_id_scope=\"s\"/>",                        false },
		{ "<config arch=\"a\" iot_hub_hostname=\"h\"/>",                        false },
		{ "<config/>",                                                          false },
	};
	for (Case const &c : cases) {
		Genode::Xml_node const node { c.xml, std::strlen(c.xml) };
		EXPECT_EQ(c.complete, Settings::complete(node)) << c.xml;
	}
}


TEST(File_upload_urls, are_plain_concatenations)
{
	struct Case { char const *host, *device, *request, *notification; } const cases[] = {
		{ "hub.azure-devices.net", "dev-1",
		  "https://hub.azure-devices.net/devices/dev-1/files?api-version=2020-03-13",
		  "https://hub.azure-devices.net/devices/dev-1/files/notifications/?api-version=2020-03-13" },

		/* nothing is escaped, a line break of the identity stays */
		{ "h", "a b/c?\n",
		  "https://h/devices/a b/c?\n/files?api-version=2020-03-13",
		  "https://h/devices/a b/c?\n/files/notifications/?api-version=2020-03-13" },
	};
	for (Case const &c : cases) {
		File_upload_urls const urls { c.host, c.device };
		EXPECT_STREQ(c.request,      urls.request.string());
		EXPECT_STREQ(c.notification, urls.notification.string());
	}
}


TEST(File_upload_urls, hold_the_longest_host_and_device_id)
{
	std::string const host(256, 'h'), device(256, 'd');
	File_upload_urls const urls { host.c_str(), device.c_str() };

	EXPECT_EQ("https://" + host + "/devices/" + device
	          + "/files/notifications/?api-version=2020-03-13", urls.notification.string());
}
