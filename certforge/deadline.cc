/*
 * \brief  Deadline of a generation run
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <errno.h>
#include <time.h>
#include <unistd.h>

/* local includes */
#include <certforge/deadline.h>
#include <certforge/reason.h>


void *Deadline::_watch(void *arg)
{
	Deadline &deadline = *static_cast<Deadline *>(arg);

	/* monotonic: setting the clock during the run moves no deadline */
	timespec end { };
	clock_gettime(CLOCK_MONOTONIC, &end);
	end.tv_sec += deadline._seconds;

	pthread_mutex_lock(&deadline._mutex);
	int result = 0;
	while (!deadline._run_ended && result == 0)
		result = pthread_cond_timedwait(&deadline._ended, &deadline._mutex, &end);

	if (deadline._run_ended || result != ETIMEDOUT) {
		pthread_mutex_unlock(&deadline._mutex);
		return nullptr;
	}

	/*
	 * The entrypoint hangs in a TPM command, so the end comes from here,
	 * with the mutex held: an 'end' that comes too late waits for it
	 */
	Genode::error("Generation run did not end within ", deadline._seconds,
	              " seconds: the TPM does not answer");
	deadline._expiry.on_deadline();
	_exit(deadline._exit_value);
}


Deadline::Deadline(unsigned seconds, int exit_value, Expiry &expiry)
:
	_seconds(seconds), _exit_value(exit_value), _expiry(expiry)
{
	pthread_condattr_t attr;
	int result = pthread_condattr_init(&attr);
	if (!result) result = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	if (!result) result = pthread_cond_init(&_ended, &attr);
	pthread_condattr_destroy(&attr);

	if (!result) result = pthread_mutex_init(&_mutex, nullptr);
	if (!result) result = pthread_create(&_watcher, nullptr, _watch, this);
	if (result) {
		Genode::error("Cannot watch the generation run: ", system_reason(result));
		throw Deadline_exception();
	}
}


void Deadline::end()
{
	if (_joined)
		return;

	pthread_mutex_lock(&_mutex);
	_run_ended = true;
	pthread_cond_signal(&_ended);
	pthread_mutex_unlock(&_mutex);

	pthread_join(_watcher, nullptr);
	pthread_cond_destroy(&_ended);
	pthread_mutex_destroy(&_mutex);
	_joined = true;
}
