/*
 * \brief  Tests of the in-place object slots
 */

/* Genode includes */
#include <base/exception.h>
#include <util/reconstructible.h>
#include <util/string.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Genode;

namespace {

	// Log of constructor and destructor calls, "+id" and "-id" in the order they happen. The tests
	// here share it, so a test that compares it clears it first; the others leave their entries
	// behind.
	std::vector<std::string> events;

	struct Tracked
	{
		int const id;

		Tracked(int id) : id(id) { events.push_back("+" + std::to_string(id)); }
		~Tracked() { events.push_back("-" + std::to_string(id)); }

		void print(Output &out) const { Genode::print(out, "tracked ", id); }
	};

	// Throws a plain int, so the test sees the constructor's own exception type come through
	// construct() unchanged.
	struct Failing { Failing() { throw 1; } };
}


TEST(Reconstructible, construct_replaces_and_destruct_empties)
{
	events.clear();
	{
		Reconstructible<Tracked> slot { 1 };
		EXPECT_TRUE(slot.constructed());
		EXPECT_EQ(1, slot->id);

		slot.construct(2);
		EXPECT_EQ(2, (*slot).id);

		slot.destruct();
		// On an empty slot, destruct() does nothing: the log below holds a single "-2".
		slot.destruct();
		EXPECT_FALSE(slot.constructed());

		// Left in the slot, object 3 is destroyed with it at the end of the block, so the log is
		// compared after the block.
		slot.construct(3);
	}
	EXPECT_EQ((std::vector<std::string> { "+1", "-1", "+2", "-2", "+3", "-3" }), events);
}


TEST(Reconstructible, empty_slot_throws_on_access)
{
	Constructible<Tracked> slot { };
	EXPECT_FALSE(slot.constructed());
	EXPECT_THROW(slot->id, Access_unconstructed_obj);
	EXPECT_THROW(*slot, Access_unconstructed_obj);

	Constructible<Tracked> const &const_slot = slot;
	EXPECT_THROW(const_slot->id, Access_unconstructed_obj);

	/* as of Genode 25.05, one of the Genode::Exceptions */
	EXPECT_THROW(slot->id, Genode::Exception);
}


TEST(Reconstructible, slot_for_a_reference)
{
	Tracked first { 1 }, second { 2 };
	Constructible<Tracked &> ref { };
	EXPECT_FALSE(ref.constructed());
	EXPECT_THROW(ref->id, Access_unconstructed_obj);
	EXPECT_STREQ("<unconstructed>", String<32>(ref).string());

	ref.construct(first);
	EXPECT_EQ(1, ref->id);
	ref.conditional(true, second);   /* the existing reference stays */
	EXPECT_EQ(1, (*ref).id);
	ref.destruct();
	// With the slot empty, the same call now binds the reference to 'second'.
	ref.conditional(true, second);
	EXPECT_EQ(2, ref->id);
	EXPECT_STREQ("tracked 2", String<32>(ref).string());

	Reconstructible<Tracked &> set { first };
	EXPECT_EQ(1, set->id);
}


TEST(Reconstructible, conditional_matches_the_condition)
{
	events.clear();
	Constructible<Tracked> slot { };

	slot.conditional(true, 1);
	slot.conditional(true, 2);   /* the existing object stays */
	EXPECT_EQ(1, slot->id);
	slot.conditional(false, 3);
	EXPECT_FALSE(slot.constructed());
	// False on an empty slot does nothing, and the arguments 3 and 4 construct no object, so
	// neither shows up in the log.
	slot.conditional(false, 4);

	EXPECT_EQ((std::vector<std::string> { "+1", "-1" }), events);
}


TEST(Reconstructible, failed_construction_leaves_slot_empty)
{
	Constructible<Failing> slot { };
	EXPECT_THROW(slot.construct(), int);
	// Were the slot marked as constructed, its destructor would destroy an object that never came
	// to exist.
	EXPECT_FALSE(slot.constructed());
}


TEST(Reconstructible, print)
{
	Constructible<Tracked> slot { };
	EXPECT_STREQ("<unconstructed>", String<32>(slot).string());
	slot.construct(7);
	EXPECT_STREQ("tracked 7", String<32>(slot).string());
}
