/*
 * \brief  Failure of a JSON operation
 *
 * The operation that fails logs an error line first, so the exception
 * carries no message of its own.
 */

#ifndef _JSON__EXCEPTION_H_
#define _JSON__EXCEPTION_H_

/* Genode includes */
#include <base/exception.h>

namespace JSON { struct Exception : Genode::Exception { }; }

#endif /* _JSON__EXCEPTION_H_ */
