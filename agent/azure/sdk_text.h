/*
 * \brief  Text produced by one of the Azure SDK's buffer writers
 */

#ifndef _AGENT__AZURE__SDK_TEXT_H_
#define _AGENT__AZURE__SDK_TEXT_H_

/* Genode includes */
#include <util/string.h>

/* local includes */
#include <agent/core/azure.h>

namespace Azure {

	/* client IDs, user names and topics all fit the SDK buffers of 257 bytes */
	using Text = Genode::String<257>;

	/**
	 * Run an SDK buffer writer 'fn(char *buffer, size_t size)' and return its output
	 *
	 * A failing writer is reported through 'Azure::check' with 'what'.
	 */
	template <typename FN>
	Text sdk_text(char const *what, FN const &fn)
	{
		char buffer[Text::capacity()] { };
		Azure::check(fn(buffer, sizeof(buffer)), what);
		return Text(Genode::Cstring(buffer, sizeof(buffer) - 1));
	}
}

#endif /* _AGENT__AZURE__SDK_TEXT_H_ */
