/*
 * \brief  Timeouts of timer sessions
 */

/* local includes */
#include <host/backend.h>

using namespace Genode;


Timer::Connection::Connection(Env &env)
:
	_backend(env.ep().backend()), _start_us(_backend.now_us())
{
	_backend.add(*this);
}


Timer::Connection::~Connection() { _backend.remove(*this); }


void Timer::Connection::_arm(Genode::uint64_t deadline_us, Genode::uint64_t period_us)
{
	_armed       = true;
	_deadline_us = deadline_us;
	_period_us   = period_us;
	_armed_seq   = _backend.next_armed_seq();
}


void Timer::Connection::sigh(Signal_context_capability sigh)
{
	_sigh = sigh;
	if (!sigh.valid())
		_armed = false;

	_backend.timer_event(*this, Host::Backend::Timer_event::SIGH, 0);
}


void Timer::Connection::trigger_once(Genode::uint64_t us)
{
	_arm(_backend.now_us() + us, 0);
	_backend.timer_event(*this, Host::Backend::Timer_event::TRIGGER_ONCE, us);
}


void Timer::Connection::trigger_periodic(Genode::uint64_t us)
{
	if (us == 0)
		_armed = false;
	else
		_arm(_backend.now_us(), us);

	_backend.timer_event(*this, Host::Backend::Timer_event::TRIGGER_PERIODIC, us);
}


Genode::uint64_t Timer::Connection::elapsed_us() const { return _backend.now_us() - _start_us; }


Timer::Connection *Host::Backend::_next_timer() const
{
	Timer::Connection *next = nullptr;
	for (Timer::Connection *timer : _timers) {
		if (!timer->_armed)
			continue;

		if (!next || timer->_deadline_us < next->_deadline_us
		 || (timer->_deadline_us == next->_deadline_us
		  && timer->_armed_seq < next->_armed_seq))
			next = timer;
	}
	return next;
}


std::optional<Host::Backend::Timeout>
Host::Backend::timeout(Timer::Connection const &timer) const
{
	if (!timer._armed)
		return { };

	return Timeout { .deadline_us = timer._deadline_us, .period_us = timer._period_us };
}


std::optional<Genode::uint64_t> Host::Backend::next_deadline() const
{
	Timer::Connection const *next = _next_timer();
	if (!next)
		return { };

	return next->_deadline_us;
}


void Host::Backend::fire_due_timeouts(Genode::uint64_t const max_early_us)
{
	Genode::uint64_t const now = now_us();

	auto due = [&] (Timer::Connection const &timer) {
		Genode::uint64_t const early = min(timer._period_us / 20, max_early_us);
		return timer._deadline_us <= now + early; };

	for (Timer::Connection *timer = _next_timer(); timer && due(*timer); timer = _next_timer()) {

		if (timer->_period_us) {
			/* a periodic timeout that fell behind skips the missed periods */
			do timer->_deadline_us += timer->_period_us;
			while (timer->_deadline_us <= now);
		} else {
			timer->_armed = false;
		}
		Signal_transmitter(timer->_sigh).submit();
	}
}
