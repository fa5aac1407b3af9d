/*
 * \brief  Timers of the file-backed runtime share their wake-ups by firing late
 *
 * A periodic timeout may fire up to a 20th of its period, at most 10 ms,
 * after its deadline, with a wake-up that comes anyway; no timeout fires
 * early and a one-shot one fires at its deadline. Driven here as the
 * runtime's loop drives it, on a clock of the test's own.
 */

/* Genode includes */
#include <base/signal.h>
#include <timer_session/connection.h>

/* local includes */
#include <host/backend.h>

/* GoogleTest */
#include <gtest/gtest.h>

/* standard library */
#include <algorithm>
#include <string>
#include <vector>

namespace {

	using Times = std::vector<std::uint64_t>;

	struct Clocked_backend : Genode::Host::Backend
	{
		Genode::uint64_t now = 0;

		Times wakeups { };

		Genode::uint64_t now_us() const override { return now; }

		std::optional<std::string> rom_content(Genode::Session_label const &) override {
			return { }; }

		bool submit_report(char const *, char const *, Genode::size_t) override { return true; }

		/**
		 * The runtime's loop: wake, fire what is due, dispatch, until 'end'
		 */
		void run_until(Genode::uint64_t end)
		{
			for (std::optional<Genode::uint64_t> at; (at = next_wakeup()) && *at <= end; ) {
				now = std::max(now, *at);
				wakeups.push_back(now);
				fire_due_timeouts();
				dispatch_pending();
			}
			now = end;
		}
	};

	struct Ticks
	{
		Clocked_backend &_backend;

		Genode::Host::Component_env _env { _backend };

		Timer::Connection timer { _env };

		Times at { };

		void _handle() { at.push_back(_backend.now); }

		Genode::Signal_handler<Ticks> _handler { _env.ep(), *this, &Ticks::_handle };

		Ticks(Clocked_backend &backend) : _backend(backend) { timer.sigh(_handler); }
	};

	std::uint64_t slack(std::uint64_t period)
	{
		return std::min<std::uint64_t>(period/20, 10'000);
	}

	/**
	 * Every tick comes at or after its deadline on the grid, within the slack
	 */
	void expect_on_grid(Ticks const &ticks, std::uint64_t first_deadline, std::uint64_t period)
	{
		for (size_t i = 0; i < ticks.at.size(); i++) {
			std::uint64_t const deadline = first_deadline + i*period;
			EXPECT_GE(ticks.at[i], deadline)                 << "tick " << i << " early";
			EXPECT_LE(ticks.at[i], deadline + slack(period)) << "tick " << i << " too late";
		}
	}

	bool contains(Times const &times, std::uint64_t t) {
		return std::find(times.begin(), times.end(), t) != times.end(); }
}


TEST(Timer_slack, the_agents_slower_timers_ride_on_its_runs_and_never_fire_early)
{
	Clocked_backend backend;
	Ticks run { backend }, state { backend }, twin { backend }, once { backend };

	/* as the agent arms them: its MQTT run, then out of phase its state tick and twin update */
	run.timer.trigger_periodic(10'000);
	backend.run_until(3'000);
	state.timer.trigger_periodic(200'000);
	once.timer.trigger_once(1'005'000);
	backend.run_until(7'500);
	twin.timer.trigger_periodic(1'000'000);
	backend.run_until(2'000'000);

	ASSERT_EQ(state.at.size(), 10u);
	ASSERT_EQ(twin.at.size(),  2u);
	expect_on_grid(state, 3'000, 200'000);
	expect_on_grid(twin,  7'500, 1'000'000);

	/*
	 * Each comes late with another timeout: with a run, or with the one-shot
	 * due 5 ms after the state tick's and 500 us after the twin update's deadline
	 */
	EXPECT_EQ(state.at, (Times {    10'000,   210'000,   410'000,   610'000,   810'000,
	                             1'008'000, 1'210'000, 1'410'000, 1'610'000, 1'810'000 }));
	EXPECT_EQ(twin.at,  (Times { 10'000, 1'008'000 }));

	/* nothing falls within the slack of a run, so the runs keep their deadlines */
	ASSERT_EQ(run.at.size(), 201u);
	for (size_t i = 0; i < run.at.size(); i++)
		EXPECT_EQ(run.at[i], i*10'000);

	/* a one-shot timeout fires at its deadline, counted from when it was armed */
	EXPECT_EQ(once.at, Times { 3'000 + 1'005'000 });

	/* only the one-shot woke the component besides the runs */
	EXPECT_EQ(backend.wakeups.size(), 202u);
}


TEST(Timer_slack, a_timeout_waits_for_the_next_wakeup_only_within_its_slack)
{
	struct Case
	{
		char const   *what;
		std::uint64_t run_period;
		std::uint64_t armed_at;
		std::uint64_t period;    /* 0 for a one-shot timeout */
		std::uint64_t once_us;
		std::uint64_t first_at;
		bool          with_run;  /* the first firing shares a wake-up with a run */
	};

	Case const cases[] = {
		{ "joins a run 7 ms late",           10'000,  3'000,   200'000,      0, 10'000, true },
		{ "joins a run a 20th late",         10'000,  5'000,   100'000,      0, 10'000, true },
		{ "alone beyond a 20th",             10'000,  4'000,   100'000,      0,  4'000, false },
		{ "joins a run 10 ms late",          50'000, 40'000, 1'000'000,      0, 50'000, true },
		{ "alone beyond 10 ms",              50'000, 39'000, 1'000'000,      0, 39'000, false },
		{ "one-shot alone at its deadline",  10'000,  3'000,         0, 12'000, 15'000, false },
		{ "run waits for a one-shot",        10'000,    200,         0, 10'100, 10'300, true },
	};

	for (Case const &c : cases) {
		SCOPED_TRACE(c.what);

		Clocked_backend backend;
		Ticks run { backend }, other { backend };

		run.timer.trigger_periodic(c.run_period);
		backend.run_until(c.armed_at);
		if (c.period)
			other.timer.trigger_periodic(c.period);
		else
			other.timer.trigger_once(c.once_us);
		backend.run_until(c.armed_at + 3*std::max(c.period, c.run_period));

		ASSERT_FALSE(other.at.empty());
		EXPECT_EQ(other.at.front(), c.first_at);
		EXPECT_EQ(contains(run.at, c.first_at), c.with_run);
		if (c.period)
			expect_on_grid(other, c.armed_at, c.period);
		else
			EXPECT_EQ(other.at.size(), 1u);

		/* the run never fires early nor beyond its own slack */
		expect_on_grid(run, 0, c.run_period);

		/* the component wakes only when a timeout fires */
		Times fired = run.at;
		fired.insert(fired.end(), other.at.begin(), other.at.end());
		std::sort(fired.begin(), fired.end());
		fired.erase(std::unique(fired.begin(), fired.end()), fired.end());
		EXPECT_EQ(backend.wakeups, fired);
	}
}
