/*
 * \brief  RAM of the component and the errors of allocating from it
 */

#ifndef _INCLUDE__BASE__RAM_ALLOCATOR_H_
#define _INCLUDE__BASE__RAM_ALLOCATOR_H_

/* Genode includes */
#include <base/exception.h>
#include <util/noncopyable.h>

namespace Genode {

	enum class Alloc_error { OUT_OF_RAM, OUT_OF_CAPS, DENIED };

	struct Out_of_ram : Exception { };
	struct Out_of_caps : Exception { };

	class Ram_allocator;
}


/**
 * On the host the component's RAM is the process memory, so this is only the
 * token a 'Heap' is built on
 */
class Genode::Ram_allocator : Noncopyable
{
	public:

		/**
		 * An allocation that a quota limit does not allow
		 */
		struct Denied : Exception { };
};

#endif /* _INCLUDE__BASE__RAM_ALLOCATOR_H_ */
