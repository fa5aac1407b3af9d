/*
 * \brief  Log lines written while a test runs
 */

#ifndef _TESTS__CORE__LOG_CAPTURE_H_
#define _TESTS__CORE__LOG_CAPTURE_H_

/* Genode includes */
#include <host/log_sink.h>

/* standard includes */
#include <string>
#include <vector>

namespace Core_test {

	using Lines = std::vector<std::string>;

	struct Log_capture;
}


/**
 * Collects every log line from construction to destruction
 */
struct Core_test::Log_capture
{
	static Lines &lines()
	{
		static Lines lines { };
		return lines;
	}

	static void _on_line(char const *line, unsigned long length) {
		lines().emplace_back(line, length); }

	Log_capture()
	{
		lines().clear();
		Genode::Host::log_sink(_on_line);
	}

	~Log_capture() { Genode::Host::log_sink(nullptr); }
};

#endif /* _TESTS__CORE__LOG_CAPTURE_H_ */
