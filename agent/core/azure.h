/*
 * \brief  Check of Azure SDK results and strings handed to the SDK
 */

#ifndef _AGENT__CORE__AZURE_H_
#define _AGENT__CORE__AZURE_H_

/* Genode includes */
#include <base/exception.h>
#include <util/string.h>

/* Azure SDK includes */
#include <azure/az_core.h>

namespace Azure {

	/**
	 * Failure of an Azure SDK call, logged by 'check'
	 */
	struct Exception : Genode::Exception { };

	/**
	 * Log and throw 'Azure::Exception' if 'result' reports a failure
	 *
	 * \param what  the failed operation, e.g., "get register topic"
	 */
	void check(az_result result, char const *what);

	/**
	 * View of the characters of 'string' without its terminator
	 *
	 * The span refers to the string's storage, so the string must outlive
	 * every use of the span. An invalid string gives an empty span.
	 */
	template <Genode::size_t N>
	az_span span(Genode::String<N> const &string)
	{
		if (!string.valid())
			return AZ_SPAN_EMPTY;

		/* the SDK takes a non-const pointer but only reads through it */
		return az_span_create_from_str(const_cast<char *>(string.string()));
	}
}

#endif /* _AGENT__CORE__AZURE_H_ */
