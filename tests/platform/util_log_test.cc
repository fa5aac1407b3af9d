/*
 * \brief  Tests of log lines, their prefixes and the host sinks
 */

/* Genode includes */
#include <base/log.h>
#include <host/log_sink.h>
#include <util/string.h>

/* standard-library and libc includes */
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Genode;

namespace {

	// Checks the text of log, warning and error messages on two routes. With a sink installed, the
	// message arrives without prefix or colours and is collected in this vector. Without one, the
	// default sink writes to standard output, which stdout_of redirects into a pipe to read back
	// the exact bytes.
	std::vector<std::string> captured;

	void capture(char const *line, unsigned long len)
	{
		// The length leaves out the terminator, yet the sink may count on one being there.
		EXPECT_EQ(0, line[len]);
		captured.emplace_back(line, len);
	}

	struct Captured_log
	{
		Captured_log()  { captured.clear(); Host::log_sink(capture); }
		// Runs even when a failed ASSERT leaves the test early, so later tests do not inherit the
		// sink.
		~Captured_log() { Host::log_sink(nullptr); }
	};

	/* text that the default sink writes to standard output during 'fn' */
	template <typename FN>
	std::string stdout_of(FN const &fn)
	{
		int fds[2];
		EXPECT_EQ(0, pipe(fds));
		int const saved = dup(1);
		dup2(fds[1], 1);
		fn();
		dup2(saved, 1);
		close(saved);
		// Both write ends, this one and descriptor 1, must be gone before reading, or read would
		// wait forever instead of reporting the end. As reading starts after 'fn' returns, its
		// output has to fit into the pipe's buffer.
		close(fds[1]);

		std::string text;
		char buf[4096];
		for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0; )
			text.append(buf, (size_t)n);
		close(fds[0]);
		return text;
	}
}


TEST(Log, sink_receives_plain_message_text)
{
	Captured_log log_capture;

	log("IoT Hub is '", String<32>("hub.example"), "'");
	warning("skipped ", 3, " items");
	error("JSON: out of memory");
	// Parts are joined without separators: "1", "0x10" and "-1" give "10x10-1".
	log(true, Hex(16), -1);

	std::vector<std::string> const expected {
		"IoT Hub is 'hub.example'",
		"Warning: skipped 3 items",
		"Error: JSON: out of memory",
		"10x10-1" };
	EXPECT_EQ(expected, captured);
}


TEST(Log, long_lines_stay_whole)
{
	Captured_log log_capture;

	std::string const long_text(5000, 'x');
	log(long_text.c_str());

	ASSERT_EQ(1u, captured.size());
	EXPECT_EQ(long_text, captured[0]);
}


TEST(Log, default_sink_adds_prefix_colours_and_newline)
{
	std::string const out = stdout_of([] {
		Host::log_prefix("cloudlink");
		log("started");
		warning("odd");
		error("failed");
		Host::log_prefix(nullptr);
		log("bare");
	});

	// The reset sequence ends plain messages too, and the prefix stands before the colour, so it
	// stays uncoloured.
	EXPECT_EQ("[cloudlink] started\033[0m\n"
	          "[cloudlink] \033[34mWarning: odd\033[0m\n"
	          "[cloudlink] \033[31mError: failed\033[0m\n"
	          "bare\033[0m\n", out);
}


TEST(Log, default_sink_prefixes_every_line_of_a_message)
{
	std::string const out = stdout_of([] {
		Host::log_prefix("cloudlink");
		// The third line imitates a prefix; with the real one in front it cannot pass for another
		// component's output. Colour and reset appear once per message, not once per line.
		error("first\nsecond\n[other] forged");
		Host::log_prefix(nullptr);
	});

	EXPECT_EQ("[cloudlink] \033[31mError: first\n"
	          "[cloudlink] second\n"
	          "[cloudlink] [other] forged\033[0m\n", out);
}
