/*
 * \brief  Log lines on the host: collected per message, handed to a sink
 */

/* Genode includes */
#include <base/log.h>
#include <host/log_sink.h>

/* standard-library includes */
#include <mutex>
#include <string>

/* local includes */
#include <host/write_all.h>

using namespace Genode;

namespace {

	// Collects a message in memory, so that nothing is passed on before it is complete. Log prints
	// into it between _acquire() and _release(), which hands the text to the sink or, without one,
	// to stdout.
	struct Line_output : Output
	{
		std::string text { };

		void out_char(char c) override { text.push_back(c); }

		void out_string(char const *str, size_t n) override
		{
			for (size_t i = 0; str && i < n && str[i]; i++)
				text.push_back(str[i]);
		}
	};

	// The mutex guards all other members and stays locked from _acquire() to _release(), so
	// messages of different threads cannot mix.
	struct Log_state
	{
		std::mutex  mutex  { };
		Line_output line   { };
		Log::Type   type   { Log::LOG };
		std::string prefix { };

		void (*sink)(char const *, unsigned long) { nullptr };
	};

	Log_state &state()
	{
		// Constructed on first use, so static constructors in other units can log already.
		static Log_state s { };
		return s;
	}

	void write_to_stdout(Log_state &s, std::string const &text)
	{
		std::string const prefix = s.prefix.empty() ? "" : "[" + s.prefix + "] ";

		// With prefix "init", the warning "a\nb" becomes "[init] Warning: a" and "[init] b", with
		// the colour starting after the first prefix and reset at the end.
		std::string out = prefix;
		if (s.type == Log::WARNING) out += "\033[34m";
		if (s.type == Log::ERROR)   out += "\033[31m";

		/* every line of a message is prefixed, so none can pass for another's */
		for (char const c : text) {
			out += c;
			if (c == '\n')
				out += prefix;
		}
		out += "\033[0m\n";
		Host::write_all(1, out.data(), out.size());
	}
}


Log &Log::log()
{
	static Log log_instance { state().line };
	return log_instance;
}


void Log::_acquire(Type type)
{
	Log_state &s = state();
	s.mutex.lock();
	s.type = type;
	s.line.text.clear();
	if (type == WARNING) s.line.text = "Warning: ";
	if (type == ERROR)   s.line.text = "Error: ";
}


void Log::_release()
{
	Log_state &s = state();
	std::string const &text = s.line.text;
	// The sink runs with the mutex held, so it must not log itself. Its text lacks prefix, colour
	// and final newline, and is valid only during the call.
	if (s.sink)
		s.sink(text.c_str(), text.size());
	else
		write_to_stdout(s, text);
	s.mutex.unlock();
}


void Host::log_sink(void (*fn)(char const *, unsigned long))
{
	Log_state &s = state();
	std::lock_guard<std::mutex> guard(s.mutex);
	s.sink = fn;
}


void Host::log_prefix(char const *component_name)
{
	Log_state &s = state();
	std::lock_guard<std::mutex> guard(s.mutex);
	s.prefix = component_name ? component_name : "";
}
