/*
 * \brief  Common base of abstract interfaces
 */

#ifndef _INCLUDE__UTIL__INTERFACE_H_
#define _INCLUDE__UTIL__INTERFACE_H_

namespace Genode { struct Interface; }


/**
 * Gives every abstract interface a virtual destructor
 */
struct Genode::Interface { virtual ~Interface() { } };

#endif /* _INCLUDE__UTIL__INTERFACE_H_ */
