/*
 * \brief  RAM of the component and the errors of allocating from it
 */

#ifndef _INCLUDE__BASE__RAM_ALLOCATOR_H_
#define _INCLUDE__BASE__RAM_ALLOCATOR_H_

/* Genode includes */
#include <base/error.h>
#include <base/exception.h>
#include <util/noncopyable.h>

namespace Genode {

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
		using Denied = Genode::Denied;
};

#endif /* _INCLUDE__BASE__RAM_ALLOCATOR_H_ */
