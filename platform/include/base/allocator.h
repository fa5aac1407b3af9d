/*
 * \brief  Interface of memory allocators and the 'new'/'destroy' forms on them
 */

#ifndef _INCLUDE__BASE__ALLOCATOR_H_
#define _INCLUDE__BASE__ALLOCATOR_H_

/* Genode includes */
#include <base/ram_allocator.h>
#include <base/stdint.h>
#include <util/interface.h>

namespace Genode {

	class Alloc_result;
	struct Deallocator;
	struct Allocator;

	template <typename T> void destroy(Deallocator &, T *);
	template <typename T> void destroy(Deallocator *, T *);
}


/**
 * Outcome of 'try_alloc': the block or the reason there is none
 */
class Genode::Alloc_result
{
	private:

		void       *_ptr;
		Alloc_error _error;

	public:

		Alloc_result(void *ptr)          : _ptr(ptr),     _error() { }
		Alloc_result(Alloc_error error)  : _ptr(nullptr), _error(error) { }

		bool ok()     const { return _ptr != nullptr; }
		bool failed() const { return !ok(); }

		template <typename RET, typename OK_FN, typename ERR_FN>
		RET convert(OK_FN const &ok_fn, ERR_FN const &err_fn) const
		{
			return ok() ? ok_fn(_ptr) : err_fn(_error);
		}

		template <typename OK_FN, typename ERR_FN>
		void with_result(OK_FN const &ok_fn, ERR_FN const &err_fn) const
		{
			if (ok()) ok_fn(_ptr); else err_fn(_error);
		}
};


struct Genode::Deallocator : Interface
{
	virtual void free(void *addr, size_t size) = 0;

	/**
	 * True if 'free' must be given the size of the block
	 */
	virtual bool need_size_for_free() const = 0;
};


struct Genode::Allocator : Deallocator
{
	using Denied = Ram_allocator::Denied;

	virtual Alloc_result try_alloc(size_t size) = 0;

	/**
	 * Memory handed out so far
	 */
	virtual size_t consumed() const = 0;

	/**
	 * Bookkeeping cost of a block of 'size' bytes
	 */
	virtual size_t overhead(size_t size) const = 0;

	/**
	 * Allocate or throw 'Out_of_ram', 'Out_of_caps' or 'Denied'
	 */
	void *alloc(size_t size);
};


void *operator new (Genode::size_t, Genode::Allocator &);
void *operator new (Genode::size_t, Genode::Allocator *);

/* release the block when a constructor run by 'new (alloc)' throws */
void operator delete (void *, Genode::Allocator &);
void operator delete (void *, Genode::Allocator *);


template <typename T>
void Genode::destroy(Deallocator &dealloc, T *obj)
{
	if (!obj)
		return;

	obj->~T();
	dealloc.free((void *)obj, sizeof(T));
}


template <typename T>
void Genode::destroy(Deallocator *dealloc, T *obj) { destroy(*dealloc, obj); }

#endif /* _INCLUDE__BASE__ALLOCATOR_H_ */
