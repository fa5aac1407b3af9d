/*
 * \brief  The file-backed runtime, driven through a small component binary
 */

/* standard library */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

/* libc includes */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

/* GoogleTest */
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

	/* generous bound so a broken runtime fails the test instead of hanging it */
	constexpr std::chrono::seconds PATIENCE { 20 };

	// Truncates an existing file and writes it in place. The temporary stream is closed before the
	// function returns, so the content is complete by then, and that close is what the probe can
	// notice for a ROM that is not replaced by rename.
	void write_file(fs::path const &path, std::string const &content)
	{
		std::ofstream(path, std::ios::binary) << content;
	}

	/* a log line of the probe as it appears on its output */
	std::string line(std::string const &text) {
		// The colour reset and the newline belong to the match, so a test waits for the whole line
		// and not for a prefix of a longer one. Error lines are searched without this helper
		// because they carry a colour code after the label.
		return "[runtime_probe] " + text + "\033[0m\n"; }

	// A file that cannot be opened gives an empty optional, which keeps a missing report apart
	// from an empty one.
	std::optional<std::string> read_file(fs::path const &path)
	{
		std::ifstream file(path, std::ios::binary);
		if (!file)
			return { };
		return std::string(std::istreambuf_iterator<char>(file), { });
	}

	/**
	 * The probe component as a child process, its standard output captured
	 */
	class Probe
	{
		private:

			pid_t _pid = -1;
			int   _out = -1;

			std::string _output { };
			// Stays empty until 'exit_value' has reaped the child. The destructor relies on this
			// to know whether there is still a process to end.
			std::optional<int> _exit_value { };

			/* read what the child wrote, false once it closed its output */
			bool _read(int timeout_ms)
			{
				pollfd pfd { .fd = _out, .events = POLLIN, .revents = 0 };
				// A timeout or a failed poll counts as "nothing yet" and returns true, so callers
				// must bound their loops by a deadline. Once the child has closed its end, poll
				// reports the hang-up and the read below returns 0, which gives false.
				if (poll(&pfd, 1, timeout_ms) <= 0)
					return true;

				char buffer[4096];
				ssize_t const n = read(_out, buffer, sizeof(buffer));
				if (n <= 0)
					return false;
				_output.append(buffer, size_t(n));
				return true;
			}

		public:

			Probe(std::vector<std::string> args)
			{
				int pipe_fds[2];
				if (pipe(pipe_fds) < 0)
					throw std::runtime_error("pipe failed");

				_pid = fork();
				if (_pid == 0) {
					// Only standard output goes into the pipe. Both original descriptors are
					// closed afterwards, which leaves descriptor 1 as the child's single write
					// end.
					dup2(pipe_fds[1], 1);
					close(pipe_fds[0]);
					close(pipe_fds[1]);

					// The path must be inserted before the pointers are taken, because inserting
					// moves the strings that 'argv' points into.
					args.insert(args.begin(), RUNTIME_PROBE);
					std::vector<char *> argv;
					for (std::string &arg : args)
						argv.push_back(arg.data());
					argv.push_back(nullptr);
					execv(argv[0], argv.data());
					// Reached only if execv fails. '_exit' skips the exit handlers and stream
					// buffers inherited from the test process, and a test then sees the value 127.
					_exit(127);
				}
				// While the parent holds a write end, the pipe never reports its end, and
				// 'exit_value' would wait for the full PATIENCE.
				close(pipe_fds[1]);
				_out = pipe_fds[0];
			}

			~Probe()
			{
				// A failed ASSERT leaves a test with the child still running, so it is ended and
				// reaped here.
				if (!_exit_value && _pid > 0) {
					kill(_pid, SIGTERM);
					waitpid(_pid, nullptr, 0);
				}
				close(_out);
			}

			/**
			 * Wait until the output contains 'text'
			 */
			bool wait_for(std::string const &text)
			{
				auto const end = std::chrono::steady_clock::now() + PATIENCE;
				// Searches everything captured since the start, not just new output. A text that
				// was logged before matches at once, so each wait needs a text of its own.
				while (_output.find(text) == std::string::npos) {
					if (std::chrono::steady_clock::now() > end || !_read(100))
						return _output.find(text) != std::string::npos;
				}
				return true;
			}

			/**
			 * Wait for the end of the child, its exit value or -1 on a signal
			 */
			int exit_value()
			{
				auto const end = std::chrono::steady_clock::now() + PATIENCE;
				while (std::chrono::steady_clock::now() < end && _read(100));

				int status = 0;
				if (waitpid(_pid, &status, WNOHANG) != _pid) {
					kill(_pid, SIGKILL);
					waitpid(_pid, &status, 0);
				}
				// A child ended by a signal gives -1, which no expected exit value equals. Storing
				// the result keeps the destructor from signalling a process ID that is already
				// reaped.
				_exit_value = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
				return *_exit_value;
			}

			std::string const &output() const { return _output; }
	};


	struct Runtime_dirs : testing::Test
	{
		// The process ID keeps test processes that run at the same time apart. Tests within one
		// process reuse the path, which the destructor has removed in between.
		fs::path const base   { fs::temp_directory_path() /
		                        ("runtime_file_test." + std::to_string(getpid())) };
		fs::path const roms    { base / "rom" };
		// Not created by the fixture: both levels are missing, so the probe has to make them.
		fs::path const reports { base / "report" / "nested" };

		Runtime_dirs() { fs::create_directories(roms); }

		~Runtime_dirs() { fs::remove_all(base); }

		std::vector<std::string> args() const {
			return { "--rom-dir", roms, "--report-dir", reports }; }

		/* replace ROM "input" the way a writer publishes a whole file */
		void publish(std::string const &text)
		{
			// The rename stays within one directory and is therefore atomic: the probe sees the
			// old "input" or the new one, never a part.
			write_file(roms / ".input.new", text);
			fs::rename(roms / ".input.new", roms / "input");
		}
	};
}


