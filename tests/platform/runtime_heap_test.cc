/*
 * \brief  Heap accounting and its quota limit
 */

/* Genode includes */
#include <base/heap.h>
#include <host_test/env.h>

/* standard library */
#include <cstring>
#include <vector>

/* GoogleTest */
#include <gtest/gtest.h>

namespace {

	// Counts living objects, so the tests can tell that a denied allocation ran no constructor.
	// One record takes 100 bytes.
	struct Record
	{
		char path[100];
		static inline unsigned alive = 0;

		Record()  { alive++; }
		~Record() { alive--; }
	};

	struct Failing { Failing() { throw Genode::Exception(); } };
}


TEST(Heap, consumed_counts_requested_sizes_and_own_dataspaces_by_page)
{
	// Sizes above 64 KiB are rounded up to 4096-byte pages: 65537 bytes take 17 pages, which is 68
	// KiB, and 1 MiB + 5 takes 257 pages, which is 1028 KiB. Smaller ones count exactly as
	// requested.
	struct Case { size_t size; size_t consumed; };

	std::vector<Case> const cases {
		{ 1, 1 }, { 100, 100 }, { 4097, 4097 }, { 64*1024 - 1, 64*1024 - 1 },
		{ 64*1024, 64*1024 }, { 64*1024 + 1, 68*1024 }, { 1024*1024 + 5, 1028*1024 },
	};

	Host_test::Env env;
	Genode::Heap heap(env.ram(), env.rm());

	for (Case const &c : cases) {
		void *block = heap.alloc(c.size);
		// Touches every byte, so a block shorter than requested can show up as a memory error.
		std::memset(block, 0xaa, c.size);
		EXPECT_EQ(heap.consumed(), c.consumed) << c.size;
		heap.free(block, c.size);
		EXPECT_EQ(heap.consumed(), 0u) << c.size;
	}
}


TEST(Heap, quota_limit_denies_what_would_exceed_it)
{
	Host_test::Env env;
	Genode::Heap heap(&env.ram(), &env.rm(), 3*sizeof(Record));

	std::vector<Record *> records;
	for (unsigned i = 0; i < 3; i++)
		records.push_back(new (heap) Record());
	EXPECT_EQ(heap.consumed(), 3*sizeof(Record));

	// All 300 bytes are in use, so a fourth record would need 400, and even a single byte would
	// make 301.
	EXPECT_THROW(new (heap) Record(), Genode::Allocator::Denied);
	EXPECT_THROW(heap.alloc(1), Genode::Allocator::Denied);
	EXPECT_TRUE(heap.try_alloc(1).convert<bool>(
		[] (void *) { return false; },
		[] (Genode::Alloc_error e) { return e == Genode::Alloc_error::DENIED; }));
	EXPECT_EQ(Record::alive, 3u);

	/* what is freed can be allocated again */
	Genode::destroy(heap, records.back());
	records.pop_back();
	EXPECT_EQ(Record::alive, 2u);
	records.push_back(new (heap) Record());

	// With 300 bytes in use, a limit of 100 is refused, while 400 leaves room for exactly one more
	// record.
	EXPECT_EQ(heap.quota_limit(sizeof(Record)), -1) << "below the current use";
	EXPECT_EQ(heap.quota_limit(4*sizeof(Record)), 0);
	records.push_back(new (heap) Record());
	EXPECT_EQ(heap.consumed(), 4*sizeof(Record));

	/* a constructor that throws gives its block back */
	heap.quota_limit(Genode::Heap::UNLIMITED);
	// The limit had to be lifted first: with 400 of 400 bytes used, the allocation would be denied
	// before the constructor could throw.
	EXPECT_THROW(new (heap) Failing(), Genode::Exception);
	EXPECT_EQ(heap.consumed(), 4*sizeof(Record));
}


TEST(Heap, sizes_near_the_address_space_end_are_refused)
{
	Host_test::Env env;
	Genode::Heap heap(env.ram(), env.rm());

	/* sizes whose header or page rounding would wrap around */
	for (size_t const size : { ~(size_t)0, ~(size_t)0 - 8, ~(size_t)0 - 4000 }) {
		// Adding 4095 to the last of these sizes for page rounding would wrap to 94. The heap has
		// no limit here, so the error is OUT_OF_RAM and not DENIED.
		EXPECT_TRUE(heap.try_alloc(size).convert<bool>(
			[] (void *) { return false; },
			[] (Genode::Alloc_error e) { return e == Genode::Alloc_error::OUT_OF_RAM; }))
			<< size;
		EXPECT_THROW(heap.alloc(size), Genode::Out_of_ram) << size;
	}
	EXPECT_EQ(heap.consumed(), 0u);
}


TEST(Heap, destruction_releases_every_block)
{
	Host_test::Env env;
	{
		Genode::Heap heap(env.ram(), env.rm());
		// Sizes run from 1 to 99001 and pass 64 KiB from i = 66 on, so both small and page-rounded
		// blocks are left for the destructor.
		for (unsigned i = 0; i < 100; i++)
			heap.alloc(i*1000 + 1);
	}
	/* leak checking of the sanitizer build finds blocks left behind */
	SUCCEED();
}
