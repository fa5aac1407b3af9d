/*
 * \brief  Bounded strings, C-string helpers and text-to-value conversion
 */

#ifndef _INCLUDE__UTIL__STRING_H_
#define _INCLUDE__UTIL__STRING_H_

/* Genode includes */
#include <base/output.h>
#include <base/stdint.h>
#include <base/error.h>
#include <util/attempt.h>
#include <util/misc_math.h>
#include <util/noncopyable.h>

namespace Genode {

	struct Num_bytes;
	struct Byte_range_ptr;
	class  Span;
	class  Cstring;
	template <size_t> class String;

	using Const_byte_range_ptr = Span;
	using Number_of_bytes      = Num_bytes;  /* deprecated */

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
	 * Text-to-value conversion of a span
	 *
	 * Each function returns the number of characters consumed and stops at
	 * the end of the span or at a NUL, whichever comes first.
	 *
	 * Unsigned types read hexadecimal after a "0x" prefix (of a span longer
	 * than two characters), decimal otherwise, stop at the first non-digit,
	 * store what was parsed (0 when nothing) and wrap on overflow. Signed
	 * types accept a leading '+' or '-' and leave 'result' untouched when no
	 * digit follows. 'bool' accepts the lower-case prefixes yes/true/on and
	 * no/false/off and leaves 'result' untouched otherwise. A double takes an
	 * optional '-', digits, '.' and digits.
	 */
	size_t parse(Span const &, bool               &result);
	size_t parse(Span const &, unsigned char      &result);
	size_t parse(Span const &, unsigned short     &result);
	size_t parse(Span const &, unsigned int       &result);
	size_t parse(Span const &, unsigned long      &result);
	size_t parse(Span const &, unsigned long long &result);
	size_t parse(Span const &, int                &result);
	size_t parse(Span const &, long               &result);
	size_t parse(Span const &, double             &result);

	/**
	 * Let an object with a 'parse(Span const &)' method read the span
	 */
	static inline size_t parse(Span const &s, auto &obj) { return obj.parse(s); }

	/**
	 * Conversion of a NUL-terminated text, as 'parse' does it
	 *
	 * \deprecated  kept by Genode for the transition to 'parse'
	 */
	inline size_t ascii_to(char const *s, auto &out);
}


/**
 * Mutable byte range, passed as 'Byte_range_ptr const &'
 */
struct Genode::Byte_range_ptr : Noncopyable
{
	struct {
		char * const start;
		size_t const num_bytes;
	};

	Byte_range_ptr(char *start, size_t num_bytes) : start(start), num_bytes(num_bytes) { }

	/**
	 * Call 'fn(Byte_range_ptr const &)' with the range after the first 'n' bytes
	 *
	 * 'fn' is not called unless more than 'n' bytes are in the range.
	 */
	void with_skipped_bytes(size_t const n, auto const &fn)
	{
		if (num_bytes > n)
			fn(Byte_range_ptr(start + n, num_bytes - n));
	}

	/**
	 * Call 'fn(Output &)' to print into the range
	 *
	 * \return  the number of bytes printed, EXCEEDED if they did not fit
	 */
	Attempt<size_t, Buffer_error> as_output(auto const &fn) const;
};


/**
 * Constant byte range
 */
class Genode::Span : Noncopyable
{
	public:

		struct {
			char const * const start;
			size_t       const num_bytes;
		};

		Span(char const *start, size_t num_bytes) : start(start), num_bytes(num_bytes) { }

		bool contains(char const *ptr) const
		{
			return ptr >= start && size_t(ptr - start) < num_bytes;
		}

		bool contains(void const *ptr) const { return contains((char const *)ptr); }

		bool equals(Span const &other) const
		{
			return num_bytes == other.num_bytes
			    && (!num_bytes || !memcmp(start, other.start, num_bytes));
		}

		bool starts_with(Span const &prefix) const
		{
			return num_bytes >= prefix.num_bytes
			    && (!prefix.num_bytes || !memcmp(start, prefix.start, prefix.num_bytes));
		}

		bool ends_with(Span const &suffix) const
		{
			return num_bytes >= suffix.num_bytes
			    && (!suffix.num_bytes
			        || !memcmp(start + num_bytes - suffix.num_bytes,
			                   suffix.start, suffix.num_bytes));
		}

