/*
 * \brief  Timer sessions and signal dispatching in virtual time
 */

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <host_test/env.h>
#include <timer_session/connection.h>
#include <util/reconstructible.h>

/* standard library */
#include <functional>
#include <optional>
#include <string>
#include <vector>

/* GoogleTest */
#include <gtest/gtest.h>

namespace {

	// Checks timer sessions and signal handlers on a Host_test::Env, whose clock moves when a test
	// calls advance_us, so expected times are exact. Arming a timer or submitting a signal runs no
	// handler by itself; the handler runs later, inside advance_us or run_until_idle. Probe writes
	// the name and time of its timer's firings to a vector that several probes can share, so the
	// vector also shows their order. Counter counts its handler's runs and can call a function
	// from inside the handler, which the signal tests use to resubmit, throw or exit.
	struct Firing
	{
		std::string name;
		std::uint64_t    at_us;

		bool operator == (Firing const &) const = default;
	};

	// GoogleTest finds this operator through the namespace of Firing and prints a mismatch as, for
	// example, "c@250".
	std::ostream &operator << (std::ostream &out, Firing const &f) {
		return out << f.name << "@" << f.at_us; }


	/**
	 * A timer whose handler records when it runs
	 */
	struct Probe
	{
		Host_test::Env &_env;

		std::string const _name;

		std::vector<Firing> &_firings;

		// Runs after the firing is recorded, so a function that looks at the vector already sees
		// the current entry. It may re-arm or stop the probe's own timer.
		std::function<void(Probe &)> _on_fire { };

		Timer::Connection timer { _env };

		Genode::Signal_handler<Probe> _handler { _env.ep(), *this, &Probe::_handle };

		void _handle()
		{
			_firings.push_back({ _name, _env.now_us() });
			if (_on_fire)
				_on_fire(*this);
		}

		// The handler is registered in the body, when all members exist. The vector is held by
		// reference and must outlive the probe.
		Probe(Host_test::Env &env, std::string const &name, std::vector<Firing> &firings)
		: _env(env), _name(name), _firings(firings) { timer.sigh(_handler); }
	};


	// The fixed name "t" has to match the name given to the probe whose firings are compared.
	std::vector<Firing> at(std::vector<std::uint64_t> const &times)
	{
		std::vector<Firing> firings;
		for (std::uint64_t t : times)
			firings.push_back({ "t", t });
		return firings;
	}
}


TEST(Timer, one_timeout_per_connection)
{
	enum Op { ONCE, PERIODIC, NO_SIGH };

	struct Step { Op op; std::uint64_t us; };

	struct Case
	{
		char const                *what;
		std::vector<Step>          steps;
		std::uint64_t              span_us;
		// Offsets from the moment of arming, not absolute times; the loop adds the 1000 us that
		// have passed by then.
		std::vector<std::uint64_t> fired_at;
	};

	// All steps of a case run at the same instant, before anything is dispatched, so the last one
	// decides. With periodic 1000 followed by once 500, even the periodic tick due at once is
	// dropped and the only firing comes at 1500. The end of the span is inclusive: period 1500
	// still fires at 3000, whereas a one-shot of 5001 misses a span of 5000.
	std::vector<Case> const cases {
		{ "once",                   { { ONCE, 1000 } },                     5000, { 1000 } },
		{ "once of 0",              { { ONCE, 0 } },                        5000, { 0 } },
		{ "once replaces once",     { { ONCE, 1000 }, { ONCE, 3000 } },     5000, { 3000 } },
		{ "earlier replaces later", { { ONCE, 3000 }, { ONCE, 1000 } },     5000, { 1000 } },
		{ "periodic, first at once", { { PERIODIC, 1000 } },                3500,
		                             { 0, 1000, 2000, 3000 } },
		{ "once replaces periodic", { { PERIODIC, 1000 }, { ONCE, 500 } },  3000, { 500 } },
		{ "periodic replaces once", { { ONCE, 500 }, { PERIODIC, 2000 } },  4500,
		                            { 0, 2000, 4000 } },
		{ "periodic replaces periodic", { { PERIODIC, 100 }, { PERIODIC, 1500 } }, 3000,
		                                { 0, 1500, 3000 } },
		{ "periodic 0 stops periodic", { { PERIODIC, 1000 }, { PERIODIC, 0 } }, 5000, { } },
		{ "periodic 0 stops once",     { { ONCE, 1000 }, { PERIODIC, 0 } },     5000, { } },
		{ "invalid sigh cancels",      { { ONCE, 1000 }, { NO_SIGH, 0 } },      5000, { } },
		{ "not yet due",               { { ONCE, 5001 } },                      5000, { } },
	};

	for (Case const &c : cases) {
		Host_test::Env env;
		std::vector<Firing> firings;
		Probe probe(env, "t", firings);

		env.advance_us(1000);   /* arming is relative to the current time */
		for (Step const &step : c.steps)
			switch (step.op) {
			case ONCE:     probe.timer.trigger_once(step.us);     break;
			case PERIODIC: probe.timer.trigger_periodic(step.us); break;
			case NO_SIGH:  probe.timer.sigh({ });                 break;
			}
		env.advance_us(c.span_us);

		std::vector<std::uint64_t> expected;
		for (std::uint64_t t : c.fired_at)
			expected.push_back(1000 + t);
		EXPECT_EQ(firings, at(expected)) << c.what;
		EXPECT_EQ(env.now_us(), 1000 + c.span_us) << c.what;
	}
}


