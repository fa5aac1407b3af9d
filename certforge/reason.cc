/*
 * \brief  Why a system or OpenSSL call failed, as text for error messages
 */

/* OpenSSL includes */
#include <openssl/err.h>

/* libc includes */
#include <string.h>

/* local includes */
#include <certforge/reason.h>


Reason system_reason(int error_number) { return Reason(Genode::Cstring(strerror(error_number))); }


Reason openssl_reason()
{
	char const *data = nullptr;
	int         flags = 0;
	unsigned long const error = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
	ERR_clear_error();

	if (!error)
		return Reason("unknown reason");

	char const * const reason = ERR_reason_error_string(error);
	char const * const text   = reason ? reason : "unknown reason";

	/* e.g. what a decoder expected */
	if ((flags & ERR_TXT_STRING) && data && *data)
		return Reason(Genode::Cstring(text), " (", Genode::Cstring(data), ")");

	return Reason(Genode::Cstring(text));
}
