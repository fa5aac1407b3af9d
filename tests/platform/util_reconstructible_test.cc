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

	// Shared by the tests below and not reset between them, so a test that compares the log has to
	// clear it first.
	std::vector<std::string> events;

	struct Tracked
	{
		int const id;

		Tracked(int id) : id(id) { events.push_back("+" + std::to_string(id)); }
		~Tracked() { events.push_back("-" + std::to_string(id)); }

		void print(Output &out) const { Genode::print(out, "tracked ", id); }
	};

	// Throws an int so that the test can tell the constructor's own exception from one raised by
	// the slot.
	struct Failing { Failing() { throw 1; } };
}


TEST(Reconstructible, construct_replaces_and_destruct_empties)
{
	events.clear();
	{
		// The inner block ends the slot's lifetime before the log is compared; its destructor adds
		// the final "-3".
		Reconstructible<Tracked> slot { 1 };
		EXPECT_TRUE(slot.constructed());
		EXPECT_EQ(1, slot->id);

		// The old object goes before the new one is built, hence "-1" ahead of "+2" in the log.
		slot.construct(2);
		EXPECT_EQ(2, (*slot).id);

		slot.destruct();
		// Destructing an empty slot does nothing: the log holds a single "-2".
		slot.destruct();
		EXPECT_FALSE(slot.constructed());

		slot.construct(3);
	}
	EXPECT_EQ((std::vector<std::string> { "+1", "-1", "+2", "-2", "+3", "-3" }), events);
}


TEST(Reconstructible, empty_slot_throws_on_access)
{
	Constructible<Tracked> slot { };
	EXPECT_FALSE(slot.constructed());
	EXPECT_THROW(slot->id, Constructible<Tracked>::Deref_unconstructed_object);
	EXPECT_THROW(*slot, Reconstructible<Tracked>::Deref_unconstructed_object);

	Constructible<Tracked> const &const_slot = slot;
	EXPECT_THROW(const_slot->id, Reconstructible<Tracked>::Deref_unconstructed_object);

	/* a program fault, not one of the exceptions components catch */
	bool caught_as_genode_exception = false;
	try {
		// The inner handler would take the exception and set the flag if its type derived from
		// Genode::Exception.
		try { (void)slot->id; }
		catch (Genode::Exception &) { caught_as_genode_exception = true; }
	} catch (Reconstructible<Tracked>::Deref_unconstructed_object) { }
	EXPECT_FALSE(caught_as_genode_exception);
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
	// An empty slot stays empty on a false condition, so neither "+4" nor a second "-1" is logged.
	slot.conditional(false, 4);

	EXPECT_EQ((std::vector<std::string> { "+1", "-1" }), events);
}


TEST(Reconstructible, failed_construction_leaves_slot_empty)
{
	Constructible<Failing> slot { };
	EXPECT_THROW(slot.construct(), int);
	// If the slot counted as constructed here, its destructor would run on an object that never
	// came to exist.
	EXPECT_FALSE(slot.constructed());
}


TEST(Reconstructible, print)
{
	Constructible<Tracked> slot { };
	EXPECT_STREQ("<unconstructed>", String<32>(slot).string());
	slot.construct(7);
	EXPECT_STREQ("tracked 7", String<32>(slot).string());
}
