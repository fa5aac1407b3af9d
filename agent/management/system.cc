/*
 * \brief  Reboot and factory reset of the device, requested through reports
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <agent/management/system.h>

using namespace Genode;


Management::System::System(Env &env)
:
	_system_reporter       { env, "system", "system" },
	_format_disk_reporter  { env, "mkfs", "format_disk" },
	_reboot_timer          { env },
	_reboot_handler        { env.ep(), *this, &System::_handle_reboot },
	_factory_reset_timer   { env },
	_factory_reset_handler { env.ep(), *this, &System::_handle_factory_reset }
{
	_reboot_timer.sigh(_reboot_handler);
	_factory_reset_timer.sigh(_factory_reset_handler);
}


void Management::System::reboot() { _reboot_timer.trigger_once(DELAY_US); }


void Management::System::factory_reset() { _factory_reset_timer.trigger_once(DELAY_US); }


void Management::System::_reset()
{
	_system_reporter.generate_xml([&] (Xml_generator &xml) {
		xml.attribute("state", "reset"); });
}


void Management::System::_enable_format_disk()
{
	_format_disk_reporter.generate_xml([&] (Xml_generator &xml) {
		xml.attribute("enabled", "yes"); });
}


void Management::System::_handle_reboot()
{
	log("rebooting system");
	_reset();
}


void Management::System::_handle_factory_reset()
{
	/* the platform formats the disk only if asked before the reset */
	log("factory resetting system");
	_enable_format_disk();
	_reset();
}
