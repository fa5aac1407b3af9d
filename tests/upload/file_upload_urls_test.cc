/*
 * \brief  Endpoints of the file-upload API for one device
 */

/* local includes */
#include <agent/upload/file_upload_urls.h>

/* test includes */
#include <gtest/gtest.h>

#include <string>

using Azure_iot_client::File_upload_urls;


// Compares both URLs that File_upload_urls builds from a host and a device ID with their literal
// text. One test covers the exact format and the lack of escaping, the other that long names are
// not cut.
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
	// The notification URL is the longer one: 8 + 256 + 9 + 256 + 44 = 573 characters, which a
	// smaller buffer would cut.
	std::string const host(256, 'h'), device(256, 'd');
	File_upload_urls const urls { host.c_str(), device.c_str() };

	EXPECT_EQ("https://" + host + "/devices/" + device
	          + "/files/notifications/?api-version=2020-03-13", urls.notification.string());
}
