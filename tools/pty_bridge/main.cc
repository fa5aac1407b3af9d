/*
 * \brief  Serve a TPM device node from swtpm through a raw pseudo terminal
 *
 * The TPM device TCTI needs a character device it can open and reopen.
 * A pty slave set raw does the job: swtpm talks to the master side, and the
 * given path becomes a symbolic link to the slave. One slave descriptor is
 * kept open for the bridge's lifetime so that a client closing its
 * descriptor never hangs the pty up.
 *
 * With --silent-from CODE the bridge stands between the pty and swtpm and
 * plays a TPM that stops answering: it passes commands on until the first
 * one with that command code, and from then on passes nothing and answers
 * nothing. With --drop CODE:N it passes every command on but the first N
 * with that code, which it neither passes on nor answers: each of N clients
 * in turn hangs at that command, with its objects loaded, until it is
 * killed.
 */

/* libc includes */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

/* standard library includes */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tpm_pty_bridge {

	struct Options;
	class  Pty;
	class  Link;
	class  Swtpm;
	class  Silencer;

	struct Failure : std::runtime_error
	{
		Failure(std::string const &what)
		: std::runtime_error(what + ": " + std::strerror(errno)) { }
	};
}


struct Tpm_pty_bridge::Options
{
	std::string link      { };
	std::string state_dir { };
	std::string swtpm     { "swtpm" };

	/* a TPM that answers at once; '--flags ""' gives one that needs Startup */
	std::string flags     { "not-need-init,startup-clear" };

	/* command code from which on the TPM answers no more, 0 for never */
	unsigned long silent_from { 0 };

	/* command code of the commands to drop, and how many */
	unsigned long drop_code  { 0 };
	unsigned long drop_count { 0 };

	static void usage()
	{
		std::fprintf(stderr,
			"usage: tpm_pty_bridge --link PATH --state DIR [--flags FLAGS] [--swtpm BINARY]\n"
			"                      [--silent-from CODE] [--drop CODE:N]\n"
			"  PATH   symbolic link to create, pointing to the pty slave\n"
			"  DIR    swtpm state directory (created if missing)\n"
			"  FLAGS  swtpm --flags value, default 'not-need-init,startup-clear';\n"
			"         an empty value starts swtpm without --flags\n"
			"  CODE   TPM command code (e.g. 0x15d, TPM2_Sign) from whose first\n"
			"         command on the TPM answers nothing; with --drop, the first N\n"
			"         commands with that code are not answered, the others are\n");
		std::exit(2);
	}

	Options(int argc, char **argv)
	{
		for (int i = 1; i < argc; i++) {
			std::string const arg = argv[i];
			if (i + 1 >= argc) usage();
			std::string const value = argv[++i];
			if      (arg == "--link")  link      = value;
			else if (arg == "--state") state_dir = value;
			else if (arg == "--flags") flags     = value;
			else if (arg == "--swtpm") swtpm     = value;
			else if (arg == "--silent-from") silent_from = std::stoul(value, nullptr, 0);
			else if (arg == "--drop") {
				size_t const colon = value.find(':');
				if (colon == std::string::npos) usage();
				drop_code  = std::stoul(value.substr(0, colon), nullptr, 0);
				drop_count = std::stoul(value.substr(colon + 1), nullptr, 0);
			}
			else usage();
		}
		if (link.empty() || state_dir.empty()) usage();
	}
};


class Tpm_pty_bridge::Pty
{
	private:

		int         _master { -1 };
		int         _slave  { -1 };
		std::string _slave_path { };

	public:

		Pty()
		{
			_master = posix_openpt(O_RDWR | O_NOCTTY);
			if (_master < 0)
				throw Failure("posix_openpt");

			if (grantpt(_master) || unlockpt(_master))
				throw Failure("grantpt/unlockpt");

			char const *name = ptsname(_master);
			if (!name)
				throw Failure("ptsname");
			_slave_path = name;

			_slave = open(name, O_RDWR | O_NOCTTY);
			if (_slave < 0)
				throw Failure("open " + _slave_path);

			termios attr { };
			if (tcgetattr(_slave, &attr))
				throw Failure("tcgetattr");
			cfmakeraw(&attr);
			attr.c_cc[VMIN]  = 1;
			attr.c_cc[VTIME] = 0;
			if (tcsetattr(_slave, TCSANOW, &attr))
				throw Failure("tcsetattr");
		}

