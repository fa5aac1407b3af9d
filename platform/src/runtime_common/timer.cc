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


/*
 * Timer slack: a periodic timeout may fire up to a 20th of its period, at
 * most 10 ms, after its deadline when a wake-up that comes anyway falls
 * within that time. The agent's state tick and twin update then ride on its
 * 10 ms MQTT runs instead of waking it six more times a second; the cap of
 * one run period lets every slower timer find a run. No timeout fires
 * before its deadline, a one-shot one fires at it, and a late firing leaves
 * the later deadlines of a periodic timeout on the grid of its period.
 */
enum : Genode::uint64_t { SLACK_PERIOD_DIVISOR = 20, MAX_SLACK_US = 10'000 };

static Genode::uint64_t slack_us(Genode::uint64_t period_us)
{
	return min(period_us / SLACK_PERIOD_DIVISOR, Genode::uint64_t(MAX_SLACK_US));
}


std::optional<Genode::uint64_t> Host::Backend::next_wakeup() const
{
	/* the earliest end of the slack of an armed timeout */
	std::optional<Genode::uint64_t> latest { };
	for (Timer::Connection const *timer : _timers) {
		if (!timer->_armed)
			continue;

		Genode::uint64_t const until = timer->_deadline_us + slack_us(timer->_period_us);
		if (!latest || until < *latest)
			latest = until;
	}
	if (!latest)
		return { };

	/*
	 * Wake at the last deadline not after it: that timeout is due then anyway,
	 * and every earlier one is still within its slack
	 */
	Genode::uint64_t wakeup = 0;
	for (Timer::Connection const *timer : _timers)
		if (timer->_armed && timer->_deadline_us <= *latest)
			wakeup = max(wakeup, timer->_deadline_us);

	return wakeup;
}


void Host::Backend::fire_due_timeouts()
{
	Genode::uint64_t const now = now_us();

	for (Timer::Connection *timer = _next_timer();
	     timer && timer->_deadline_us <= now; timer = _next_timer()) {

		if (timer->_period_us) {
			/* a periodic timeout that fell behind skips the missed periods */
			while (timer->_deadline_us <= now)
				timer->_deadline_us += timer->_period_us;
		} else {
			timer->_armed = false;
		}
		Signal_transmitter(timer->_sigh).submit();
	}
}
