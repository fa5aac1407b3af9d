/*
 * \brief  Reboot and factory reset: the reports two seconds after the request
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/management/system.h>

/* test includes */
#include <gtest/gtest.h>

/* standard includes */
#include <string>
#include <vector>

using Labels = std::vector<std::string>;

// The texts are compared whole, so the trailing newline counts.
static std::string const RESET       = "<system state=\"reset\"/>\n";
static std::string const FORMAT_DISK = "<mkfs enabled=\"yes\"/>\n";


struct System_test : testing::Test
{
	// Must stay ahead of 'system', which is constructed with a reference to it and destroyed
	// first.
	Host_test::Env     env { };
	Management::System system { env };

	/* labels and texts of every report written so far */
	Labels labels() const
	{
		Labels labels;
		for (Host_test::Report const &report : env.reports())
			labels.push_back(report.label);
		return labels;
	}

	// Reports accumulate in 'env', so 'expected' is the full history since the start of the test,
	// in order, not just what the last step added.
	void expect_reports(Labels const &expected, std::string const &when)
	{
		EXPECT_EQ(expected, labels()) << when;
		// Any label but "system" is held against the disk text; a wrong label is caught by the
		// comparison above.
		for (Host_test::Report const &report : env.reports())
			EXPECT_EQ(report.label == "system" ? RESET : FORMAT_DISK, report.text())
				<< report.label;
	}
};


TEST_F(System_test, nothing_is_reported_until_asked)
{
	env.advance_us(10'000'000);
	EXPECT_TRUE(env.reports().empty());
}


TEST_F(System_test, reboot_resets_two_seconds_later)
{
	// Moves the clock off zero first, so the two seconds are shown to count from the request: the
	// report is due at 2.5 s.
	env.advance_us(500'000);
	system.reboot();

	// One microsecond short of the delay; the next step of 1 completes it.
	env.advance_us(1'999'999);
	expect_reports({ }, "before the delay");
	EXPECT_FALSE(env.logged("rebooting system"));

	env.advance_us(1);
	expect_reports({ "system" }, "after the delay");
	EXPECT_TRUE(env.logged("rebooting system"));
	EXPECT_FALSE(env.logged("factory resetting system"));

	/* a one-shot: nothing more follows */
	env.advance_us(10'000'000);
	expect_reports({ "system" }, "later");
}


TEST_F(System_test, factory_reset_formats_the_disk_before_the_reset)
{
	system.factory_reset();

	env.advance_us(1'999'999);
	expect_reports({ }, "before the delay");

	env.advance_us(1);
	// Both reports appear within the same microsecond step, so only their order in the list shows
	// that formatting is requested first.
	expect_reports({ "format_disk", "system" }, "after the delay");
	EXPECT_TRUE(env.logged("factory resetting system"));
	EXPECT_FALSE(env.logged("rebooting system"));
}


TEST_F(System_test, reboot_and_factory_reset_run_on_their_own_timers)
{
	system.reboot();
	// The reboot is due at 2 s and the factory reset, requested at 1 s, at 3 s. The later request
	// must neither postpone nor replace the earlier one.
	env.advance_us(1'000'000);
	system.factory_reset();

	env.advance_us(1'000'000);
	expect_reports({ "system" }, "reboot due");

	env.advance_us(1'000'000);
	expect_reports({ "system", "format_disk", "system" }, "factory reset due");
}

