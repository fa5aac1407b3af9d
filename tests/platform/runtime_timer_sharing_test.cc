/*
 * \brief  Timers of the file-backed runtime share their wake-ups
 *
 * The runtime fires a periodic timeout a little early when another one
 * wakes the component anyway. Driven here as the runtime's loop drives it,
 * on a clock of the test's own.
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

	struct Clocked_backend : Genode::Host::Backend
	{
		Genode::uint64_t now = 0;

		Genode::uint64_t now_us() const override { return now; }

		std::optional<std::string> rom_content(Genode::Session_label const &) override {
			return { }; }

		bool submit_report(char const *, char const *, Genode::size_t) override { return true; }
	};

	struct Ticks
	{
		Clocked_backend &_backend;

		Genode::Host::Component_env _env { _backend };

		Timer::Connection timer { _env };

		std::vector<std::uint64_t> at { };

		void _handle() { at.push_back(_backend.now); }

		Genode::Signal_handler<Ticks> _handler { _env.ep(), *this, &Ticks::_handle };

		Ticks(Clocked_backend &backend) : _backend(backend) { timer.sigh(_handler); }
	};
}


TEST(Timer_sharing, periodic_timeouts_join_wakeups_within_a_20th_of_their_period)
{
	Clocked_backend backend;
	Ticks run { backend }, state { backend }, once { backend };

	/* as the agent arms them: its MQTT run and, out of phase, its state tick */
	run.timer.trigger_periodic(10'000);
	backend.now = 3'000;
	state.timer.trigger_periodic(200'000);
	once.timer.trigger_once(1'005'000);

	/* the runtime's loop: wake at the earliest deadline, fire, dispatch */
	unsigned wakeups = 0;
	for (; backend.now < 2'000'000; backend.now = *backend.next_deadline()) {
		wakeups++;
		backend.fire_due_timeouts(10'000);
		backend.dispatch_pending();
	}

	/* the state tick comes with a run, never later than its deadline nor 10 ms early */
	ASSERT_EQ(state.at.size(), 10u);
	for (unsigned i = 1; i < state.at.size(); i++) {
		std::uint64_t const deadline = 3'000 + i*200'000;
		EXPECT_LE(state.at[i], deadline);
		EXPECT_GE(state.at[i], deadline - 10'000);
		EXPECT_NE(std::find(run.at.begin(), run.at.end(), state.at[i]), run.at.end())
			<< state.at[i];
	}

	/* a one-shot timeout is never early; the runs keep their period */
	EXPECT_EQ(once.at, std::vector<std::uint64_t> { 1'008'000 });
	EXPECT_EQ(run.at.size(), 200u);
	EXPECT_EQ(run.at.back(), 1'990'000u);

	/* only the one-shot woke the component besides the runs */
	EXPECT_EQ(wakeups, 201u);
}