		~Pty()
		{
			close(_slave);
			close(_master);
		}

		Pty(Pty const &) = delete;
		Pty &operator = (Pty const &) = delete;

		int                 master()     const { return _master; }
		std::string const & slave_path() const { return _slave_path; }
};


/**
 * Symbolic link that replaces an earlier one atomically and is removed again
 */
class Tpm_pty_bridge::Link
{
	private:

		std::string const _path;

	public:

		Link(std::string const &path, std::string const &target) : _path(path)
		{
			std::string const temporary = path + ".new";
			unlink(temporary.c_str());
			if (symlink(target.c_str(), temporary.c_str()))
				throw Failure("symlink " + temporary);
			if (rename(temporary.c_str(), path.c_str()))
				throw Failure("rename to " + path);
		}

		~Link() { unlink(_path.c_str()); }

		Link(Link const &) = delete;
		Link &operator = (Link const &) = delete;
};


/**
 * swtpm child process that talks to the TPM side as descriptor 3
 */
class Tpm_pty_bridge::Swtpm
{
	private:

		pid_t _pid { -1 };

	public:

		Swtpm(Options const &options, int tpm_fd, sigset_t const &original_mask)
		{
			std::vector<std::string> args {
				options.swtpm, "chardev", "--tpm2", "--fd", "3",
				"--tpmstate", "dir=" + options.state_dir };
			if (!options.flags.empty()) {
				args.push_back("--flags");
				args.push_back(options.flags);
			}

			_pid = fork();
			if (_pid < 0)
				throw Failure("fork");

			if (_pid == 0) {
				sigprocmask(SIG_SETMASK, &original_mask, nullptr);
				if (dup2(tpm_fd, 3) < 0)
					_exit(127);
				std::vector<char *> argv;
				for (std::string &arg : args)
					argv.push_back(arg.data());
				argv.push_back(nullptr);
				execvp(argv[0], argv.data());
				std::fprintf(stderr, "tpm_pty_bridge: exec %s: %s\n",
				             argv[0], std::strerror(errno));
				_exit(127);
			}
		}

		pid_t pid() const { return _pid; }

		/**
		 * Stop swtpm and return its exit code
		 */
		int stop()
		{
			kill(_pid, SIGTERM);
			return wait();
		}

		int wait()
		{
			int status = 0;
			while (waitpid(_pid, &status, 0) < 0 && errno == EINTR);
			_pid = -1;
			if (WIFEXITED(status))   return WEXITSTATUS(status);
			if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
			return 1;
		}

		~Swtpm() { if (_pid > 0) stop(); }

		Swtpm(Swtpm const &) = delete;
		Swtpm &operator = (Swtpm const &) = delete;
};


/**
 * Relay between the pty master and swtpm that falls silent at a command code
 */
class Tpm_pty_bridge::Silencer
{
	private:

		int const _master;
		int       _sockets[2] { -1, -1 };  /* ours, swtpm's */

		unsigned long const _silent_from;
		unsigned long const _drop_code;
		unsigned long       _drop_left;

		bool _silent = false;

		std::string _command { };   /* bytes of the command being received */

