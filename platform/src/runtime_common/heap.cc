/*
 * \brief  Heap on the process memory
 */

/* Genode includes */
#include <base/heap.h>
#include <base/log.h>

/* standard library */
#include <cstdlib>

using namespace Genode;


/* aligned like malloc, so the block behind the header is too */
struct alignas(16) Heap::Block
{
	Block *prev;
	Block *next;
	size_t charged;  /* as counted in 'consumed' */
};


static size_t charged_size(size_t size)
{
	enum : size_t { OWN_DATASPACE = 64*1024, PAGE_SIZE = 4096 };

	return size < OWN_DATASPACE ? size : (size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}


Heap::Heap(Ram_allocator *, Region_map *, size_t quota_limit, void *, size_t)
:
	_quota_limit(quota_limit)
{ }


Heap::~Heap()
{
	while (_blocks) {
		Block *next = _blocks->next;
		std::free(_blocks);
		_blocks = next;
	}
}


int Heap::quota_limit(size_t new_quota_limit)
{
	if (new_quota_limit < _consumed)
		return -1;

	_quota_limit = new_quota_limit;
	return 0;
}


Alloc_result Heap::try_alloc(size_t size)
{
	if (size == 0)
		error("heap: zero-size allocation");

	/* a size near the address-space end would wrap the sums below */
	if (size > ~(size_t)0 / 2)
		return Alloc_error::OUT_OF_RAM;

	size_t const charged = charged_size(size);
	if (charged > _quota_limit - _consumed)
		return Alloc_error::DENIED;

	Block *block = static_cast<Block *>(std::malloc(sizeof(Block) + size));
	if (!block)
		return Alloc_error::OUT_OF_RAM;

	*block = Block { .prev = nullptr, .next = _blocks, .charged = charged };
	if (_blocks)
		_blocks->prev = block;
	_blocks = block;

	_consumed += charged;
	return static_cast<void *>(block + 1);
}


void Heap::free(void *addr, size_t)
{
	if (!addr)
		return;

	Block *block = static_cast<Block *>(addr) - 1;

	if (block->prev) block->prev->next = block->next;
	else             _blocks           = block->next;
	if (block->next) block->next->prev = block->prev;

	_consumed -= block->charged;
	std::free(block);
}


void *Allocator::alloc(size_t size)
{
	return try_alloc(size).convert<void *>(
		[&] (void *ptr) { return ptr; },
		[&] (Alloc_error error) -> void * {
			switch (error) {
			case Alloc_error::OUT_OF_RAM:  throw Out_of_ram();
			case Alloc_error::OUT_OF_CAPS: throw Out_of_caps();
			case Alloc_error::DENIED:      break;
			}
			throw Denied();
		});
}


void *operator new (size_t size, Allocator &a) { return a.alloc(size); }
void *operator new (size_t size, Allocator *a) { return a->alloc(size); }

/* called only when a constructor run by 'new (alloc)' throws, the size is unknown here */
void operator delete (void *ptr, Allocator &a) { a.free(ptr, 0); }
void operator delete (void *ptr, Allocator *a) { a->free(ptr, 0); }
