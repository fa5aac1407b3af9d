/*
 * \brief  Local copy of the device twin
 */

#ifndef _AGENT__CORE__DEVICE_TWIN_H_
#define _AGENT__CORE__DEVICE_TWIN_H_

/* Genode includes */
#include <base/exception.h>
#include <util/string.h>

/* local includes */
#include <json/object.h>

namespace Azure { struct Device_twin; }


struct Azure::Device_twin
{
	/**
	 * Failure of the twin handling, carrying its text
	 */
	struct Exception : Genode::Exception
	{
		Genode::String<1024> message;

		Exception(Genode::String<1024> const &message) : message(message) { }
	};

	JSON::Object desired  { };
	JSON::Object reported { };

	/* false while 'reported' holds changes not yet published */
	bool reported_published { false };
};

#endif /* _AGENT__CORE__DEVICE_TWIN_H_ */
