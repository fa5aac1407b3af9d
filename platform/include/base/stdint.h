/*
 * \brief  Fixed-width integer types of the Genode API
 */

#ifndef _INCLUDE__BASE__STDINT_H_
#define _INCLUDE__BASE__STDINT_H_

namespace Genode {

	/* Spelled 'signed' because the sign of plain 'char' depends on the platform. */
	typedef signed char        int8_t;
	typedef unsigned char      uint8_t;
	typedef signed short       int16_t;
	typedef unsigned short     uint16_t;
	typedef signed int         int32_t;
	typedef unsigned int       uint32_t;
	typedef signed long long   int64_t;
	typedef unsigned long long uint64_t;

	/* Distinct from 'uint64_t' even at equal width, so overload sets such as 'ascii_to' need both
	   types. */
	typedef unsigned long size_t;
	typedef unsigned long addr_t;
	typedef long          off_t;
}

#endif /* _INCLUDE__BASE__STDINT_H_ */
