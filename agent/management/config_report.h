/*
 * \brief  Configuration report written from a desired property
 *
 * The report is the XML counterpart of the desired value of its key. It is
 * written only while the device reports a different value under that key.
 */

#ifndef _AGENT__MANAGEMENT__CONFIG_REPORT_H_
#define _AGENT__MANAGEMENT__CONFIG_REPORT_H_

/* Genode includes */
#include <base/env.h>
#include <os/reporter.h>

/* local includes */
#include <agent/core/device_twin.h>

namespace Management { class Config_report; }


class Management::Config_report : Genode::Noncopyable
{
	private:

		Genode::Expanding_reporter _reporter;

		Azure::Device_twin &_device_twin;

		char const * const _key;

		bool _reported_equals(JSON::Object const &desired) const;

	public:

		/**
		 * \param key  desired and reported key and report label, a string
		 *             that lives for the whole run
		 */
		Config_report(Genode::Env &env, Azure::Device_twin &device_twin, char const *key)
		:
			_reporter(env, "config", key, { 4096 }), _device_twin(device_twin), _key(key)
		{ }

		char const *key() const { return _key; }

		/**
		 * Write the report if the desired value differs from the reported one
		 *
		 * \throw JSON::Exception  the desired value has no XML form; nothing
		 *                         is reported then
		 */
		void generate();
};

#endif /* _AGENT__MANAGEMENT__CONFIG_REPORT_H_ */
