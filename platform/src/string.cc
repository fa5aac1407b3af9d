/*
 * \brief  C-string helpers and text-to-value conversion
 */

/* Genode includes */
#include <util/string.h>

using namespace Genode;


// Compares and copies bounded C strings and converts the start of a text to a value. Each
// ascii_to() returns how many characters it consumed and ignores what follows, so a caller that
// wants the whole text to match must check the count. The integer overloads share two templates,
// float builds on double, and byte counts build on the unsigned conversion.
int Genode::strcmp(char const *s1, char const *s2, size_t len)
{
	if (!s1) s1 = "";
	if (!s2) s2 = "";

	for (; len && *s1 && *s1 == *s2; s1++, s2++, len--);

	// A len of 0 means that all characters within the limit agreed, the current ones lie beyond it
	// and must not count.
	return len ? *s1 - *s2 : 0;
}


void Genode::copy_cstring(char *dst, char const *src, size_t dst_len)
{
	if (!dst_len)
		return;

	size_t i = 0;
	// Leaves room for the terminator: "hello" with a dst_len of 4 becomes "hel". A null src yields
	// an empty string.
	for (; src && i + 1 < dst_len && src[i]; i++)
		dst[i] = src[i];

	dst[i] = 0;
}


template <typename T>
static size_t ascii_to_unsigned(char const *s, T &result)
{
	size_t   i    = 0;
	unsigned base = 10;

	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		i    = 2;
	}

	T value = 0;
	// Stops at the first character that is no digit of the base. Too large a number wraps at the
	// width of T, "300" as unsigned char gives 44.
	for (int d; (d = digit(s[i], base == 16)) >= 0; i++)
		value = (T)(value*base + (T)d);

	result = value;
	return i;
}


template <typename T>
static size_t ascii_to_signed(char const *s, T &result)
{
	size_t const sign_len = (s[0] == '-' || s[0] == '+') ? 1 : 0;
	bool   const negative = (s[0] == '-');

	unsigned long long magnitude = 0;
	size_t const digits = ascii_to_unsigned(s + sign_len, magnitude);
	// A sign without digits is no number, the result stays untouched.
	if (!digits)
		return 0;

	/* wrap like the unsigned types do instead of overflowing */
	result = (T)(negative ? 0ull - magnitude : magnitude);
	return sign_len + digits;
}


size_t Genode::ascii_to(char const *s, bool &result)
{
	struct { char const *word; bool value; } const words[] = {
		{ "yes",  true  }, { "true",  true  }, { "on",  true  },
		{ "no",   false }, { "false", false }, { "off", false } };

	for (auto const &w : words) {
		size_t const len = strlen(w.word);
		// Compares just the length of the word, so "on;" gives true with 2 characters consumed.
		if (strcmp(s, w.word, len) == 0) {
			result = w.value;
			return len;
		}
	}
	return 0;
}


size_t Genode::ascii_to(char const *s, unsigned char      &r) { return ascii_to_unsigned(s, r); }
size_t Genode::ascii_to(char const *s, unsigned short     &r) { return ascii_to_unsigned(s, r); }
size_t Genode::ascii_to(char const *s, unsigned int       &r) { return ascii_to_unsigned(s, r); }
size_t Genode::ascii_to(char const *s, unsigned long      &r) { return ascii_to_unsigned(s, r); }
size_t Genode::ascii_to(char const *s, unsigned long long &r) { return ascii_to_unsigned(s, r); }
size_t Genode::ascii_to(char const *s, int                &r) { return ascii_to_signed(s, r); }
size_t Genode::ascii_to(char const *s, long               &r) { return ascii_to_signed(s, r); }
size_t Genode::ascii_to(char const *s, long long          &r) { return ascii_to_signed(s, r); }


size_t Genode::ascii_to(char const *s, double &result)
{
	size_t const sign_len = (s[0] == '-' || s[0] == '+') ? 1 : 0;
	size_t i = sign_len;

	double value = 0;
	for (; is_digit(s[i]); i++)
		value = value*10 + digit(s[i]);

	size_t const int_digits = i - sign_len;

	size_t frac_digits = 0;
	// The dot belongs to the number only if a digit follows: "3." consumes 1 character, ".5"
	// consumes 2 and gives 0.5.
	if (s[i] == '.' && is_digit(s[i + 1])) {
		double scale = 1;
		for (i++; is_digit(s[i]); i++, frac_digits++) {
			scale /= 10;
			value += digit(s[i])*scale;
		}
	}

	if (!int_digits && !frac_digits)
		return 0;

	result = (s[0] == '-') ? -value : value;
	return i;
}


size_t Genode::ascii_to(char const *s, float &result)
{
	double value = 0;
	size_t const n = ascii_to(s, value);
	if (n)
		result = (float)value;
	return n;
}


size_t Genode::ascii_to(char const *s, Number_of_bytes &result)
{
	unsigned long value = 0;
	size_t n = ascii_to_unsigned(s, value);
	if (!n)
		return 0;

	// Each case falls through to the smaller units: "2M" is multiplied twice to 2097152, and the
	// suffix adds one to the consumed characters.
	switch (s[n]) {
	case 'G': value *= 1024;  [[fallthrough]];
	case 'M': value *= 1024;  [[fallthrough]];
	case 'K': value *= 1024;  n++; break;
	default: break;
	}

	result = value;
	return n;
}