TEST(Timer, calls_are_recorded_and_the_armed_timeout_is_shown)
{
	using Host_test::Armed;
	using Host_test::Timer_call;

	enum Op { ONCE, PERIODIC };

	struct Step { Op op; std::uint64_t us; };

	struct Case
	{
		char const       *what;
		std::vector<Step> steps;
		Armed             armed;        /* right after the steps at 1000 */
		Armed             later;        /* at 3500 */
	};

	// For a one-shot the second value is the absolute deadline: 500 armed at 1000 gives 1500. For
	// a periodic timeout it is not the next deadline, as it still reads 1000 at time 3500, when
	// the next tick is due at 4000.
	std::vector<Case> const cases {
		{ "once",              { { ONCE, 500 } },
		                       { Armed::ONCE, 1500 }, { Armed::NONE, 0 } },
		{ "periodic",          { { PERIODIC, 1000 } },
		                       { Armed::PERIODIC, 1000 }, { Armed::PERIODIC, 1000 } },
		{ "periodic 0 stops",  { { PERIODIC, 1000 }, { PERIODIC, 0 } },
		                       { Armed::NONE, 0 }, { Armed::NONE, 0 } },
		{ "replace",           { { PERIODIC, 100 }, { ONCE, 3000 } },
		                       { Armed::ONCE, 4000 }, { Armed::ONCE, 4000 } },
	};

	for (Case const &c : cases) {
		Host_test::Env env;
		std::vector<Firing> firings;
		// Takes number 0 and is never armed, so a call or timeout credited to the wrong connection
		// would show up.
		Timer::Connection first { env };
		{
			Probe probe(env, "t", firings);   /* connection 1, its 'sigh' at 0 */

			env.advance_us(1000);
			// Registering the handler counts as a call too. It happened in the probe's
			// constructor, before the clock moved, hence time 0.
			std::vector<Timer_call> expected { { 1, Timer_call::SIGH, 0, 0 } };
			for (Step const &step : c.steps) {
				if (step.op == ONCE) probe.timer.trigger_once(step.us);
				else                 probe.timer.trigger_periodic(step.us);
				expected.push_back({ 1, step.op == ONCE ? Timer_call::TRIGGER_ONCE
				                                        : Timer_call::TRIGGER_PERIODIC,
				                     step.us, 1000 });
			}
			EXPECT_EQ(env.armed(1), c.armed) << c.what;

			env.advance_us(2500);
			EXPECT_EQ(env.armed(1), c.later) << c.what;
			EXPECT_EQ(env.armed(0), (Armed { Armed::NONE, 0 })) << c.what;
			EXPECT_EQ(env.timer_calls(), expected) << c.what;
		}

		/* a closed connection shows nothing, a new one gets the next number */
		EXPECT_EQ(env.armed(1), (Armed { Armed::NONE, 0 })) << c.what;
		Timer::Connection next { env };
		next.trigger_once(7);
		// The count includes the closed connection: numbers 0, 1 and 2 have been handed out, and 1
		// is not reused.
		EXPECT_EQ(env.timers(), 3u) << c.what;
		EXPECT_EQ(env.armed(2), (Armed { Armed::ONCE, 3507 })) << c.what;
		EXPECT_EQ(env.timer_calls().back(),
		          (Timer_call { 2, Timer_call::TRIGGER_ONCE, 7, 3500 })) << c.what;
	}
}


