/*
 * \brief  Connection policy of the MQTT client
 */

#ifndef _MQTT__POLICY_H_
#define _MQTT__POLICY_H_

/* standard includes */
#include <algorithm>
#include <chrono>

namespace MQTT::Policy {

	enum {
		PORT       = 8883,
		QOS        = 1,
		KEEP_ALIVE = 240,       /* seconds */
	};

	using Milliseconds = std::chrono::milliseconds;

	Milliseconds const FIRST_BACKOFF { 1000 };
	Milliseconds const MAX_BACKOFF   { 100000 };
	Milliseconds const MAX_JITTER    { 5000 };

	/*
	 * Packets taken from the connection in one 'run()' at most: a burst
	 * waits no longer than the next runs, and a flood leaves the caller's
	 * other work its turn
	 */
	enum { MAX_PACKETS_PER_RUN = 1000 };

	/*
	 * Publications sent before their acknowledgement, 0 for no limit
	 *
	 * libmosquitto holds back the 21st by default until an earlier one is
	 * acknowledged, which a client that is run every 10 ms learns only on
	 * its next run: a burst of answers would go out at 2,000 a second.
	 */
	enum { MAX_INFLIGHT = 0 };

	/* an attempt that neither succeeds nor fails in this time counts as failed */
	Milliseconds const CONNECT_TIMEOUT { 30000 };

	/**
	 * 'random' cut to the jitter of up to 5 s
	 *
	 * Clients that a service turned away together add it to their delay,
	 * so that they do not return together.
	 */
	inline Milliseconds jitter(unsigned long random)
	{
		return Milliseconds(random % (MAX_JITTER.count() + 1));
	}

	/**
	 * Delay before the next attempt after 'failures' failed attempts
	 *
	 * 1 s after the first failure, doubling up to 100 s, plus the jitter of
	 * 'random'. Without failures (a lost connection), only the jitter.
	 */
	inline Milliseconds backoff(unsigned long failures, unsigned long random)
	{
		if (failures == 0)
			return jitter(random);

		/* beyond 2^7 s the cap applies anyway, and the shift stays defined */
		unsigned const doublings = unsigned(std::min(failures - 1, 7UL));
		return std::min(FIRST_BACKOFF * (1U << doublings), MAX_BACKOFF) + jitter(random);
	}
}

#endif /* _MQTT__POLICY_H_ */
