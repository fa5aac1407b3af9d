/*
 * \brief  Settings read from "agent_config"
 */

/* Genode includes */
#include <base/node.h>

/* local includes */
#include <agent/core/settings.h>

/* test includes */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Azure_iot_agent::Settings;


static Settings settings_of(std::string const &xml)
{
	Genode::Node const node { Genode::Const_byte_range_ptr(xml.c_str(), xml.size()) };
	return Settings { node };
}


TEST(Settings, values_are_cut_to_their_capacity_and_the_limit_defaults_to_100)
{
	std::string const arch(40, 'a'), host(300, 'h'), scope(300, 's');

	Settings const s = settings_of("<config arch=\"" + arch + "\" iot_hub_hostname=\"" + host
	                               + "\" iot_dps_id_scope=\"" + scope + "\"/>");

	// The 40 characters of arch are cut to 31, the 300 of the other two to 256, and no error is
	// raised.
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
		Genode::Node const node { Genode::Const_byte_range_ptr(c.xml, std::strlen(c.xml)) };
		EXPECT_EQ(c.complete, Settings::complete(node)) << c.xml;
	}
}

