/*
 * \brief  HTTPS exchanges performed piecewise on the entrypoint
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* libc includes */
#include <time.h>

/* local includes */
#include <agent/core/timestamp.h>
#include <agent/upload/exchange_runner.h>

using namespace Genode;
using Azure_iot_client::Exchange_runner;


Exchange_runner::Exchange_runner(Env &env, Client &client)
:
	_client(client),
	_timer(env),
	_timer_handler(env.ep(), *this, &Exchange_runner::_handle_timer),
	_multi(curl_multi_init())
{
	if (!_multi) {
		error("failed to initialize curl");
		throw Init_exception();
	}
	_timer.sigh(_timer_handler);
}


Exchange_runner::~Exchange_runner()
{
	if (_added)
		curl_multi_remove_handle(_multi, _exchange->curl());

	curl_multi_cleanup(_multi);
}


void Exchange_runner::start(Https_exchange &exchange, uint64_t delay_us)
{
	_exchange         = &exchange;
	_added            = false;
	_moved            = 0;
	_start_us         = _timer.elapsed_us() + delay_us;
	_last_progress_us = _start_us;
	_timer.trigger_periodic(PERIOD_US);
}


void Exchange_runner::_add()
{
	if (curl_multi_add_handle(_multi, _exchange->prepared()) != CURLM_OK) {
		error("failed to initialize curl");
		_finish(STATUS_FAILED);
		return;
	}
	_added = true;
}


void Exchange_runner::_finish(Status status)
{
	if (_added)
		curl_multi_remove_handle(_multi, _exchange->curl());

	_added    = false;
	_exchange = nullptr;

	/* the client may start the next exchange right away */
	_timer.trigger_periodic(0);
	_client.exchange_done(status);
}


void Exchange_runner::_check_progress()
{
	uint64_t   const now   = _timer.elapsed_us();
	curl_off_t const moved = _exchange->bytes_moved();

	if (moved != _moved) {
		_moved            = moved;
		_last_progress_us = now;
		return;
	}
	if (now - _last_progress_us < NO_PROGRESS_US)
		return;

	error("transfer ended: no progress for ", NO_PROGRESS_US / 1000000, " s");
	_finish(STATUS_FAILED);
}


/*
 * Move what the socket takes, true once the exchange has ended
 */
bool Exchange_runner::_perform()
{
	int running = 0;
	curl_multi_perform(_multi, &running);

	int       queued  = 0;
	CURLMsg * message = curl_multi_info_read(_multi, &queued);
	if (!message || message->msg != CURLMSG_DONE)
		return false;

	_finish(_exchange->status(message->data.result));
	return true;
}


void Exchange_runner::_handle_timer()
{
	Libc::with_libc([&] {

		/*
		 * Once bytes have moved, the tick goes on waiting for the socket, up
		 * to its slice of real time, and the next exchange of the client
		 * starts within it. A tick that moves nothing ends at once. One
		 * whose slice ends while bytes move comes again at once, after the
		 * handlers that are due, so a fast link is kept busy.
		 */
		uint64_t const end_ms = Azure_iot_client::monotonic_ms() + SLICE_MS;
		bool           active = false;
		for (;;) {
			if (!_exchange || _timer.elapsed_us() < _start_us)
				return;

			if (!_added) {
				_add();
				continue;
			}

			curl_off_t const moved = _exchange->bytes_moved();
			if (_perform()) {
				active = true;
				if (Azure_iot_client::monotonic_ms() >= end_ms)
					return;
				continue;
			}
			bool const moving = _exchange->bytes_moved() != moved;
			active |= moving;

			uint64_t const now_ms = Azure_iot_client::monotonic_ms();
			if (active && now_ms < end_ms) {
				curl_multi_poll(_multi, nullptr, 0, int(end_ms - now_ms), nullptr);
				continue;
			}
			if (moving)
				_timer.trigger_periodic(PERIOD_US);
			break;
		}
		_check_progress();
	});
}
