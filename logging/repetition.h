/*
 * \brief  The log of an activity that is retried on every tick until it works
 *
 * A failure that comes back with the same lines on every tick is written
 * the first time, then held back and counted, and written again at most
 * once a minute, after the line "last failure repeated <n> times". A
 * different failure, or a run that works, is written at once, after that
 * line if repetitions were held back. An activity whose lines name a number
 * that it counts up on every attempt, such as a request ID, may have the
 * numbers in its lines ignored when they are compared.
 */

#ifndef _LOGGING__REPETITION_H_
#define _LOGGING__REPETITION_H_

/* Genode includes */
#include <base/exception.h>
#include <base/stdint.h>

/* local includes */
#include <logging/log.h>

namespace Logging { class Repetition; }


class Logging::Repetition : private Sink, Genode::Noncopyable
{
	public:

		/* a repeated failure is written at most this often */
		enum : Genode::uint64_t { INTERVAL_US = 60'000'000 };

		/* lines of one run that are held; a longer run is written as it goes */
		enum { MAX_LINES = 8 };

		/* whether lines that differ only in their numbers count as the same */
		enum class Numbers { COMPARED, IGNORED };

	private:

		struct Held { Level level; Line text; };

		Numbers const _numbers;

		Held     _lines[MAX_LINES] { };
		unsigned _count    = 0;
		bool     _overflow = false;

		Genode::uint64_t _failure    = 0;   /* digest of the last failure's lines, 0 none */
		Genode::uint64_t _written_us = 0;   /* when that failure was written last */
		unsigned long    _repeated   = 0;   /* its runs held back since */

		void line(Level, Line const &) override;

		Genode::uint64_t _digest() const;
		void _write_held();
		void _end_repetition();
		void _conclude(Genode::uint64_t now_us, bool failed);

	public:

		Repetition() : Repetition(Numbers::COMPARED) { }

		explicit Repetition(Numbers numbers) : _numbers(numbers) { }

		/**
		 * Run one attempt of the activity
		 *
		 * A 'Genode::Exception' from 'fn' is the attempt's failure, which the
		 * code that detected it logged; the caller retries on a later tick.
		 * Other exceptions leave with the lines written.
		 */
		template <typename FN>
		void run(Genode::uint64_t now_us, FN const &fn)
		{
			_count    = 0;
			_overflow = false;

			bool failed = false;
			try {
				Sink::Guard guard { *this };
				try { fn(); }
				catch (Genode::Exception const &) { failed = true; }
			}
			catch (...) {
				_write_held();
				throw;
			}
			_conclude(now_us, failed);
		}
};

#endif /* _LOGGING__REPETITION_H_ */
