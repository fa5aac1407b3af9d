/*
 * \brief  Check of text that must be UTF-8
 */

/* local includes */
#include <certforge/utf8.h>


bool valid_utf8(char const *text)
{
	for (unsigned char const *p = reinterpret_cast<unsigned char const *>(text); *p; ) {
		unsigned const lead = *p++;
		if (lead < 0x80)
			continue;

		/* number of continuation bytes and the smallest code point of the form */
		unsigned length, code, minimum;
		if      ((lead & 0xe0) == 0xc0) { length = 1; code = lead & 0x1f; minimum = 0x80; }
		else if ((lead & 0xf0) == 0xe0) { length = 2; code = lead & 0x0f; minimum = 0x800; }
		else if ((lead & 0xf8) == 0xf0) { length = 3; code = lead & 0x07; minimum = 0x10000; }
		else return false;

		for (; length; length--, p++) {
			if ((*p & 0xc0) != 0x80)
				return false;
			code = code << 6 | (*p & 0x3f);
		}
		if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
			return false;
	}
	return true;
}
