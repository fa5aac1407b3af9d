/*
 * \brief  Connection to the timer service
 *
 * Each connection has exactly one timeout: arming one replaces what was
 * armed before.
 */

#ifndef _INCLUDE__TIMER_SESSION__CONNECTION_H_
#define _INCLUDE__TIMER_SESSION__CONNECTION_H_

/* Genode includes */
#include <base/env.h>
#include <base/stdint.h>

namespace Timer { class Connection; }


class Timer::Connection : Genode::Noncopyable
{
	private:

		friend class Genode::Host::Backend;

		Genode::Host::Backend &_backend;

		Genode::uint64_t const _start_us;   /* backend time the session began */

		Genode::Signal_context_capability _sigh { };

		bool             _armed       = false;
		Genode::uint64_t _deadline_us = 0;  /* backend time */
		Genode::uint64_t _period_us   = 0;  /* 0 for a one-shot timeout */
		Genode::uint64_t _armed_seq   = 0;  /* orders timeouts with equal deadlines */

		void _arm(Genode::uint64_t deadline_us, Genode::uint64_t period_us);

	public:

		Connection(Genode::Env &env);

		~Connection();

		/**
		 * Signal to submit when the timeout fires
		 *
		 * An invalid capability cancels the timeout.
		 */
		void sigh(Genode::Signal_context_capability sigh);

		/**
		 * Fire once, 'us' microseconds from now
		 */
		void trigger_once(Genode::uint64_t us);

		/**
		 * Fire now and then every 'us' microseconds, 0 cancels the timeout
		 */
		void trigger_periodic(Genode::uint64_t us);

		/**
		 * Time since the session was created
		 */
		Genode::uint64_t elapsed_us() const;
		Genode::uint64_t elapsed_ms() const { return elapsed_us() / 1000; }
};

#endif /* _INCLUDE__TIMER_SESSION__CONNECTION_H_ */