TEST(Timer, handlers_rearm_and_stop_within_a_span)
{
	Host_test::Env env;
	std::vector<Firing> firings;

	/* stops itself at its third tick */
	Probe periodic(env, "p", firings);
	periodic._on_fire = [&] (Probe &p) {
		// The vector is shared with the chain, so the size counts firings of both. The third entry
		// is this timer's tick at 400, after its own at 0 and the chain's at 300.
		if (firings.size() == 3) p.timer.trigger_periodic(0); };
	periodic.timer.trigger_periodic(400);

	/* a one-shot that re-arms itself with growing delays */
	Probe chain(env, "c", firings);
	std::uint64_t delay = 300;
	// Each delay counts from the virtual time of the firing, not from the end of the span. The
	// one-shot fires at 300, 300 + 600 = 900 and 900 + 1200 = 2100; the next would be due at 4500,
	// past the span.
	chain._on_fire = [&] (Probe &p) { delay *= 2; p.timer.trigger_once(delay); };
	chain.timer.trigger_once(delay);

	env.advance_us(3000);

	EXPECT_EQ(firings, (std::vector<Firing> {
		{ "p", 0 }, { "c", 300 }, { "p", 400 }, { "c", 900 }, { "c", 2100 } }));
}


TEST(Timer, connections_fire_in_deadline_order_and_equal_ones_as_armed)
{
	Host_test::Env env;
	std::vector<Firing> firings;

	// Arming order differs from deadline order for a, which is armed first but due last among the
	// one-shots. b and d share the deadline 100, so there the order of arming decides.
	Probe a(env, "a", firings), b(env, "b", firings), c(env, "c", firings),
	      d(env, "d", firings);

	a.timer.trigger_once(300);
	b.timer.trigger_once(100);
	c.timer.trigger_periodic(250);
	d.timer.trigger_once(100);

	env.advance_us(600);

	EXPECT_EQ(firings, (std::vector<Firing> {
		{ "c", 0 }, { "b", 100 }, { "d", 100 }, { "c", 250 }, { "a", 300 }, { "c", 500 } }));
}


