/*
 * \brief  Rules for the device identity
 */

#ifndef _CERTFORGE__IDENTITY_H_
#define _CERTFORGE__IDENTITY_H_

/* Genode includes */
#include <util/string.h>

/* a common name holds at most this many characters (X.520's ub-common-name) */
enum { IDENTITY_MAX_CHARACTERS = 64 };

/*
 * Room for the longest identity in UTF-8 and one byte more, so that a value
 * that was cut to fit is always too long to pass
 */
using Identity = Genode::String<4*IDENTITY_MAX_CHARACTERS + 2>;

/**
 * Check that 'identity' can be a certificate's common name and the device's
 * name: not empty, UTF-8, at most 64 characters, no control characters,
 * nothing that its report cannot hold
 *
 * \throw Identity_exception  the reason is logged
 */
void check_identity(Identity const &identity);

#endif /* _CERTFORGE__IDENTITY_H_ */
