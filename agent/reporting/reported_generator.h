/*
 * \brief  Owner of one key of the device twin's reported properties
 */

#ifndef _AGENT__REPORTING__REPORTED_GENERATOR_H_
#define _AGENT__REPORTING__REPORTED_GENERATOR_H_

/* Genode includes */
#include <util/noncopyable.h>

/* local includes */
#include <agent/core/device_twin.h>
#include <json/object.h>

namespace Azure_iot_agent { class Device_twin_reported_generator; }


class Azure_iot_agent::Device_twin_reported_generator : Genode::Noncopyable
{
	private:

		Azure::Device_twin &_twin;

		char const * const _key;   /* a literal that lives for the whole run */

	public:

		Device_twin_reported_generator(Azure::Device_twin &twin, char const *key)
		: _twin(twin), _key(key) { }

		/**
		 * Store 'value' as the one element of the key's array
		 *
		 * The document is marked unpublished even when the value is the
		 * same as before, so it is published again.
		 */
		void report(JSON::Object const &value);
};

#endif /* _AGENT__REPORTING__REPORTED_GENERATOR_H_ */