TEST(Timer, elapsed_time_counts_from_the_session_start)
{
	Host_test::Env env;
	env.advance_us(2500);

	// Opened at 2500, so a count from the start of the clock would give 125956 instead.
	// Milliseconds are cut, not rounded up.
	Timer::Connection timer(env);
	env.advance_us(123'456);

	EXPECT_EQ(timer.elapsed_us(), 123'456u);
	EXPECT_EQ(timer.elapsed_ms(), 123u);
}


namespace {

	// The handler gets no information about how many signals were submitted, so tests compare the
	// number of runs. The count goes up before on_call runs, which lets on_call use it as a stop
	// condition.
	struct Counter
	{
		Genode::Env &_env;

		unsigned calls = 0;
		std::function<void()> on_call { };

		Genode::Signal_handler<Counter> handler { _env.ep(), *this, &Counter::_handle };

		void _handle() { calls++; if (on_call) on_call(); }

		Counter(Genode::Env &env) : _env(env) { }
	};

	// The qualified name of this type is part of the expected log line below, so renaming or
	// moving it changes that text.
	struct Handler_failed : Genode::Exception { };
}


TEST(Signal, submissions_before_dispatch_coalesce)
{
	Host_test::Env env;
	Counter counter(env);

	Genode::Signal_transmitter transmitter(counter.handler);
	transmitter.submit();
	// A submission with a count of 2 merges with the pending ones as well and adds no second run.
	transmitter.submit(2);
	transmitter.submit();
	EXPECT_EQ(counter.calls, 0u) << "nothing runs before the test dispatches";

	env.run_until_idle();
	EXPECT_EQ(counter.calls, 1u);

	transmitter.submit();
	env.run_until_idle();
	EXPECT_EQ(counter.calls, 2u);

	/* a handler that signals itself runs again within the same dispatch */
	counter.on_call = [&] { if (counter.calls < 5) transmitter.submit(); };
	// Two runs have happened before this. Runs 3 and 4 submit again, run 5 does not, which also
	// ends the dispatch loop.
	transmitter.submit();
	env.run_until_idle();
	EXPECT_EQ(counter.calls, 5u);
}


TEST(Signal, timeouts_due_together_run_a_shared_handler_once)
{
	Host_test::Env env;
	Counter counter(env);
	Timer::Connection first(env), second(env);
	first.sigh(counter.handler);
	second.sigh(counter.handler);

	first.trigger_once(100);
	second.trigger_once(100);
	// Both timeouts signal the handler before it is dispatched, so the two signals merge into one
	// run, as with plain submissions.
	env.advance_us(150);
	EXPECT_EQ(counter.calls, 1u);

	/* at different times each one runs the handler */
	first.trigger_once(100);
	// Armed at 150, the two are due at 250 and 350, both within the span that ends at 450. They
	// add two runs to the first one.
	second.trigger_once(200);
	env.advance_us(300);
	EXPECT_EQ(counter.calls, 3u);
}


TEST(Signal, dissolved_handler_loses_its_pending_signal)
{
	Host_test::Env env;
	Counter kept(env);
	{
		Counter dropped(env);
		// The signal is still pending when the handler goes out of scope; dispatching it
		// afterwards would call into a dead object.
		Genode::Signal_transmitter(dropped.handler).submit();
	}
	Genode::Signal_transmitter(kept.handler).submit();

	env.run_until_idle();
	EXPECT_EQ(kept.calls, 1u);
}


TEST(Signal, sessions_stop_signalling_a_dissolved_handler)
{
	Host_test::Env env;
	env.rom("state", "<first/>");
	Genode::Attached_rom_dataspace rom(env, "state");
	Timer::Connection timer(env);

	// Constructible keeps its object in fixed storage, so the second Counter gets the address of
	// the first. A session that recognised its handler by address alone would signal the new one.
	Genode::Constructible<Counter> counter { };
	counter.construct(env);
	rom.sigh(counter->handler);
	timer.sigh(counter->handler);
	timer.trigger_periodic(100);
	counter.destruct();

	/* a handler built in the same place is not the one the sessions were given */
	counter.construct(env);
	env.rom("state", "<second/>");
	// Gives both sources a chance to signal: the changed ROM and ten periods of the timer.
	env.advance_us(1000);
	EXPECT_EQ(counter->calls, 0u);
}


TEST(Signal, exception_leaving_a_handler_is_logged_and_dispatching_goes_on)
{
	Host_test::Env env;
	Counter failing(env), next(env);
	failing.on_call = [] { throw Handler_failed(); };

	Genode::Signal_transmitter(failing.handler).submit();
	// Queued behind the failing handler, so it runs only if the exception does not end the
	// dispatch loop.
	Genode::Signal_transmitter(next.handler).submit();
	env.run_until_idle();

	EXPECT_EQ(env.log(), std::vector<std::string>({
		"Error: exception of type '(anonymous namespace)::Handler_failed'"
		" left a signal handler" }));
	EXPECT_EQ(next.calls, 1u);
}


TEST(Signal, exit_ends_dispatching_after_the_current_handler)
{
	Host_test::Env env;
	Counter exiting(env), later(env);
	Timer::Connection timer(env);
	timer.sigh(later.handler);

	bool returned = false;
	// exit returns to its caller here; the flag proves that the rest of the handler still runs.
	exiting.on_call = [&] { env.parent().exit(4); returned = true; };

	Genode::Signal_transmitter(exiting.handler).submit();
	Genode::Signal_transmitter(later.handler).submit();
	// Besides the signal already pending, this would produce new ones during the span; neither
	// kind may reach the handler after the exit.
	timer.trigger_periodic(100);
	env.advance_us(1000);

	EXPECT_TRUE(returned) << "the handler runs to its end";
	EXPECT_EQ(env.exit_code(), std::optional<int>(4));
	EXPECT_EQ(later.calls, 0u);
}


TEST(Libc, with_libc_returns_the_value_of_its_function)
{
	int runs = 0;
	EXPECT_EQ(Libc::with_libc([&] { return ++runs * 21; }), 21);
	// A function without a result must be accepted too. The counter shows that each function ran
	// once.
	Libc::with_libc([&] { runs++; });
	EXPECT_EQ(runs, 2);
}
