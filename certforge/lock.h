/*
 * \brief  One generation run at a time
 *
 * The lock is a file in the private key's directory, locked with 'flock'.
 * The kernel lets go of it when its holder ends, however that happens, so a
 * lock file that a killed run left behind is found unlocked and taken over.
 * A run that ends removes the file while it still holds the lock; a run
 * that waited for that lock then finds it stale and tries again.
 */

#ifndef _CERTFORGE__LOCK_H_
#define _CERTFORGE__LOCK_H_

/* local includes */
#include <certforge/deadline.h>
#include <certforge/names.h>

struct Lock_exception : Genode::Exception { };

class Run_lock : Genode::Noncopyable, public Deadline::Expiry
{
	private:

		Names::Sibling const _path;

		int _fd = -1;

		bool _try_lock(bool &taken_over);

	public:

		/**
		 * Lock the runs that keep their private key in 'directory', waiting
		 * up to 'seconds' for a run that holds the lock
		 *
		 * \throw Lock_exception  the failure is logged
		 */
		Run_lock(File_path const &directory, unsigned seconds);

		~Run_lock();

		/**
		 * The file goes with a run that the deadline ends, as it would at the
		 * run's end, and the kernel lets go of the lock
		 */
		void on_deadline() override;
};

#endif /* _CERTFORGE__LOCK_H_ */