TEST_F(Runtime_dirs, rom_replaced_by_rename_signals_and_report_appears_whole)
{
	Probe probe(args());
	ASSERT_TRUE(probe.wait_for(line("started"))) << probe.output();
	EXPECT_TRUE(fs::is_directory(reports)) << "report directory is created";

	/* watch how "output" comes into being */
	int const watch = inotify_init1(IN_NONBLOCK);
	// The watch can be added only after "started", as the directory must exist, and must be in
	// place before the first publish to miss no event.
	ASSERT_GE(inotify_add_watch(watch, reports.c_str(),
	                            IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);

	publish("pad 300000");
	// Waiting here keeps the two changes from merging into one signal. Each then yields its own
	// report, hence the two renames expected below.
	ASSERT_TRUE(probe.wait_for(line("input 'pad 300000'"))) << probe.output();
	publish("hello");
	ASSERT_TRUE(probe.wait_for(line("input 'hello'"))) << probe.output();

	/* the report is handled by the loop before the next ROM change */
	publish("exit 0");
	EXPECT_EQ(probe.exit_value(), 0) << probe.output();

	EXPECT_EQ(read_file(reports / "output"), std::optional<std::string>("hello"));

	std::vector<uint32_t> output_events;
	alignas(inotify_event) char buffer[8192];
	// The descriptor is non-blocking, so the loop ends when the queue is empty.
	for (ssize_t n; (n = read(watch, buffer, sizeof(buffer))) > 0; )
		for (char *p = buffer; p < buffer + n; ) {
			inotify_event const &event = *reinterpret_cast<inotify_event *>(p);
			if (event.len && std::string(event.name) == "output")
				output_events.push_back(event.mask);
			// Records vary in length, as the name is padded with NULs to 'len' bytes. With a
			// header of 16 bytes and a 'len' of 16, the next record starts 32 bytes on.
			p += sizeof(inotify_event) + event.len;
		}
	close(watch);

	/* "output" only ever appears by rename, never written in place */
	EXPECT_EQ(output_events, std::vector<uint32_t>({ IN_MOVED_TO, IN_MOVED_TO }));

	for (fs::directory_entry const &entry : fs::directory_iterator(reports))
		EXPECT_EQ(entry.path().filename(), "output") << "no temporary file is left";
}


TEST_F(Runtime_dirs, report_that_cannot_be_written_fails_the_handler)
{
	Probe probe(args());
	ASSERT_TRUE(probe.wait_for(line("started"))) << probe.output();

	/* a directory in the report's place takes no file */
	fs::create_directories(reports / "output");
	publish("hello");
	ASSERT_TRUE(probe.wait_for("[runtime_probe] \033[31mError: cannot write report 'output':"
	                           " Is a directory")) << probe.output();
	ASSERT_TRUE(probe.wait_for(
		"[runtime_probe] \033[31mError: exception of type 'Genode::Host::Report_write_failed'"
		" left a signal handler")) << probe.output();

	// The probe returns on "exit" before it makes a report, so the blocked place does not matter
	// any more. Exit value 0 shows that the loop outlived the exception.
	publish("exit 0");
	EXPECT_EQ(probe.exit_value(), 0) << probe.output();
	for (fs::directory_entry const &entry : fs::directory_iterator(reports))
		EXPECT_EQ(entry.path().filename(), "output") << "no temporary file is left";
}


TEST_F(Runtime_dirs, generator_writes_hid_unless_the_binary_is_configured_for_xml)
{
	struct Case { bool xml; char const *report; };
	for (Case const c : { Case { false, "state | version: 1\n+ child a\n-\n" },
	                      Case { true, "<state version=\"1\">\n\t<child name=\"a\"/>\n</state>\n" } }) {
		std::vector<std::string> arguments = args();
		if (c.xml)
			arguments.push_back("--generate-xml");

		// The previous round left "exit 0" in the ROM. In the first round there is no file, which
		// 'remove' accepts.
		fs::remove(roms / "input");
		Probe probe(arguments);
		ASSERT_TRUE(probe.wait_for(line("started"))) << probe.output();
		publish("generate");
		ASSERT_TRUE(probe.wait_for(line("input 'generate'"))) << probe.output();
		publish("exit 0");
		EXPECT_EQ(probe.exit_value(), 0) << probe.output();

		/* the XML document ends with its NUL */
		std::optional<std::string> const report = read_file(reports / "generated");
		ASSERT_TRUE(report);
		// HID has no NUL, so 'find' gives npos and the whole report is compared.
		EXPECT_EQ(report->substr(0, report->find('\0')), c.report);
	}
}


TEST_F(Runtime_dirs, removed_rom_signals_and_reads_invalid)
{
	write_file(roms / "input", "first");
	Probe probe(args());
	ASSERT_TRUE(probe.wait_for(line("started"))) << probe.output();

	fs::remove(roms / "input");
	ASSERT_TRUE(probe.wait_for(line("input ''"))) << probe.output();

	/* a ROM file written in place signals on close */
	write_file(roms / "input", "exit 3");
	EXPECT_EQ(probe.exit_value(), 3) << probe.output();
}


TEST_F(Runtime_dirs, exception_from_handler_is_logged_and_dispatch_goes_on)
{
	Probe probe(args());
	ASSERT_TRUE(probe.wait_for(line("started"))) << probe.output();

	publish("throw");
	ASSERT_TRUE(probe.wait_for(
		"[runtime_probe] \033[31mError: exception of type '(anonymous namespace)::Handler_failed'"
		" left a signal handler")) << probe.output();

	publish("exit 5");
	EXPECT_EQ(probe.exit_value(), 5) << probe.output();
}


TEST_F(Runtime_dirs, exception_from_construct_ends_the_process)
{
	// Written before the probe starts, because its constructor reads the ROM once and throws on
	// this text.
	write_file(roms / "input", "fail");
	Probe probe(args());

	EXPECT_EQ(probe.exit_value(), 1);
	EXPECT_NE(probe.output().find("Error: exception of type "
	                              "'(anonymous namespace)::Construction_failed'"
	                              " left the construction of the component"),
	          std::string::npos) << probe.output();
}


TEST_F(Runtime_dirs, bad_command_line_gives_one_error_line_and_exit_value_2)
{
	struct Case { std::vector<std::string> args; std::string error; };

	std::string const missing = (base / "missing").string();

	// "/proc/version" is a regular file, so no directory can be made below it, not even by root.
	std::vector<Case> const cases {
		{ { "--verbose" }, "unknown option '--verbose'" },
		{ { "--rom-dir", roms, "--report-dir", reports, "extra" }, "unknown option 'extra'" },
		{ { "--rom-dir", roms, "--report-dir" }, "missing value of option '--report-dir'" },
		{ { "--report-dir", reports }, "missing option '--rom-dir'" },
		{ { "--rom-dir", roms }, "missing option '--report-dir'" },
		{ { "--rom-dir", missing, "--report-dir", reports },
		  "cannot read ROM directory '" + missing + "'" },
		{ { "--rom-dir", roms, "--report-dir", "/proc/version/x" },
		  "cannot write report directory '/proc/version/x'" },
	};

	for (Case const &c : cases) {
		Probe probe(c.args);
		EXPECT_EQ(probe.exit_value(), 2) << c.error;

		std::string const &out = probe.output();
		// Searching backwards from position 0 matches only at the very start, so nothing may be
		// printed ahead of the error.
		EXPECT_EQ(out.rfind("[runtime_probe] \033[31mError: ", 0), 0u) << out;
		EXPECT_NE(out.find(c.error), std::string::npos) << out;
		EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
	}
}
