/*
 * \brief  Text form of the basic types
 */

/* Genode includes */
#include <base/output.h>
#include <util/string.h>

using namespace Genode;


void Output::out_string(char const *str, size_t n)
{
	for (size_t i = 0; str && i < n && str[i]; i++)
		out_char(str[i]);
}


static void out_unsigned(Output &output, unsigned long long value, unsigned base,
                         unsigned min_digits)
{
	char digits[64];
	unsigned n = 0;
	do {
		digits[n++] = "0123456789abcdef"[value % base];
		value /= base;
	} while (value);

	for (; n < min_digits && n < sizeof(digits); digits[n++] = '0');

	while (n)
		output.out_char(digits[--n]);
}


static void out_signed(Output &output, long long value)
{
	/* negate in unsigned arithmetic so the smallest value stays defined */
	unsigned long long magnitude = (unsigned long long)value;
	if (value < 0) {
		output.out_char('-');
		magnitude = 0ull - magnitude;
	}
	out_unsigned(output, magnitude, 10, 0);
}


void Genode::print(Output &output, char const *str) { output.out_string(str); }

void Genode::print(Output &output, void const *ptr) { print(output, Hex((addr_t)ptr)); }

void Genode::print(Output &o, char v)               { out_signed(o, v); }
void Genode::print(Output &o, signed char v)        { out_signed(o, v); }
void Genode::print(Output &o, unsigned char v)      { out_unsigned(o, v, 10, 0); }
void Genode::print(Output &o, short v)              { out_signed(o, v); }
void Genode::print(Output &o, unsigned short v)     { out_unsigned(o, v, 10, 0); }
void Genode::print(Output &o, int v)                { out_signed(o, v); }
void Genode::print(Output &o, unsigned int v)       { out_unsigned(o, v, 10, 0); }
void Genode::print(Output &o, long v)               { out_signed(o, v); }
void Genode::print(Output &o, unsigned long v)      { out_unsigned(o, v, 10, 0); }
void Genode::print(Output &o, long long v)          { out_signed(o, v); }
void Genode::print(Output &o, unsigned long long v) { out_unsigned(o, v, 10, 0); }

void Genode::print(Output &output, bool value) { output.out_char(value ? '1' : '0'); }

void Genode::print(Output &output, float value) { print(output, (double)value); }


/*
 * Exact decimal digits of an integral 'value' of 2^64 or more
 *
 * Such a value is its 53-bit mantissa shifted left by at least 11 bits.
 * The shift runs on base-10^9 limbs, which hold the 309 digits of the
 * largest double, so no digit comes from a rounded division.
 */
static void out_large_integer(Output &output, double value)
{
	uint64_t bits = 0;
	memcpy(&bits, &value, sizeof(bits));

	uint64_t const mantissa = (bits & ((1ull << 52) - 1)) | (1ull << 52);
	unsigned       shift    = unsigned((bits >> 52) & 0x7ff) - 1075;

	enum : uint64_t { LIMB = 1000000000 };
	uint32_t limbs[36] { };
	unsigned n = 0;
	for (uint64_t m = mantissa; m; m /= LIMB)
		limbs[n++] = uint32_t(m % LIMB);

	while (shift) {
		unsigned const step  = shift < 28 ? shift : 28;  /* a limb stays below 2^58 */
		uint64_t       carry = 0;
		for (unsigned i = 0; i < n; i++) {
			uint64_t const v = (uint64_t(limbs[i]) << step) + carry;
			limbs[i] = uint32_t(v % LIMB);
			carry    = v / LIMB;
		}
		for (; carry; carry /= LIMB)
			limbs[n++] = uint32_t(carry % LIMB);
		shift -= step;
	}

	out_unsigned(output, limbs[n - 1], 10, 0);
	while (--n)
		out_unsigned(output, limbs[n - 1], 10, 9);
}


/*
 * Integer part, then up to six fractional digits, truncated. The digits end
 * with the first one produced from a zero remainder, so 1.5 prints as "1.50".
 */
void Genode::print(Output &output, double value)
{
	if (value != value) { output.out_string("nan"); return; }

	if (value < 0) {
		output.out_char('-');
		value = -value;
	}

	if (value > 1.7976931348623157e308) { output.out_string("inf"); return; }

	/* from 2^64 on, a double has no fraction */
	if (value >= 18446744073709551616.0) {
		out_large_integer(output, value);
		output.out_string(".0");
		return;
	}

	unsigned long long const integer = (unsigned long long)value;
	out_unsigned(output, integer, 10, 0);
	output.out_char('.');

	double remainder = value - (double)integer;
	for (unsigned i = 0; i < 6; i++) {
		bool const last = (remainder == 0);
		remainder *= 10;
		int const d = (int)remainder;
		output.out_char((char)('0' + d));
		remainder -= d;
		if (last)
			break;
	}
}


void Hex::print(Output &output) const
{
	if (_prefix == PREFIX)
		output.out_string("0x");

	out_unsigned(output, _value, 16, _pad == PAD ? _digits : 0);
}
