/*
 * \brief  Backend of a component binary: ROMs and reports as files, epoll loop
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

/* local includes */
#include <file_backend.h>
#include <host/write_all.h>

using namespace Genode;


// Serves ROMs and reports as plain files in two directories and runs the component's event loop.
// The constructor watches the ROM directory through inotify and adds that descriptor to an epoll
// set. run() then alternates between due timeouts, pending work and a sleep that ends at a file
// event or the next deadline. rom_content() and submit_report() access the files directly when
// called.
static char const *reason(int error_number) { return strerror(error_number); }


static Genode::uint64_t monotonic_ns()
{
	timespec ts { };
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return Genode::uint64_t(ts.tv_sec)*1000'000'000 + Genode::uint64_t(ts.tv_nsec);
}


/*
 * A label names a file directly in its directory, never a path elsewhere
 */
static bool file_name(std::string const &label)
{
	return !label.empty() && label != "." && label != ".."
	    && label.find('/') == std::string::npos;
}


static void make_directories(std::string const &path)
{
	// Creates one level after the other: "/a/b" leads to "/a", then "/a/b". Starting at 1 skips a
	// leading slash. Results of mkdir are ignored because existing levels fail too; the
	// constructor checks the final directory itself.
	for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
		mkdir(path.substr(0, slash).c_str(), 0755);
		if (slash == std::string::npos)
			return;
	}
}


static int checked_fd(int fd, char const *what)
{
	if (fd < 0) {
		error(what, " failed: ", reason(errno));
		throw Host::File_backend::Setup_failed();
	}
	return fd;
}


static void add_to_epoll(int epoll, int fd)
{
	epoll_event event { .events = EPOLLIN, .data = { .fd = fd } };
	if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) < 0) {
		error("epoll_ctl failed: ", reason(errno));
		throw Host::File_backend::Setup_failed();
	}
}


Host::File_backend::File_backend(std::string const &rom_dir, std::string const &report_dir)
:
	_rom_dir(rom_dir), _report_dir(report_dir),
	_epoll  (checked_fd(epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
	_inotify(checked_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC), "inotify_init1")),
	_start_ns(monotonic_ns())
{
	/* a ROM that is removed by renaming it away is gone as if deleted */
	uint32_t const rom_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

	struct stat st { };
	// A path that exists but is no directory sets no errno, so the 0 left here selects ENOTDIR for
	// the message.
	errno = 0;
	if (stat(_rom_dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)
	 || access(_rom_dir.c_str(), R_OK | X_OK) < 0
	 || inotify_add_watch(_inotify, _rom_dir.c_str(), rom_events) < 0) {
		error("cannot read ROM directory '", _rom_dir.c_str(), "': ",
		      reason(errno ? errno : ENOTDIR));
		throw Setup_failed();
	}

	make_directories(_report_dir);
	errno = 0;
	if (stat(_report_dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)
	 || access(_report_dir.c_str(), W_OK | X_OK) < 0) {
		error("cannot write report directory '", _report_dir.c_str(), "': ",
		      reason(errno ? errno : ENOTDIR));
		throw Setup_failed();
	}

	add_to_epoll(_epoll, _inotify);
}


Host::File_backend::~File_backend()
{
	close(_inotify);
	close(_epoll);
}


Genode::uint64_t Host::File_backend::now_us() const { return (monotonic_ns() - _start_ns)/1000; }


// An empty file yields an empty string, whereas a missing or unreadable one yields no value, so
// callers can tell the two apart.
std::optional<std::string> Host::File_backend::rom_content(Session_label const &label)
{
	if (!file_name(label.string()))
		return { };

	int const fd = open((_rom_dir + "/" + label.string()).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return { };

	std::string content;
	char        chunk[16*1024];
	for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) != 0; ) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			warning("cannot read ROM '", label, "': ", reason(errno));
			close(fd);
			return { };
		}
		content.append(chunk, size_t(n));
	}
	close(fd);
	return content;
}