		/**
		 * Call 'fn(head, tail)' with the spans before and after the first 'match'
		 *
		 * Without a 'match', 'head' is the whole span and 'tail' is empty.
		 */
		void cut(char const match, auto const &fn) const
		{
			size_t n = 0;
			for (; n < num_bytes && start[n] != match; n++);

			if (n < num_bytes)
				fn(Span(start, n), Span(start + n + 1, num_bytes - n - 1));
			else
				fn(*this, Span(nullptr, 0));
		}

		/**
		 * Call 'fn(Span const &)' for each part between the separators
		 *
		 * A trailing separator is followed by one more, empty, part.
		 */
		void split(char const sep, auto const &fn) const
		{
			char const *s = start;
			size_t      n = num_bytes;

			while (n)
				Span(s, n).cut(sep, [&] (Span const &head, Span const &tail) {
					fn(head);
					s = tail.start;
					n = tail.num_bytes; });

			if (num_bytes && start[num_bytes - 1] == sep)
				fn(Span(nullptr, 0));
		}

		/**
		 * Call 'fn(Span const &)' with the span without leading and trailing spaces
		 */
		auto trimmed(auto const &fn) const -> decltype(fn(*this))
		{
			char const *s = start;
			size_t      n = num_bytes;
			for (; n && s[0] == ' '; s++, n--);
			for (; n && s[n - 1] == ' '; n--);
			return fn(Span(s, n));
		}
};


Genode::Attempt<Genode::size_t, Genode::Buffer_error>
Genode::Byte_range_ptr::as_output(auto const &fn) const
{
	struct Range_output : Output
	{
		char * const dst;
		size_t const capacity;
		size_t       used     { 0 };
		bool         exceeded { false };

		Range_output(char *dst, size_t capacity) : dst(dst), capacity(capacity) { }

		void out_char(char c) override
		{
			if (used + 1 > capacity) { exceeded = true; return; }
			dst[used++] = c;
		}

		void out_string(char const *str, size_t n) override
		{
			size_t len = 0;
			for (; len < n && str[len]; len++);
			n = len;
			if (used + n > capacity) { exceeded = true; return; }
			memcpy(dst + used, str, n);
			used += n;
		}
	} output { start, num_bytes };

	fn(static_cast<Output &>(output));

	if (output.exceeded)
		return Buffer_error::EXCEEDED;
	return output.used;
}


inline Genode::size_t Genode::ascii_to(char const *s, auto &out)
{
	return parse(Span(s, ~0UL), out);
}


/**
 * Byte count printed with a G, M or K suffix where it divides exactly
 */
struct Genode::Num_bytes
{
	size_t _n;

	operator size_t() const { return _n; }

	static void print(Output &output, auto const n)
	{
		enum : unsigned long long { K = 1024, M = K*1024, G = M*1024 };
		unsigned long long const v = n;

		if      (v == 0)     Genode::print(output, 0);
		else if (v % G == 0) { Genode::print(output, v/G); Genode::print(output, "G"); }
		else if (v % M == 0) { Genode::print(output, v/M); Genode::print(output, "M"); }
		else if (v % K == 0) { Genode::print(output, v/K); Genode::print(output, "K"); }
		else                 Genode::print(output, v);
	}

	void print(Output &output) const { print(output, _n); }

	/**
	 * Read a count with an optional K, M or G suffix
	 *
	 * \return  characters consumed, 'out' is untouched when 0
	 */
	static size_t parse(Span const &s, auto &out)
	{
		unsigned long value = 0;
		size_t n = Genode::parse(s, value);

		if (n && n < s.num_bytes)
			switch (s.start[n]) {
			case 'G': value *= 1024ul*1024*1024; n++; break;
			case 'M': value *= 1024ul*1024;      n++; break;
			case 'K': value *= 1024ul;           n++; break;
			default: break;
			}

		if (n) out = value;
		return n;
	}

	size_t parse(Span const &s) { return parse(s, _n); }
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
		template <typename T>
		String(T const &head, auto &&... tail)
		{
			Local_output output(_buf);
			Genode::print(output, head, tail...);
			_buf[output.num_chars] = 0;
			_len = output.num_chars + 1;
		}

		size_t length() const { return _len; }

		bool valid() const
		{
			return _len >= 1 && _len <= CAPACITY && _buf[_len - 1] == 0;
		}

		char const *string() const { return valid() ? _buf : ""; }

		/**
		 * Call 'fn(Span const &)' with the characters, the NUL not included
		 */
		auto with_span(auto const &fn) const -> decltype(fn(Span(nullptr, 0)))
		{
			return fn(Span(_buf, valid() ? _len - 1 : 0));
		}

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
