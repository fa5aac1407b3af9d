/*
 * \brief  Rules for the device identity
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <certforge/exception.h>
#include <certforge/identity.h>
#include <certforge/utf8.h>
#include <text/outside_text.h>


/* C0, DEL and C1: characters that no name holds and a log line must not carry */
static bool control_character(unsigned code)
{
	return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}


[[noreturn]] static void refuse(char const *reason)
{
	Genode::error("Identity ", reason);
	throw Identity_exception();
}


void check_identity(Identity const &identity)
{
	if (identity == "")
		refuse("is empty");

	/* cut to fit the buffer, maybe in the middle of a character */
	if (identity.length() == Identity::capacity())
		refuse("is longer than 64 characters");

	/* a common name is UTF-8, and other bytes would not survive */
	if (!valid_utf8(identity.string()))
		refuse("is not valid UTF-8");

	unsigned characters = 0;
	for (unsigned char const *p = reinterpret_cast<unsigned char const *>(identity.string());
	     *p; characters++) {

		/* the code point of a well-formed sequence */
		unsigned const lead   = *p++;
		unsigned       length = lead < 0x80 ? 0 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
		unsigned       code   = lead & (length ? 0x7f >> (length + 1) : 0x7f);
		for (; length; length--)
			code = code << 6 | (*p++ & 0x3f);

		if (control_character(code))
			refuse("contains a control character");
	}
	if (characters > IDENTITY_MAX_CHARACTERS)
		refuse("is longer than 64 characters");

	/* the identity is reported and read back on the device */
	if (!Outside_text::value_fits("identity", identity))
		refuse("cannot be reported");
}
