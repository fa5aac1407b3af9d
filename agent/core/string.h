/*
 * \brief  Comparing and cutting the end of fixed-capacity strings
 */

#ifndef _AGENT__CORE__STRING_H_
#define _AGENT__CORE__STRING_H_

/* Genode includes */
#include <base/exception.h>
#include <base/log.h>
#include <util/string.h>

namespace Talvessa {

	/**
	 * Request for a position outside a string
	 */
	struct String_exception : Genode::Exception { };

	/**
	 * Number of characters of 'string', the terminator not counted
	 */
	template <Genode::size_t N>
	Genode::size_t characters(Genode::String<N> const &string) {
		return string.valid() ? string.length() - 1 : 0; }

	/**
	 * True if the last characters of 'string' are those of 'suffix'
	 *
	 * A suffix longer than the string does not match.
	 */
	template <Genode::size_t N>
	bool ends_with(Genode::String<N> const &string, char const *suffix)
	{
		Genode::size_t const n = characters(string), m = Genode::strlen(suffix);

		return m <= n && Genode::strcmp(string.string() + n - m, suffix) == 0;
	}

	/**
	 * 'string' without its last 'count' characters
	 *
	 * \throw String_exception  'count' exceeds the characters of the string
	 */
	template <Genode::size_t N>
	Genode::String<N> cut_end(Genode::String<N> const &string, Genode::size_t count)
	{
		Genode::size_t const n = characters(string);

		if (count > n) {
			Genode::error("String: cannot cut ", count, " characters from '",
			              string, "'");
			throw String_exception();
		}
		return Genode::String<N>(Genode::Cstring(string.string(), n - count));
	}
}

#endif /* _AGENT__CORE__STRING_H_ */
