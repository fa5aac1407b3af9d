/*
 * \brief  Log lines that an activity retried on every tick may hold back
 *
 * 'Logging::log', 'warning' and 'error' write through Genode's log functions
 * of the same name. While an activity runs under a 'Logging::Sink' (see
 * logging/repetition.h), they hand the finished lines to that sink instead,
 * which decides when to write them. Code that may run within such an
 * activity writes its lines through these functions.
 */

#ifndef _LOGGING__LOG_H_
#define _LOGGING__LOG_H_

/* Genode includes */
#include <base/log.h>
#include <util/interface.h>
#include <util/noncopyable.h>
#include <util/string.h>

namespace Logging {

	enum class Level { LOG, WARNING, ERROR };

	/* lines longer than this are cut while a sink holds them */
	using Line = Genode::String<1024>;

	struct Sink;

	template <typename... ARGS> void log(ARGS &&...);
	template <typename... ARGS> void warning(ARGS &&...);
	template <typename... ARGS> void error(ARGS &&...);

	/* write a line as Genode's log functions do */
	void write(Level, Line const &);
}


struct Logging::Sink : Genode::Interface
{
	virtual void line(Level, Line const &) = 0;

	/**
	 * The sink of the activity that runs now, or nullptr
	 */
	static Sink *active();

	/**
	 * Lines go to 'sink' while the guard exists
	 */
	class Guard : Genode::Noncopyable
	{
		private:

			Sink *_previous;

		public:

			Guard(Sink &sink);
			~Guard();
	};
};


template <typename... ARGS>
void Logging::log(ARGS &&... args)
{
	if (Sink *sink = Sink::active()) sink->line(Level::LOG, Line(args...));
	else Genode::log(args...);
}


template <typename... ARGS>
void Logging::warning(ARGS &&... args)
{
	if (Sink *sink = Sink::active()) sink->line(Level::WARNING, Line(args...));
	else Genode::warning(args...);
}


template <typename... ARGS>
void Logging::error(ARGS &&... args)
{
	if (Sink *sink = Sink::active()) sink->line(Level::ERROR, Line(args...));
	else Genode::error(args...);
}

#endif /* _LOGGING__LOG_H_ */
