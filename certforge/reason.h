/*
 * \brief  Why a system or OpenSSL call failed, as text for error messages
 */

#ifndef _CERTFORGE__REASON_H_
#define _CERTFORGE__REASON_H_

/* Genode includes */
#include <base/log.h>
#include <util/string.h>

using Reason = Genode::String<256>;

/**
 * The system's reason for 'error_number', as strerror gives it
 */
Reason system_reason(int error_number);

/**
 * OpenSSL's reason for the failure of the latest call
 *
 * The first queued error is the cause, the later ones say where it passed.
 * The queue is emptied, so the next failure does not show this one's.
 */
Reason openssl_reason();

/**
 * Log 'args' followed by OpenSSL's reason as an error, then throw 'EXCEPTION'
 */
template <typename EXCEPTION, typename... ARGS>
[[noreturn]] void throw_openssl_failure(ARGS &&... args)
{
	Genode::error(args..., ": ", openssl_reason());
	throw EXCEPTION();
}

#endif /* _CERTFORGE__REASON_H_ */
