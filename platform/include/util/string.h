/*
 * \brief  Bounded strings, C-string helpers and text-to-value conversion
 */

#ifndef _INCLUDE__UTIL__STRING_H_
#define _INCLUDE__UTIL__STRING_H_

/* Genode includes */
#include <base/output.h>
#include <base/stdint.h>
#include <util/misc_math.h>

namespace Genode {

	class Number_of_bytes;
	class Cstring;
	template <size_t> class String;

	static inline size_t strlen(char const *s)
	{
		size_t n = 0;
		for (; s && s[n]; n++);
		return n;
	}

	/**
	 * Compare at most 'len' characters
	 *
	 * Characters compare as plain (signed) 'char'. A null pointer counts as
	 * the empty string.
	 */
	int strcmp(char const *s1, char const *s2, size_t len = ~0UL);

	/**
	 * Copy at most 'dst_len - 1' characters and terminate 'dst'
	 */
	void copy_cstring(char *dst, char const *src, size_t dst_len);

	static inline void *memcpy(void *dst, void const *src, size_t n)
	{
		return __builtin_memcpy(dst, src, n);
	}

	static inline void *memmove(void *dst, void const *src, size_t n)
	{
		return __builtin_memmove(dst, src, n);
	}

	static inline void *memset(void *dst, int c, size_t n)
	{
		return __builtin_memset(dst, c, n);
	}

	static inline int memcmp(void const *p0, void const *p1, size_t n)
	{
		return __builtin_memcmp(p0, p1, n);
	}

	static inline bool is_letter(char c)
	{
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
	}

	static inline bool is_digit(char c, bool hex = false)
	{
		return (c >= '0' && c <= '9')
		    || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
	}

	/**
	 * Value of a digit, -1 if 'c' is none
	 */
	static inline int digit(char c, bool hex = false)
	{
		if (c >= '0' && c <= '9') return c - '0';
		if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
		if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
		return -1;
	}

	/* carriage return is deliberately no whitespace */
	static inline bool is_whitespace(char c)
	{
		return c == ' ' || c == '\t' || c == '\n';
	}

	/*
	 * Text-to-value conversion
	 *
	 * Each function returns the number of characters consumed.
	 *
	 * Unsigned types read hexadecimal after a "0x" prefix, decimal otherwise,
	 * stop at the first non-digit, store what was parsed (0 when nothing)
	 * and wrap on overflow. Signed types accept a leading '+' or '-' and
	 * leave 'result' untouched when no digit follows. 'bool' accepts the
	 * lower-case prefixes yes/true/on and no/false/off and leaves 'result'
	 * untouched otherwise.
	 */
	size_t ascii_to(char const *s, bool               &result);
	size_t ascii_to(char const *s, unsigned char      &result);
	size_t ascii_to(char const *s, unsigned short     &result);
	size_t ascii_to(char const *s, unsigned int       &result);
	size_t ascii_to(char const *s, unsigned long      &result);
	size_t ascii_to(char const *s, unsigned long long &result);
	size_t ascii_to(char const *s, int                &result);
	size_t ascii_to(char const *s, long               &result);
	size_t ascii_to(char const *s, long long          &result);
	size_t ascii_to(char const *s, float              &result);
	size_t ascii_to(char const *s, double             &result);

	/* accepts a K, M or G suffix */
	size_t ascii_to(char const *s, Number_of_bytes &result);
}


/**
 * Byte count printed with a G, M or K suffix where it divides exactly
 */
class Genode::Number_of_bytes
{
	private:

		size_t _n;

	public:

		Number_of_bytes() : _n(0) { }

		Number_of_bytes(size_t n) : _n(n) { }

		operator size_t() const { return _n; }

		void print(Output &output) const;
};


/**
 * Printable view of a C string, optionally limited in length
 */
class Genode::Cstring
{
	private:

		char const * const _str;
		size_t       const _len;

		static size_t _length(char const *str, size_t max_len)
		{
			size_t n = 0;
			for (; str && n < max_len && str[n]; n++);
			return n;
		}

	public:

		Cstring(char const *str) : _str(str), _len(_length(str, ~0UL)) { }

		Cstring(char const *str, size_t max_len) : _str(str), _len(_length(str, max_len)) { }

		size_t length() const { return _len; }

		void print(Output &output) const { if (_str) output.out_string(_str, _len); }
};


/**
 * Text of at most CAPACITY - 1 characters
 *
 * Input that does not fit is cut without notice. 'length()' counts the
 * terminating NUL, so a valid string has a length of at least 1.
 */
template <Genode::size_t CAPACITY>
class Genode::String
{
	static_assert(CAPACITY > 0, "a String needs room for its NUL");

	private:

		char   _buf[CAPACITY];
		size_t _len { 0 };

		class Local_output : public Output
		{
			private:

				char * const _dst;

			public:

				size_t num_chars { 0 };

				Local_output(char *dst) : _dst(dst) { }

				void out_char(char c) override
				{
					if (num_chars + 1 < CAPACITY)
						_dst[num_chars++] = c;
				}
		};

	public:

		static constexpr size_t size()     { return CAPACITY; }
		static constexpr size_t capacity() { return CAPACITY; }

		String() { _buf[0] = 0; }

		String(char const *cstr) : _len(min(strlen(cstr) + 1, CAPACITY))
		{
			copy_cstring(_buf, cstr, _len);
		}

		/**
		 * Text of all arguments printed back to back
		 */
		template <typename... T>
		String(T const &... args)
		{
			Local_output output(_buf);
			Output::out_args(output, args...);
			_buf[output.num_chars] = 0;
			_len = output.num_chars + 1;
		}

		size_t length() const { return _len; }

		bool valid() const
		{
			return _len >= 1 && _len <= CAPACITY && _buf[_len - 1] == 0;
		}

		char const *string() const { return valid() ? _buf : ""; }

		void print(Output &output) const { Genode::print(output, string()); }

		bool operator == (char const *other) const { return strcmp(string(), other) == 0; }
		bool operator != (char const *other) const { return strcmp(string(), other) != 0; }

		template <size_t OTHER>
		bool operator == (String<OTHER> const &other) const
		{
			return strcmp(string(), other.string()) == 0;
		}

		template <size_t OTHER>
		bool operator != (String<OTHER> const &other) const
		{
			return strcmp(string(), other.string()) != 0;
		}

		template <size_t OTHER>
		bool operator > (String<OTHER> const &other) const
		{
			return strcmp(string(), other.string()) > 0;
		}
};

#endif /* _INCLUDE__UTIL__STRING_H_ */
