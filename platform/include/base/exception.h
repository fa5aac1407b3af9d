/*
 * \brief  Common base of the exceptions components catch at their boundaries
 */

#ifndef _INCLUDE__BASE__EXCEPTION_H_
#define _INCLUDE__BASE__EXCEPTION_H_

namespace Genode { class Exception { }; }

#endif /* _INCLUDE__BASE__EXCEPTION_H_ */
