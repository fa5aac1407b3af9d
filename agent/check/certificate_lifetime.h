/*
 * \brief  The device certificate's end, said at start-up, before and when it comes
 *
 * A device that runs for longer than its certificate lives must have
 * certforge run again in time. The agent says when the certificate ends,
 * warns once when most of its validity has passed and says when it has
 * ended, since IoT Hub then refuses every connection.
 *
 * The certificate is the one of the "certificate" ROM. The marks are taken
 * from the wall clock when the certificate is read and then follow the
 * timer, so that a clock set later does not move them.
 */

#ifndef _AGENT__CHECK__CERTIFICATE_LIFETIME_H_
#define _AGENT__CHECK__CERTIFICATE_LIFETIME_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/env.h>
#include <base/signal.h>
#include <timer_session/connection.h>
#include <util/noncopyable.h>
#include <util/string.h>

namespace Azure_iot_agent { class Certificate_lifetime; }


class Azure_iot_agent::Certificate_lifetime : Genode::Noncopyable
{
	public:

		/* share of the validity after which the agent warns */
		enum { WARN_PERCENT = 80 };

		using Time = Genode::String<64>;

	private:

		Genode::Env &_env;

		Genode::Attached_rom_dataspace &_rom;   /* the agent's "certificate" ROM */

		Timer::Connection _timer { _env };
		Genode::Signal_handler<Certificate_lifetime> _timer_handler {
			_env.ep(), *this, &Certificate_lifetime::_handle_timer };

		enum class Stage { UNKNOWN, VALID, WARNED, ENDED };

		Stage            _stage     { Stage::UNKNOWN };
		Time             _not_after { };
		Genode::uint64_t _warn_us   { 0 };   /* marks on the timer's clock */
		Genode::uint64_t _end_us    { 0 };

		void _read();
		void _step();

		void _handle_timer();

	public:

		Certificate_lifetime(Genode::Env &env, Genode::Attached_rom_dataspace &rom)
		: _env(env), _rom(rom) { }

		/**
		 * Say when the certificate ends and follow it
		 */
		void start();

		/**
		 * Take the new content of the ROM, and follow that certificate
		 */
		void certificate_changed();
};

#endif /* _AGENT__CHECK__CERTIFICATE_LIFETIME_H_ */
