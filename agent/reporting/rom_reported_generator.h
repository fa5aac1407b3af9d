/*
 * \brief  Reported property that mirrors the JSON form of a ROM
 *
 * The generator follows its ROM from its construction on: every update of
 * a ROM with content replaces the value of the key, content that is no
 * well-formed XML counting as the empty node. A ROM without content leaves
 * the last value in place.
 */

#ifndef _AGENT__REPORTING__ROM_REPORTED_GENERATOR_H_
#define _AGENT__REPORTING__ROM_REPORTED_GENERATOR_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/env.h>
#include <base/signal.h>

/* local includes */
#include <agent/reporting/reported_generator.h>

namespace Azure_iot_agent { class Device_twin_rom_reported_generator; }


class Azure_iot_agent::Device_twin_rom_reported_generator
:
	private Device_twin_reported_generator
{
	private:

		char const * const _rom_name;

		Genode::Attached_rom_dataspace _rom;

		Genode::Signal_handler<Device_twin_rom_reported_generator> _handler;

		void _handle_state_update();

	protected:

		/* for a derived generator, which calls '_start' itself */
		struct Started_by_derived { };

		Device_twin_rom_reported_generator(Genode::Env &, char const *rom_name,
		                                   Azure::Device_twin &, char const *key,
		                                   Started_by_derived);

		/**
		 * Report the ROM's current content and follow its changes
		 *
		 * Called once the object is complete, so that its first report is
		 * made by the '_generate' of its final class.
		 */
		void _start();

		/**
		 * Value to report for the JSON form of the ROM's content
		 *
		 * \throw JSON::Exception  the content has not the form expected
		 */
		virtual JSON::Object _generate(JSON::Object const &state) { return state; }

	public:

		/**
		 * Constructor
		 *
		 * \param key  key in the reported document, the ROM name if null
		 */
		Device_twin_rom_reported_generator(Genode::Env &env, char const *rom_name,
		                                   Azure::Device_twin &twin,
		                                   char const *key = nullptr)
		:
			Device_twin_rom_reported_generator(env, rom_name, twin, key,
			                                   Started_by_derived())
		{
			_start();
		}

		virtual ~Device_twin_rom_reported_generator() { }

		using Device_twin_reported_generator::report;
};

#endif /* _AGENT__REPORTING__ROM_REPORTED_GENERATOR_H_ */
