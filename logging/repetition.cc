/*
 * \brief  The log of an activity that is retried on every tick until it works
 */

/* local includes */
#include <logging/repetition.h>

using namespace Logging;
using Genode::uint64_t;


void Repetition::line(Level level, Line const &text)
{
	if (_count < MAX_LINES) {
		_lines[_count++] = { level, text };
		return;
	}

	/* too long for a repetition: what is held goes out, in order */
	_write_held();
	write(level, text);
	_overflow = true;
}


uint64_t Repetition::_digest() const
{
	/* FNV-1a over the levels and texts */
	uint64_t hash = 0xcbf29ce484222325ULL;
	auto add = [&] (unsigned char c) { hash = (hash ^ c) * 0x100000001b3ULL; };

	auto digit = [] (char c) { return c >= '0' && c <= '9'; };

	for (unsigned i = 0; i < _count; i++) {
		add((unsigned char)_lines[i].level);
		for (char const *c = _lines[i].text.string(); *c; c++) {

			/* a number, whatever its digits, as one '#' */
			if (_numbers == Numbers::IGNORED && digit(*c)) {
				while (digit(c[1])) c++;
				add('#');
				continue;
			}
			add((unsigned char)*c);
		}
		add('\n');
	}
	return hash ? hash : 1;
}


void Repetition::_write_held()
{
	for (unsigned i = 0; i < _count; i++)
		write(_lines[i].level, _lines[i].text);
	_count = 0;
}


void Repetition::_end_repetition()
{
	if (_repeated)
		Genode::error("last failure repeated ", _repeated, " times");
	_repeated = 0;
}


void Repetition::_conclude(uint64_t now_us, bool failed)
{
	uint64_t const digest = failed && !_overflow ? _digest() : 0;

	if (digest && digest == _failure && now_us - _written_us < INTERVAL_US) {
		_repeated++;
		_count = 0;
		return;
	}

	_end_repetition();
	_write_held();
	_failure    = digest;
	_written_us = now_us;
}