// The data goes to a temporary file in the same directory, which is then renamed over the report.
// A reader thus sees either the previous report or the complete new one.
bool Host::File_backend::submit_report(char const *label, char const *data, size_t length)
{
	if (!file_name(label)) {
		error("report label '", label, "' is not a file name, report dropped");
		return false;
	}

	std::string const path      = _report_dir + "/" + label;
	std::string       temporary = _report_dir + "/." + label + ".XXXXXX";

	int fd = mkostemp(temporary.data(), O_CLOEXEC);
	if (fd < 0 && errno == ENOENT) {
		make_directories(_report_dir);
		fd = mkostemp(temporary.data(), O_CLOEXEC);
	}

	bool const written = fd >= 0 && write_all(fd, data, length);
	// Saved at once, since the close() below may overwrite errno.
	int  const write_errno = errno;

	// The order matters: the file is closed in any case, but renamed only if both the write and
	// the close succeeded.
	if (fd >= 0 && (close(fd) < 0 || !written || rename(temporary.c_str(), path.c_str()) < 0)) {
		error("cannot write report '", label, "': ", reason(written ? errno : write_errno));
		unlink(temporary.c_str());
		return false;
	}
	if (fd < 0) {
		error("cannot write report '", label, "': ", reason(write_errno));
		return false;
	}
	return true;
}


void Host::File_backend::_handle_rom_dir_events()
{
	alignas(inotify_event) char buffer[16*1024];

	// The descriptor is non-blocking, so the loop drains the queue and ends when read() finds
	// nothing more.
	for (ssize_t n; (n = read(_inotify, buffer, sizeof(buffer))) > 0; ) {
		for (char const *p = buffer; p < buffer + n; ) {
			inotify_event const &event = *reinterpret_cast<inotify_event const *>(p);
			// On overflow the kernel has dropped events and their names are lost, so every ROM has
			// to count as changed. Events without a name concern the directory itself and are
			// skipped.
			if (event.mask & IN_Q_OVERFLOW)
				every_rom_changed();
			else if (event.len)
				rom_changed(event.name);
			// Records vary in size, as the name with its padding follows the fixed part.
			p += sizeof(inotify_event) + event.len;
		}
	}
}


void Host::File_backend::_wait_for_events()
{
	/*
	 * The wait itself ends at the next wake-up: one system call per wake-up,
	 * where a timer descriptor would need three (arm, wait, read)
	 */
	timespec  timeout { };
	timespec *until   = nullptr;
	if (std::optional<Genode::uint64_t> const deadline = next_wakeup()) {
		Genode::uint64_t const now = now_us();
		// A deadline already passed gives a zero timeout instead of wrapping around, so the wait
		// returns at once. Without a deadline, 'until' stays null and the wait is unlimited.
		Genode::uint64_t const us  = *deadline > now ? *deadline - now : 0;
		// 1500 us become 0 s and 1'500'000 ns, which the millisecond fallback below rounds up to 2
		// ms.
		timeout = { .tv_sec = time_t(us/1000'000), .tv_nsec = long(us%1000'000)*1000 };
		until   = &timeout;
	}

	// One slot is enough, as the inotify descriptor is the only member of the epoll set.
	epoll_event events[1];
	int n = epoll_pwait2(_epoll, events, 1, until, nullptr);

	/* kernels before 5.11 wait in milliseconds only, rounded up to not wake early */
	if (n < 0 && errno == ENOSYS)
		n = epoll_wait(_epoll, events, 1, until ? int(timeout.tv_sec*1000
		                                            + (timeout.tv_nsec + 999'999)/1000'000)
		                                        : -1);
	if (n > 0)
		_handle_rom_dir_events();
}


int Host::File_backend::run()
{
	for (;;) {
		fire_due_timeouts();
		dispatch_pending();

		// Checked after dispatching and before sleeping, so an exit requested by a handler takes
		// effect without waiting for another event.
		if (std::optional<int> const value = exit_value())
			return *value;

		_wait_for_events();
	}
}
