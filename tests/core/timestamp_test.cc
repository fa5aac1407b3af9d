/*
 * \brief  UTC timestamps at a fixed time
 *
 * The test binary defines the libc's 'time' itself, so the agent's code
 * reads the clock as always and gets the time the test sets.
 */

/* local includes */
#include <agent/core/timestamp.h>
#include <tests/core/log_capture.h>

/* libc includes */
#include <stdlib.h>
#include <time.h>

/* standard includes */
#include <limits>
#include <optional>
#include <string>
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using Core_test::Lines;

static std::optional<time_t> fixed_time { };


extern "C" time_t time(time_t *result) noexcept
{
	timespec now { };
	clock_gettime(CLOCK_REALTIME, &now);

	time_t const value = fixed_time ? *fixed_time : now.tv_sec;
	if (result)
		*result = value;
	return value;
}


struct Timestamp : testing::Test
{
	Timestamp()
	{
		/* a local zone far from UTC shows if the conversion used it */
		setenv("TZ", "XYZ-9", 1);
		tzset();
	}

	~Timestamp() { fixed_time.reset(); }
};


/* 2023-05-04 03:02:01 UTC */
static time_t const MAY_4_2023 = 1683169321;


TEST_F(Timestamp, formats_the_time_in_utc)
{
	struct Case { char const *format; char const *expected; };
	Case const cases[] = {
		{ "%Y%m%dT%H%M%SZ",             "20230504T030201Z"             },
		{ "%Y-%m-%dT%H:%M:%S.0000000Z", "2023-05-04T03:02:01.0000000Z" },
	};
	fixed_time = MAY_4_2023;

	Core_test::Log_capture log { };
	for (Case const &c : cases)
		EXPECT_STREQ(Azure_iot_client::timestamp(c.format).string(), c.expected);

	EXPECT_EQ(log.lines(), Lines { });
}


TEST_F(Timestamp, falls_back_when_no_time_can_be_produced)
{
	struct Case { time_t now; char const *format; };
	Case const cases[] = {
		{ time_t(-1),                         "%Y%m%dT%H%M%SZ" },
		{ std::numeric_limits<time_t>::max(), "%Y%m%dT%H%M%SZ" },

		/* longer than the 32 characters a timestamp holds */
		{ MAY_4_2023, "%Y-%m-%dT%H:%M:%S.0000000Z, %A %B" },
	};
	for (Case const &c : cases) {
		fixed_time = c.now;

		Core_test::Log_capture log { };
		EXPECT_STREQ(Azure_iot_client::timestamp(c.format).string(), "unknown_time")
			<< c.format;
		EXPECT_EQ(log.lines(), Lines { "Error: failed to produce timestamp" });
	}
}


TEST_F(Timestamp, reads_the_clock)
{
	Genode::String<33> const now = Azure_iot_client::timestamp("%Y");

	EXPECT_GE(atoi(now.string()), 2023);
}
