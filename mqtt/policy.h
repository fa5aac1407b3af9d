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
		PORT = 8883,
		QOS  = 1,
	};

	using Milliseconds = std::chrono::milliseconds;
	using Seconds      = std::chrono::seconds;

	/*
	 * Keep-alive of a connection, and its bounds for the user's setting
	 *
	 * A quiet connection costs a ping and its answer (three segments, some
	 * 200 bytes on the wire with TLS 1.3) once a keep-alive: 60 s keep an
	 * idle hour at about 12 KB. IoT Hub waits 1.5 keep-alives for a ping, at
	 * most 1767 s, so a longer keep-alive than 1177 s would lose the session.
	 */
	Seconds const KEEP_ALIVE     { 60 };
	Seconds const KEEP_ALIVE_MAX { 1177 };

	/*
	 * Time a sign of life from the peer may take after a ping or a request
	 * that it must acknowledge (a QoS 1 publication, a subscription)
	 *
	 * libmosquitto waits a whole keep-alive for the answer to its ping.
	 * Without an answer for this long the connection counts as lost, so
	 * that a dead link is noticed at most a keep-alive plus this wait after
	 * the last sign of life. It allows for seconds of an upload's data
	 * queued on a slow uplink ahead of the session's packets.
	 */
	Seconds const ANSWER_TIMEOUT { 10 };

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

	/*
	 * An attempt that neither succeeds nor fails in this time counts as
	 * failed without an answer
	 *
	 * Time for two lost SYNs and the three round trips of TCP, TLS 1.3 and
	 * CONNECT on a link of 800 ms, and short enough that the attempts of an
	 * outage meet the link's return soon: TCP sends its SYNs 0, 1, 3 and 7 s
	 * into an attempt, and the next attempt sends its first at most 6 s
	 * ('retry_after_silence') after the timeout, so no SYN follows another
	 * by more than 14 s.
	 */
	Milliseconds const CONNECT_TIMEOUT { 15000 };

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

	/**
	 * Delay before the next attempt after one that got no answer at all
	 *
	 * An attempt that timed out or found the network unreachable reached
	 * no service that a back-off would relieve: the next one follows after
	 * the first back-off, so that the link's return is met within seconds
	 * however long it was down. The jitter spreads a fleet still.
	 */
	inline Milliseconds retry_after_silence(unsigned long random)
	{
		return FIRST_BACKOFF + jitter(random);
	}
}

#endif /* _MQTT__POLICY_H_ */
