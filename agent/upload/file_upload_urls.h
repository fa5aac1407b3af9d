/*
 * \brief  Endpoints of the IoT Hub file-upload API for one device
 */

#ifndef _AGENT__UPLOAD__FILE_UPLOAD_URLS_H_
#define _AGENT__UPLOAD__FILE_UPLOAD_URLS_H_

/* Genode includes */
#include <util/string.h>

namespace Azure_iot_client { struct File_upload_urls; }


/*
 * Host name and device ID are taken verbatim, as the hub expects them
 */
struct Azure_iot_client::File_upload_urls
{
	using Url  = Genode::String<2048>;
	using Name = Genode::String<257>;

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

#endif /* _AGENT__UPLOAD__FILE_UPLOAD_URLS_H_ */
