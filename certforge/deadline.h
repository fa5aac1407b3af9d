/*
 * \brief  Deadline of a generation run
 *
 * A TPM that stops answering would block the run inside a TPM command for
 * good, in our own TSS context or in the tpm2 provider's, where no time-out
 * can be set. A thread of its own watches the run and ends the component
 * with an error when the run outlasts the deadline. Nothing else runs on
 * that thread. The deadline ends before the outputs are committed, so that
 * it never cuts into the commit nor fails a run whose commit is done.
 */

#ifndef _CERTFORGE__DEADLINE_H_
#define _CERTFORGE__DEADLINE_H_

/* Genode includes */
#include <base/exception.h>
#include <util/interface.h>
#include <util/noncopyable.h>

/* libc includes */
#include <pthread.h>

struct Deadline_exception : Genode::Exception { };

class Deadline : Genode::Noncopyable
{
	public:

		/**
		 * What the run undoes when the deadline ends the process, called on
		 * the watching thread while the run hangs
		 */
		struct Expiry : Genode::Interface
		{
			virtual void on_deadline() = 0;
		};

	private:

		unsigned const _seconds;
		int      const _exit_value;
		Expiry        &_expiry;

		pthread_mutex_t _mutex { };
		pthread_cond_t  _ended { };
		bool            _run_ended = false;
		bool            _joined    = false;
		pthread_t       _watcher { };

		static void *_watch(void *);

	public:

		/**
		 * Watch the run that follows for 'seconds', then end the process
		 * with 'exit_value' after 'expiry'
		 *
		 * \throw Deadline_exception  the watching thread cannot be started
		 */
		Deadline(unsigned seconds, int exit_value, Expiry &expiry);

		/**
		 * The watched part of the run ended in time
		 *
		 * Once this returns, the deadline can no longer end the process. If
		 * it expired just before, this never returns: the process ends.
		 */
		void end();

		~Deadline() { end(); }
};

#endif /* _CERTFORGE__DEADLINE_H_ */
