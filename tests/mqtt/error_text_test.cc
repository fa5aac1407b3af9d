/*
 * \brief  Words for libmosquitto's result codes
 */

/* library includes */
#include <errno.h>
#include <mosquitto.h>
#include <string.h>

/* local includes */
#include <mqtt/error_text.h>
#include <tests/readable_name.h>

/* gtest includes */
#include <gtest/gtest.h>

// Checks how a libmosquitto result code and an errno value become text: a sweep over the library's
// codes rejects generic or empty texts, and a table pins the exact words for chosen pairs.
TEST(Error_text, every_code_of_libmosquitto_has_words_of_its_own)
{
	// The enum starts below zero, so the sweep passes through MOSQ_ERR_SUCCESS as well.
	for (int result = MOSQ_ERR_AUTH_CONTINUE; result <= MOSQ_ERR_ALREADY_EXISTS; result++) {
		std::string const text = MQTT::error_text(result, 0);
		EXPECT_NE(text, "Unknown error.") << result;
		// With errno 0, strerror() of glibc says "Success", which would mislead for
		// MOSQ_ERR_ERRNO.
		EXPECT_NE(text, "Success") << result;
		EXPECT_FALSE(text.empty()) << result;
	}
}

struct Error_case { int result, error_number; char const *text; };

struct Error_text : testing::TestWithParam<Error_case> { };

TEST_P(Error_text, says_what_happened)
{
	EXPECT_EQ(MQTT::error_text(GetParam().result, GetParam().error_number), GetParam().text);
}

// ECONNRESET decides the text for MOSQ_ERR_ERRNO but not for MOSQ_ERR_CONN_LOST. 99 is no code of
// the library, so the number itself is shown.
INSTANTIATE_TEST_SUITE_P(Codes, Error_text, testing::Values(
	Error_case { MOSQ_ERR_KEEPALIVE,  0,          "no answer to the keep-alive ping" },
	Error_case { MOSQ_ERR_TIMEOUT,    0,          "timed out" },
	Error_case { MOSQ_ERR_LOOKUP,     0,          "host name lookup failed" },
	Error_case { MOSQ_ERR_ERRNO,      0,          "a system call failed" },
	Error_case { MOSQ_ERR_ERRNO,      ECONNRESET, "Connection reset by peer" },
	Error_case { MOSQ_ERR_CONN_LOST,  ECONNRESET, "The connection was lost." },
	Error_case { MOSQ_ERR_TLS,        0,          "A TLS error occurred." },
	Error_case { 99,                  0,          "libmosquitto error 99" }
),
	[] (auto const &info) { return readable_name(info.index, info.param.text); });
