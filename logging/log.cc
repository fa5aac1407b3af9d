/*
 * \brief  Log lines that an activity retried on every tick may hold back
 */

/* local includes */
#include <logging/log.h>

using namespace Logging;


/* one entrypoint runs the component, so one activity runs at a time */
static Sink *active_sink = nullptr;


Sink *Sink::active() { return active_sink; }


Sink::Guard::Guard(Sink &sink) : _previous(active_sink) { active_sink = &sink; }


Sink::Guard::~Guard() { active_sink = _previous; }


void Logging::write(Level level, Line const &line)
{
	switch (level) {
	case Level::LOG:     Genode::log(line);     break;
	case Level::WARNING: Genode::warning(line); break;
	case Level::ERROR:   Genode::error(line);   break;
	}
}
