/*
 * \brief  Heap with an optional quota limit
 */

#ifndef _INCLUDE__BASE__HEAP_H_
#define _INCLUDE__BASE__HEAP_H_

/* Genode includes */
#include <base/allocator.h>
#include <base/region_map.h>

namespace Genode { class Heap; }


/**
 * Heap on the process memory
 *
 * 'consumed' counts each block under 64 KiB at its requested size and a
 * larger one at its page-rounded size, as a block of its own dataspace.
 * Blocks still allocated are released when the heap is destroyed.
 */
class Genode::Heap : public Allocator, Noncopyable
{
	public:

		enum : size_t { UNLIMITED = ~(size_t)0 };

	private:

		struct Block;   /* header in front of each block */

		Block *_blocks      = nullptr;
		size_t _quota_limit = UNLIMITED;
		size_t _consumed    = 0;

	public:

		Heap(Ram_allocator &, Region_map &) { }

		Heap(Ram_allocator *, Region_map *, size_t quota_limit = UNLIMITED,
		     void *static_addr = nullptr, size_t static_size = 0);

		~Heap();

		/**
		 * Set the limit, -1 if the heap already uses more
		 */
		int quota_limit(size_t new_quota_limit);

		Alloc_result try_alloc(size_t size) override;
		void         free(void *addr, size_t size) override;
		size_t       consumed() const override { return _consumed; }
		size_t       overhead(size_t) const override { return 0; }
		bool         need_size_for_free() const override { return false; }
};

#endif /* _INCLUDE__BASE__HEAP_H_ */
