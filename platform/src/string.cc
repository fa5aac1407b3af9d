/*
 * \brief  C-string helpers and text-to-value conversion
 */

/* Genode includes */
#include <util/string.h>

using namespace Genode;


// C-string helpers that accept a null source, and parsers that turn the start of a character span
// into a value. The parsers return the number of characters they consumed, which leaves it to the
// caller to check whether the whole text was used. They read through a Reader that yields NUL
// behind the span, so their loops stop there without bounds checks of their own. The integer
// overloads share one template for unsigned types and one for signed types.
int Genode::strcmp(char const *s1, char const *s2, size_t len)
{
	if (!s1) s1 = "";
	if (!s2) s2 = "";

	for (; len && *s1 && *s1 == *s2; s1++, s2++, len--);

	return len ? *s1 - *s2 : 0;
}


// Stores at most dst_len - 1 characters and a terminating NUL, so "hello" becomes "hel" for a
// dst_len of 4. A null source gives an empty string.
void Genode::copy_cstring(char *dst, char const *src, size_t dst_len)
{
	if (!dst_len)
		return;

	size_t i = 0;
	for (; src && i + 1 < dst_len && src[i]; i++)
		dst[i] = src[i];

	dst[i] = 0;
}


namespace {

	/* character 'i' of the span, NUL past its end */
	struct Reader
	{
		Span const &s;

		char operator [] (size_t i) const { return i < s.num_bytes ? s.start[i] : 0; }
	};

	template <typename T>
	size_t parse_unsigned(Span const &s, T &result)
	{
		Reader const r { s };
		size_t   i    = 0;
		unsigned base = 10;

		// The prefix counts only if something follows it: a bare "0x" parses as decimal 0 with one
		// character consumed.
		if (s.num_bytes > 2 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X')) {
			base = 16;
			i    = 2;
		}

		T value = 0;
		// Too large a number wraps at the width of T: "300" read into an unsigned char gives 300 -
		// 256 = 44, with all three characters consumed.
		for (int d; (d = digit(r[i], base == 16)) >= 0; i++)
			value = (T)(value*base + (T)d);

		result = value;
		return i;
	}

	template <typename T>
	size_t parse_signed(Span const &s, T &result)
	{
		Reader const r { s };
		size_t const sign_len = (r[0] == '-' || r[0] == '+') ? 1 : 0;
		bool   const negative = (r[0] == '-');

		unsigned long long magnitude = 0;
		size_t const digits = parse_unsigned(Span(s.start + sign_len, s.num_bytes - sign_len),
		                                     magnitude);
		// A sign without digits is no number and leaves the result untouched. For "-12", two
		// digits and the sign make 3 consumed characters.
		if (!digits)
			return 0;

		/* wrap like the unsigned types do instead of overflowing */
		result = (T)(negative ? 0ull - magnitude : magnitude);
		return sign_len + digits;
	}
}


size_t Genode::parse(Span const &s, bool &result)
{
	struct { char const *word; bool value; } const words[] = {
		{ "yes",  true  }, { "no",    false }, { "true", true  },
		{ "false", false }, { "on",  true  }, { "off",  false } };

	Reader const r { s };
	for (auto const &w : words) {
		size_t const len = strlen(w.word);
		size_t i = 0;
		// The word only has to be a prefix of the span, so "yesterday" yields true with a length
		// of 3.
		for (; i < len && r[i] == w.word[i]; i++);
		if (i == len) {
			result = w.value;
			return len;
		}
	}
	return 0;
}


size_t Genode::parse(Span const &s, unsigned char      &r) { return parse_unsigned(s, r); }
size_t Genode::parse(Span const &s, unsigned short     &r) { return parse_unsigned(s, r); }
size_t Genode::parse(Span const &s, unsigned int       &r) { return parse_unsigned(s, r); }
size_t Genode::parse(Span const &s, unsigned long      &r) { return parse_unsigned(s, r); }
size_t Genode::parse(Span const &s, unsigned long long &r) { return parse_unsigned(s, r); }
size_t Genode::parse(Span const &s, int                &r) { return parse_signed(s, r); }
size_t Genode::parse(Span const &s, long               &r) { return parse_signed(s, r); }


size_t Genode::parse(Span const &s, double &result)
{
	/* as Genode's, this writes 'result' even when no digit follows */
	if (!s.num_bytes)
		return 0;

	Reader const r { s };
	size_t i = 0;
	bool const negative = (r[0] == '-');
	if (negative)
		i++;

	double value = 0;
	for (; is_digit(r[i]); i++)
		value = value*10 + digit(r[i]);

	if (r[i] == '.') {
		i++;
		// The scale shrinks with each decimal: "1.25" is summed up as 1 + 2*0.1 + 5*0.01.
		double scale = 1;
		for (; is_digit(r[i]); i++) {
			scale /= 10;
			value += digit(r[i])*scale;
		}
	}

	result = negative ? -value : value;
	return i;
}
