/*
 * \brief  Reported properties mirrored from ROMs
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* local includes */
#include <agent/reporting/rom_reported_generator.h>
#include <json/parser.h>

using namespace Azure_iot_agent;


// Replaces the key's whole array: reporting A and then B leaves [B]. Nothing is sent here, only
// the flag is cleared.
void Device_twin_reported_generator::report(JSON::Object const &value)
{
	JSON::Object array = JSON::Object::new_array();
	array.append(value);

	_twin.reported.set(_key, array);
	_twin.reported_published = false;
}


// Reads no ROM content and registers no handler; both wait for _start(). With a null key, the ROM
// "version" is reported under "version".
Device_twin_rom_reported_generator::
Device_twin_rom_reported_generator(Genode::Env &env, char const *rom_name,
                                   Azure::Device_twin &twin, char const *key,
                                   Started_by_derived)
:
	Device_twin_reported_generator(twin, key ? key : rom_name),
	_rom_name(rom_name),
	_rom(env, rom_name),
	_handler(env.ep(), *this, &Device_twin_rom_reported_generator::_handle_state_update)
{ }


void Device_twin_rom_reported_generator::_start()
{
	_handle_state_update();
	_rom.sigh(_handler);
}


void Device_twin_rom_reported_generator::_handle_state_update()
{
	_rom.update();
	if (!_rom.valid())
		return;

	Libc::with_libc([&] {

		/* the previous value stays until the ROM has a form we can report */
		try { report(_generate(JSON::Parser::parse(_rom.node()))); }
		catch (JSON::Exception const &) {
			Genode::error("Failed to report malformed '", _rom_name, "' ROM"); }
	});
}
