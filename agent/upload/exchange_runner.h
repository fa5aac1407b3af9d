/*
 * \brief  HTTPS exchanges performed piecewise on the entrypoint
 *
 * The upload must leave the rest of the agent its turn: the hub session's
 * pings and acknowledgements, direct methods, reported and desired changes.
 * So its exchanges run on libcurl's multi interface, driven by a periodic
 * timer as the MQTT clients are. Each tick moves what the socket takes
 * within a short slice and returns, which needs no readiness signal from
 * the platform and no second thread with locks around the uploader's state.
 */

#ifndef _AGENT__UPLOAD__EXCHANGE_RUNNER_H_
#define _AGENT__UPLOAD__EXCHANGE_RUNNER_H_

/* Genode includes */
#include <base/env.h>
#include <base/signal.h>
#include <timer_session/connection.h>
#include <util/interface.h>
#include <util/noncopyable.h>

/* local includes */
#include <agent/upload/https_exchange.h>

namespace Azure_iot_client { class Exchange_runner; }


class Azure_iot_client::Exchange_runner : Genode::Noncopyable
{
	public:

		struct Client : Genode::Interface
		{
			/**
			 * The exchange ended with 'status', its handle is free again
			 */
			virtual void exchange_done(Status status) = 0;
		};

		enum : Genode::uint64_t {
			PERIOD_US = 10000,

			/*
			 * An exchange that moves no byte for this long has lost its peer
			 * or its link. However slow, a link that moves bytes keeps it.
			 */
			NO_PROGRESS_US = 60000000,
		};

	private:

		/*
		 * Real time a tick may wait for the socket while bytes move, so
		 * that a fast link is filled while the other handlers wait at most
		 * this long
		 */
		enum : long { SLICE_MS = 4 };

		Client &_client;

		Timer::Connection                       _timer;
		Genode::Signal_handler<Exchange_runner> _timer_handler;

		CURLM * const _multi;

		Https_exchange *_exchange { nullptr };
		bool            _added    { false };

		Genode::uint64_t _start_us         { 0 };
		Genode::uint64_t _last_progress_us { 0 };
		curl_off_t       _moved            { 0 };

		void _add();
		void _finish(Status status);
		void _check_progress();
		bool _perform();
		void _handle_timer();

	public:

		/**
		 * libcurl could not set up the multi interface, logged as an error
		 */
		struct Init_exception : Genode::Exception { };

		/**
		 * \throw Init_exception
		 */
		Exchange_runner(Genode::Env &env, Client &client);

		~Exchange_runner();

		/**
		 * Perform 'exchange' from 'delay_us' on, one at a time
		 *
		 * The exchange must outlive its transfer: it ends with a call of
		 * 'exchange_done' of the client, from the runner's timer.
		 */
		void start(Https_exchange &exchange, Genode::uint64_t delay_us);
};

#endif /* _AGENT__UPLOAD__EXCHANGE_RUNNER_H_ */
