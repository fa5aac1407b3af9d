/*
 * \brief  Log output: 'log', 'warning' and 'error'
 */

#ifndef _INCLUDE__BASE__LOG_H_
#define _INCLUDE__BASE__LOG_H_

/* Genode includes */
#include <base/output.h>
#include <util/noncopyable.h>

namespace Genode {

	class Log;

	template <typename... ARGS> void log(ARGS &&...);
	template <typename... ARGS> void warning(ARGS &&...);
	template <typename... ARGS> void error(ARGS &&...);
}


/**
 * Process-wide log, one message a line
 */
class Genode::Log : Noncopyable
{
	public:

		enum Type { LOG, WARNING, ERROR };

	private:

		Output &_output;

		Log(Output &output) : _output(output) { }

		/* start a line of 'type', serialised against other threads */
		void _acquire(Type type);

		/* hand the finished line to the sink */
		void _release();

	public:

		template <typename... ARGS>
		void output(Type type, ARGS &&... args)
		{
			_acquire(type);
			try { Output::out_args(_output, args...); }
			catch (...) { _release(); throw; }
			_release();
		}

		static Log &log();
};


/**
 * Print the arguments back to back as one log line
 */
template <typename... ARGS>
void Genode::log(ARGS &&... args) { Log::log().output(Log::LOG, args...); }

/**
 * Like 'log', starting with "Warning: "
 */
template <typename... ARGS>
void Genode::warning(ARGS &&... args) { Log::log().output(Log::WARNING, args...); }

/**
 * Like 'log', starting with "Error: "
 */
template <typename... ARGS>
void Genode::error(ARGS &&... args) { Log::log().output(Log::ERROR, args...); }

#endif /* _INCLUDE__BASE__LOG_H_ */
