/*
 * \brief  Current UTC time as text, and the time of the monotonic clock
 */

#ifndef _AGENT__CORE__TIMESTAMP_H_
#define _AGENT__CORE__TIMESTAMP_H_

/* Genode includes */
#include <util/string.h>

namespace Azure_iot_client {

	using Timestamp = Genode::String<33>;

	/**
	 * Current UTC time formatted by 'strftime'
	 *
	 * Gives "unknown_time" when the time cannot be read.
	 */
	Timestamp timestamp(char const *format);

	/**
	 * Milliseconds of the monotonic clock, for bounds on work that waits
	 */
	Genode::uint64_t monotonic_ms();
}

#endif /* _AGENT__CORE__TIMESTAMP_H_ */
