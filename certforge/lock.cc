/*
 * \brief  One generation run at a time
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* local includes */
#include <certforge/lock.h>
#include <certforge/reason.h>


/**
 * Whether the lock is ours: 'false' with the descriptor closed if another
 * run holds it or removed the file meanwhile, an exception on any failure
 */
bool Run_lock::_try_lock(bool &taken_over)
{
	/* an existing file is a lock left behind if it can be had at once */
	bool existed = true;
	_fd = open(_path.string(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
	if (_fd < 0 && errno == ENOENT) {
		existed = false;
		_fd = open(_path.string(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (_fd < 0 && errno == EEXIST)
			return false;
	}
	if (_fd < 0) {
		Genode::error("Cannot open lock '", _path, "': ", system_reason(errno));
		throw Lock_exception();
	}

	bool const locked = flock(_fd, LOCK_EX | LOCK_NB) == 0;

	/*
	 * A libc without file locks, as a Genode libc may be: there one init
	 * starts certforge once, so this run is the only one
	 */
	if (!locked && (errno == ENOSYS || errno == EOPNOTSUPP)) {
		Genode::warning("No file locks for '", _path, "' (", system_reason(errno),
		                "): this run takes itself to be the only one");
		taken_over = false;
		return true;
	}
	if (!locked && errno != EWOULDBLOCK) {
		Genode::error("Cannot lock '", _path, "': ", system_reason(errno));
		throw Lock_exception();
	}

	/* the holder that removed the file let go of a lock that no run waits for */
	struct stat locked_file { }, named_file { };
	bool const current = fstat(_fd, &locked_file) == 0
	                  && lstat(_path.string(), &named_file) == 0
	                  && locked_file.st_dev == named_file.st_dev
	                  && locked_file.st_ino == named_file.st_ino;

	if (locked && current) {
		taken_over = existed;
		return true;
	}
	close(_fd);
	_fd = -1;
	return false;
}


Run_lock::Run_lock(File_path const &directory, unsigned seconds)
:
	_path(Names::sibling(directory, Names::LOCK))
{
	timespec start { };
	clock_gettime(CLOCK_MONOTONIC, &start);

	bool taken_over = false;
	for (bool waiting = false; !_try_lock(taken_over); waiting = true) {

		if (!waiting)
			Genode::log("Waiting for another certforge run, which holds '", _path, "'");

		timespec now { };
		clock_gettime(CLOCK_MONOTONIC, &now);
		long const waited_ms = (now.tv_sec - start.tv_sec)*1000
		                     + (now.tv_nsec - start.tv_nsec)/1000000;
		if (waited_ms >= long(seconds)*1000) {
			Genode::error("Another certforge run held '", _path, "' for ", seconds,
			              " seconds: this run gives up");
			throw Lock_exception();
		}
		usleep(20*1000);
	}
	if (taken_over)
		Genode::log("Lock '", _path, "' of a run that ended without letting go taken over");
}


void Run_lock::on_deadline() { unlink(_path.string()); }


Run_lock::~Run_lock()
{
	/* removed first, so that no run takes the file over after we let go */
	unlink(_path.string());
	close(_fd);
}
