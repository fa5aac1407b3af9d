/*
 * \brief  One run at a time: the lock beside the private key
 */

/* standard library */
#include <filesystem>

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <certforge/lock.h>
#include "certificate_profile.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;


struct Certforge_lock : Scratch_dir
{
	Host_test::Env env { };

	File_path directory() const { return File_path(dir.c_str()); }

	std::string lock() const { return path(".certforge.lock"); }
};


TEST_F(Certforge_lock, lock_left_by_a_run_that_ended_is_taken_over_and_removed)
{
	Profile_test::write_file(lock(), "");
	{
		Run_lock const run { directory(), 1 };
		EXPECT_TRUE(env.logged("Lock '" + lock() + "' of a run that ended without letting go "
		                       "taken over"));
		EXPECT_TRUE(fs::exists(lock()));
	}
	EXPECT_FALSE(fs::exists(lock()));

	/* a lock of its own is no lock taken over */
	env.clear_log();
	{ Run_lock const run { directory(), 1 }; }
	EXPECT_FALSE(env.logged("taken over"));
}


TEST_F(Certforge_lock, run_that_finds_the_lock_held_waits_then_gives_up)
{
	Run_lock const first { directory(), 1 };

	EXPECT_THROW(Run_lock(directory(), 1), Lock_exception);
	EXPECT_TRUE(env.logged("Waiting for another certforge run, which holds '" + lock() + "'"));
	EXPECT_TRUE(env.logged("Error: Another certforge run held '" + lock() + "' for 1 seconds: "
	                       "this run gives up"));

	/* the holder's lock stays */
	EXPECT_TRUE(fs::exists(lock()));
}
