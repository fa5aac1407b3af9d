/*
 * \brief  What the file-backed runtime and the test environment have in common
 *
 * A backend supplies the clock, the ROM content and the destination of
 * reports. The dispatching of signals, the timeouts of timer sessions and
 * the signalling of ROM clients are the same for both and live here.
 */

#ifndef _HOST__BACKEND_H_
#define _HOST__BACKEND_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <libc/component.h>
#include <timer_session/connection.h>

/* standard library */
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace Genode::Host {

	class Backend;
	class Component_env;

	/**
	 * Name of the type of the exception in flight, for error messages
	 */
	std::string current_exception_type();
}


class Genode::Host::Backend : Noncopyable
{
	private:

		std::deque<Signal_dispatcher_base *>  _pending { };
		std::vector<Timer::Connection *>      _timers  { };
		std::vector<Attached_rom_dataspace *> _roms    { };

		uint64_t _armed_seq = 0;

		std::optional<int> _exit_value { };

		template <typename T>
		static void _remove(std::vector<T *> &v, T &obj) { std::erase(v, &obj); }

		Timer::Connection *_next_timer() const;

	public:

		virtual ~Backend() { }

		/*****************************
		 ** Provided by the backend **
		 *****************************/

		/**
		 * Monotonic time in microseconds
		 */
		virtual uint64_t now_us() const = 0;

		/**
		 * Current content of ROM 'label', none if the module is invalid
		 */
		virtual std::optional<std::string> rom_content(Session_label const &label) = 0;

		/**
		 * Store a submission of report 'label'
		 *
		 * \return  false if the report was not stored, the reason logged
		 */
		virtual bool submit_report(char const *label, char const *data, size_t length) = 0;


		/*************
		 ** Signals **
		 *************/

		void manage(Signal_context &context) { context._backend = this; }
		void dissolve(Signal_context &);
		void submit(Signal_context &, unsigned count);

		/**
		 * Run the handler of the oldest pending signal
		 *
		 * An exception that leaves the handler is logged and dispatching
		 * goes on. Returns false if nothing was dispatched because no signal
		 * is pending or the component exited.
		 */
		bool dispatch_one();

		void dispatch_pending() { while (dispatch_one()); }


		/**************
		 ** Timeouts **
		 **************/

		enum class Timer_event { OPENED, CLOSED, SIGH, TRIGGER_ONCE, TRIGGER_PERIODIC };

		/**
		 * Called after each event of a timer session, 'us' as the session was called
		 *
		 * The test environment keeps a record of them, the runtime needs none.
		 */
		virtual void timer_event(Timer::Connection const &, Timer_event, uint64_t /* us */) { }

		void add(Timer::Connection &timer)
		{
			_timers.push_back(&timer);
			timer_event(timer, Timer_event::OPENED, 0);
		}

		void remove(Timer::Connection &timer)
		{
			_remove(_timers, timer);
			timer_event(timer, Timer_event::CLOSED, 0);
		}

		struct Timeout { uint64_t deadline_us, period_us; };

		/**
		 * Timeout armed on 'timer', none if nothing is armed
		 *
		 * The period is 0 for a one-shot timeout.
		 */
		std::optional<Timeout> timeout(Timer::Connection const &timer) const;

		uint64_t next_armed_seq() { return ++_armed_seq; }

		/**
		 * Deadline of the earliest armed timeout
		 */
		std::optional<uint64_t> next_deadline() const;

		/**
		 * Time at which the runtime wakes for the next timeouts
		 *
		 * The latest deadline up to which no armed timeout overruns its
		 * slack (timer.cc), so that timeouts due close together share one
		 * wake-up. The virtual clock of the test environment steps from
		 * deadline to deadline instead.
		 */
		std::optional<uint64_t> next_wakeup() const;

		/**
		 * Fire the timeouts whose deadlines have passed, earliest first
		 */
		void fire_due_timeouts();


		/*****************
		 ** ROM modules **
		 *****************/

		void add(Attached_rom_dataspace &rom) { _roms.push_back(&rom); }
		void remove(Attached_rom_dataspace &rom) { _remove(_roms, rom); }

		/**
		 * Signal the clients of ROM 'label' that it changed
		 */
		void rom_changed(std::string const &label);

		/**
		 * Signal the clients of every ROM, when changes may have gone unseen
		 */
		void every_rom_changed();


		/**********
		 ** Exit **
		 **********/

		void exit(int value) { if (!_exit_value) _exit_value = value; }

		std::optional<int> exit_value() const { return _exit_value; }
};


/**
 * Environment of a component on a backend
 */
class Genode::Host::Component_env : public Libc::Env
{
	private:

		Entrypoint    _ep;
		Ram_allocator _ram    { };
		Region_map    _rm     { };
		Parent        _parent;

	public:

		Component_env(Backend &backend) : _ep(backend), _parent(backend) { }

		Entrypoint    &ep()     override { return _ep; }
		Ram_allocator &ram()    override { return _ram; }
		Region_map    &rm()     override { return _rm; }
		Parent        &parent() override { return _parent; }
};

#endif /* _HOST__BACKEND_H_ */
