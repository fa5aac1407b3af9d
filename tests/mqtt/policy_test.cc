/*
 * \brief  Back-off of the MQTT client's connection attempts
 */

/* local includes */
#include <mqtt/policy.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <climits>

// Pins the delay before a connection attempt, computed from the number of failures and a random
// number that the caller passes in, so each row has one exact result.
struct Backoff_case { unsigned long failures, random; long milliseconds; };

struct Backoff : testing::TestWithParam<Backoff_case> { };

TEST_P(Backoff, doubles_from_one_second_to_the_cap_plus_jitter)
{
	EXPECT_EQ(MQTT::Policy::backoff(GetParam().failures, GetParam().random).count(),
	          GetParam().milliseconds);
}

// The base is 2^(failures - 1) seconds, 0 without failures and at most 100 s, plus random modulo
// 5001 ms. Thus 3 and 17 give 4000 + 17 = 4017, and 8 is capped from 128 s. The rows with 64 and
// ULONG_MAX failures require that doubling does not overflow.
INSTANTIATE_TEST_SUITE_P(Failures, Backoff, testing::Values(
	Backoff_case { 0,         0,        0 },
	Backoff_case { 0,         5000,     5000 },
	Backoff_case { 0,         5001,     0 },
	Backoff_case { 1,         0,        1000 },
	Backoff_case { 1,         5000,     6000 },
	Backoff_case { 2,         0,        2000 },
	Backoff_case { 3,         17,       4017 },
	Backoff_case { 7,         0,        64000 },
	Backoff_case { 8,         0,        100000 },
	Backoff_case { 9,         4999,     104999 },
	Backoff_case { 64,        0,        100000 },
	Backoff_case { ULONG_MAX, ULONG_MAX, 100000 + long(ULONG_MAX % 5001) }
),
	[] (auto const &info) {
		return "failures_" + std::to_string(info.param.failures) + "_random_"
		       + std::to_string(info.param.random); });
