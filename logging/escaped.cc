/*
 * \brief  Outside text in a log line, its control characters escaped
 */

/* local includes */
#include <logging/escaped.h>

using namespace Genode;


/* length of the valid UTF-8 sequence at 'text' that is no control character, or 0 */
static size_t printable_sequence(unsigned char const *text, size_t length)
{
	unsigned char const first = text[0];

	if (first >= 0x20 && first < 0x7f)
		return 1;

	size_t const size = (first & 0xe0) == 0xc0 ? 2
	                  : (first & 0xf0) == 0xe0 ? 3
	                  : (first & 0xf8) == 0xf0 ? 4 : 0;
	if (size == 0 || size > length)
		return 0;

	unsigned long code = first & (0x7f >> size);
	for (size_t i = 1; i < size; i++) {
		if ((text[i] & 0xc0) != 0x80)
			return 0;
		code = (code << 6) | (text[i] & 0x3f);
	}

	/* overlong forms, UTF-16 surrogates, beyond Unicode, and the C1 controls */
	unsigned long const least[] = { 0, 0, 0x80, 0x800, 0x10000 };
	bool const valid = code >= least[size] && code <= 0x10ffff
	                && !(code >= 0xd800 && code <= 0xdfff) && !(code >= 0x80 && code <= 0x9f);
	return valid ? size : 0;
}


void Logging::Escaped::print(Output &out) const
{
	auto const *text = reinterpret_cast<unsigned char const *>(_text);

	size_t length = 0;
	while (length < _length && text[length])
		length++;

	for (size_t i = 0; i < length; ) {

		if (size_t const size = printable_sequence(text + i, length - i)) {
			if (text[i] == '\\')
				out.out_string("\\\\", 2);
			else
				out.out_string(_text + i, size);
			i += size;
			continue;
		}

		unsigned char const c = text[i++];
		if      (c == '\n') out.out_string("\\n", 2);
		else if (c == '\r') out.out_string("\\r", 2);
		else if (c == '\t') out.out_string("\\t", 2);
		else {
			char const digits[] = "0123456789abcdef";
			char const escape[] = { '\\', 'x', digits[c >> 4], digits[c & 0xf] };
			out.out_string(escape, sizeof(escape));
		}
	}
}
