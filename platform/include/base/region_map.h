/*
 * \brief  Address space of the component
 */

#ifndef _INCLUDE__BASE__REGION_MAP_H_
#define _INCLUDE__BASE__REGION_MAP_H_

/* Genode includes */
#include <base/exception.h>
#include <util/noncopyable.h>

namespace Genode { class Region_map; }


/**
 * On the host every dataspace is mapped already, so this is only the token
 * a 'Heap' is built on
 */
class Genode::Region_map : Noncopyable
{
	public:

		/**
		 * Access to a dataspace that is not there, such as an invalid ROM
		 */
		struct Invalid_dataspace : Exception { };
};

#endif /* _INCLUDE__BASE__REGION_MAP_H_ */