		static void _write_all(int fd, char const *data, size_t length)
		{
			while (length) {
				ssize_t const n = write(fd, data, length);
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0)
					throw Failure("relay write");
				data += n; length -= size_t(n);
			}
		}

		static unsigned long _big_endian(std::string const &bytes, size_t offset)
		{
			unsigned long value = 0;
			for (size_t i = 0; i < 4; i++)
				value = value << 8 | (unsigned char)bytes[offset + i];
			return value;
		}

	public:

		Silencer(int master, Options const &options)
		:
			_master(master), _silent_from(options.silent_from),
			_drop_code(options.drop_code), _drop_left(options.drop_count)
		{
			if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, _sockets))
				throw Failure("socketpair");
		}

		~Silencer() { close(_sockets[0]); close(_sockets[1]); }

		Silencer(Silencer const &) = delete;
		Silencer &operator = (Silencer const &) = delete;

		int tpm_side() const { return _sockets[1]; }
		int ours()     const { return _sockets[0]; }

		/* commands from the client: a header of tag, size and code, then the rest */
		void from_client()
		{
			char buffer[4096];
			ssize_t const n = read(_master, buffer, sizeof(buffer));
			if (n <= 0)
				return;
			if (_silent)
				return;

			_command.append(buffer, size_t(n));
			while (_command.size() >= 10) {
				size_t const size = _big_endian(_command, 2);
				if (size < 10 || _command.size() < size)
					break;
				unsigned long const code = _big_endian(_command, 6);
				if (code == _silent_from) {
					std::fprintf(stderr, "tpm_pty_bridge: command 0x%lx, silent from now on\n",
					             _silent_from);
					_silent = true;
					_command.clear();
					return;
				}
				if (code == _drop_code && _drop_left) {
					_drop_left--;
					std::fprintf(stderr, "tpm_pty_bridge: command 0x%lx dropped, %lu more to "
					             "drop\n", code, _drop_left);
					_command.erase(0, size);
					continue;
				}
				_write_all(ours(), _command.data(), size);
				_command.erase(0, size);
			}
		}

		/* responses from swtpm go to the client unchanged */
		void from_tpm()
		{
			char buffer[4096];
			ssize_t const n = read(ours(), buffer, sizeof(buffer));
			if (n > 0)
				_write_all(_master, buffer, size_t(n));
		}
};


int main(int argc, char **argv)
{
	using namespace Tpm_pty_bridge;

	Options const options(argc, argv);

	/* termination signals and the child's end are taken synchronously below */
	sigset_t handled, original;
	sigemptyset(&handled);
	sigaddset(&handled, SIGTERM);
	sigaddset(&handled, SIGINT);
	sigaddset(&handled, SIGHUP);
	sigaddset(&handled, SIGCHLD);
	sigprocmask(SIG_BLOCK, &handled, &original);

	try {
		if (mkdir(options.state_dir.c_str(), 0700) && errno != EEXIST)
			throw Failure("mkdir " + options.state_dir);

		Pty   pty;
		Link  link  { options.link, pty.slave_path() };

		std::unique_ptr<Silencer> silencer { };
		if (options.silent_from || options.drop_count)
			silencer = std::make_unique<Silencer>(pty.master(), options);

		Swtpm swtpm { options, silencer ? silencer->tpm_side() : pty.master(), original };

		std::printf("tpm_pty_bridge: '%s' -> '%s', swtpm pid %d\n",
		            options.link.c_str(), pty.slave_path().c_str(), swtpm.pid());
		std::fflush(stdout);

		int const signals = signalfd(-1, &handled, SFD_CLOEXEC);
		if (signals < 0)
			throw Failure("signalfd");

		for (;;) {
			std::vector<pollfd> fds { { signals, POLLIN, 0 } };
			if (silencer) {
				fds.push_back({ pty.master(),     POLLIN, 0 });
				fds.push_back({ silencer->ours(), POLLIN, 0 });
			}
			if (poll(fds.data(), fds.size(), -1) < 0) {
				if (errno == EINTR)
					continue;
				throw Failure("poll");
			}
			if (silencer && fds[1].revents & POLLIN) silencer->from_client();
			if (silencer && fds[2].revents & POLLIN) silencer->from_tpm();
			if (!(fds[0].revents & POLLIN))
				continue;

			signalfd_siginfo info { };
			if (read(signals, &info, sizeof(info)) != sizeof(info))
				continue;
			if (info.ssi_signo == SIGCHLD) {
				int const code = swtpm.wait();
				std::fprintf(stderr, "tpm_pty_bridge: swtpm ended with %d\n", code);
				return code ? code : 1;
			}
			swtpm.stop();
			return 0;
		}
	}
	catch (std::exception const &e) {
		std::fprintf(stderr, "tpm_pty_bridge: %s\n", e.what());
		return 1;
	}
}
