/*
 * \brief  Current UTC time as text
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* libc includes */
#include <time.h>

/* local includes */
#include <agent/core/timestamp.h>

using namespace Genode;


Azure_iot_client::Timestamp Azure_iot_client::timestamp(char const *format)
{
	return Libc::with_libc([&] () -> Timestamp {

		char buffer[Timestamp::capacity()] { };
		struct tm utc { };

		time_t const now = time(nullptr);

		/* strftime gives 0 when the text does not fit, leaving the buffer undefined */
		if (now == time_t(-1) || !gmtime_r(&now, &utc)
		 || strftime(buffer, sizeof(buffer), format, &utc) == 0) {
			error("failed to produce timestamp");
			return Timestamp("unknown_time");
		}
		return Timestamp(Cstring(buffer));
	});
}


Genode::uint64_t Azure_iot_client::monotonic_ms()
{
	timespec now { };
	clock_gettime(CLOCK_MONOTONIC, &now);
	return Genode::uint64_t(now.tv_sec) * 1000 + Genode::uint64_t(now.tv_nsec) / 1000000;
}
