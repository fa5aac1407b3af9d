/*
 * \brief  Outside text in a log line, its control characters escaped
 *
 * A registration ID, a topic or a payload comes from outside the device's
 * control. Written as it is, a line break in it would start a line that
 * passes for another message, and an escape sequence would drive the
 * operator's terminal. Printed through 'Escaped', a line break appears as
 * "\n", a tab as "\t", a backslash as "\\", and any other control character
 * or byte that is not part of valid UTF-8 as "\xNN". Other UTF-8 text stays
 * readable.
 */

#ifndef _LOGGING__ESCAPED_H_
#define _LOGGING__ESCAPED_H_

/* Genode includes */
#include <base/output.h>
#include <util/string.h>

namespace Logging { class Escaped; }


class Logging::Escaped
{
	private:

		char const    *_text;
		Genode::size_t _length;   /* bytes at most, the text also ends at a NUL */

	public:

		Escaped(char const *text, Genode::size_t length)
		: _text(text ? text : ""), _length(length) { }

		Escaped(char const *text) : Escaped(text, ~(Genode::size_t)0) { }

		template <Genode::size_t N>
		Escaped(Genode::String<N> const &text) : Escaped(text.string()) { }

		void print(Genode::Output &) const;
};

#endif /* _LOGGING__ESCAPED_H_ */
