/*
 * \brief  Reboot and factory reset of the device, requested through reports
 *
 * The agent does neither itself: the device's platform acts on the "system"
 * report (reset of the whole system) and on the "format_disk" report (the
 * disk is formatted on the way). Both are written two seconds after the
 * request, so that the direct method's answer is out before the reset.
 */

#ifndef _AGENT__MANAGEMENT__SYSTEM_H_
#define _AGENT__MANAGEMENT__SYSTEM_H_

/* Genode includes */
#include <base/env.h>
#include <base/signal.h>
#include <os/reporter.h>
#include <timer_session/connection.h>
#include <util/noncopyable.h>

namespace Management { class System; }


class Management::System : Genode::Noncopyable
{
	private:

		enum : Genode::uint64_t { DELAY_US = 2000000 };

		Genode::Expanding_reporter _system_reporter;
		Genode::Expanding_reporter _format_disk_reporter;

		Timer::Connection              _reboot_timer;
		Genode::Signal_handler<System> _reboot_handler;

		Timer::Connection              _factory_reset_timer;
		Genode::Signal_handler<System> _factory_reset_handler;

		void _reset();
		void _enable_format_disk();

		void _handle_reboot();
		void _handle_factory_reset();

	public:

		System(Genode::Env &env);

		/**
		 * Reset the system two seconds from now
		 */
		void reboot();

		/**
		 * Format the disk and reset the system two seconds from now
		 */
		void factory_reset();
};

#endif /* _AGENT__MANAGEMENT__SYSTEM_H_ */
