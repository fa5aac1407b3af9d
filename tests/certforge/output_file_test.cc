/*
 * \brief  Output files: written beside, moved into place, put back on failure
 */

/* standard library */
#include <filesystem>

/* libc */
#include <sys/stat.h>
#include <unistd.h>

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <certforge/output_file.h>
#include <certforge/paths.h>
#include <certforge/utf8.h>
#include "certificate_profile.h"
#include "scratch_dir.h"

using Profile_test::file_content;
using Profile_test::write_file;
namespace fs = std::filesystem;


struct Certforge_replacement : Scratch_dir
{
	Host_test::Env env { };

	struct Content : Memory_bio
	{
		Content(std::string const &text) : Memory_bio(PUBLIC) { append(text.data(), text.size()); }
	};

	std::vector<std::string> entries() const
	{
		std::vector<std::string> names;
		for (fs::directory_entry const &entry : fs::directory_iterator(dir))
			names.push_back(entry.path().filename());
		std::sort(names.begin(), names.end());
		return names;
	}

	static mode_t mode(std::string const &path)
	{
		struct stat status { };
		lstat(path.c_str(), &status);
		return status.st_mode & 07777;
	}
};


TEST_F(Certforge_replacement, modes_are_explicit_whatever_the_umask)
{
	struct Case { mode_t umask; Output_file::Access access; mode_t mode; } const cases[] = {
		{ 0000, Output_file::OWNER_ONLY, 0600 }, { 0000, Output_file::READABLE, 0644 },
		{ 0077, Output_file::OWNER_ONLY, 0600 }, { 0077, Output_file::READABLE, 0644 },
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.mode);

		/* an existing file of another mode is replaced, not reused */
		write_file(path("file"), "old");
		chmod(path("file").c_str(), 0666);

		mode_t const previous_umask = umask(c.umask);
		{
			Output_file file { "identity", File_path(path("file").c_str()), c.access,
			                   Content("new") };
			file.move_into_place();
			file.done();
		}
		umask(previous_umask);

		EXPECT_EQ(mode(path("file")), c.mode);
		EXPECT_EQ(file_content(path("file")), "new");
		EXPECT_EQ(entries(), std::vector<std::string>({ "file" }));
	}
}


TEST_F(Certforge_replacement, later_failure_puts_the_previous_files_back)
{
	write_file(path("key"), "old key");
	fs::create_symlink("elsewhere", dir / "chain");
	{
		Output_file key   { "private key", File_path(path("key").c_str()),
		                    Output_file::OWNER_ONLY, Content("new key") };
		Output_file chain { "certificate", File_path(path("chain").c_str()),
		                    Output_file::READABLE, Content("new chain") };
		Output_file fresh { "identity", File_path(path("identity").c_str()),
		                    Output_file::READABLE, Content("new identity") };
		key.move_into_place();
		chain.move_into_place();

		/* nothing is in the way of the new files */
		EXPECT_EQ(file_content(path("key")), "new key");
		EXPECT_EQ(file_content(path("chain")), "new chain");
		EXPECT_FALSE(fs::is_symlink(dir / "chain"));

		/* the last one cannot replace what now stands at its path */
		fs::create_directory(dir / "identity");
		EXPECT_THROW(fresh.move_into_place(), Output_file_exception);
		EXPECT_TRUE(env.logged("Error: Cannot replace identity '" + path("identity")
		                       + "': Is a directory"));
	}
	EXPECT_EQ(file_content(path("key")), "old key");
	EXPECT_TRUE(fs::is_symlink(dir / "chain"));
	EXPECT_EQ(fs::read_symlink(dir / "chain"), "elsewhere");
	EXPECT_TRUE(env.logged("Warning: Previous private key put back at '" + path("key") + "'"));

	/* no temporary or kept-aside file is left */
	EXPECT_EQ(entries(), std::vector<std::string>({ "chain", "identity", "key" }));
}


TEST_F(Certforge_replacement, new_file_without_a_previous_one_is_removed_again)
{
	{
		Output_file key { "private key", File_path(path("key").c_str()),
		                  Output_file::OWNER_ONLY, Content("new key") };
		key.move_into_place();
	}
	EXPECT_EQ(entries(), std::vector<std::string>());
}


TEST_F(Certforge_replacement, directory_at_the_path_is_refused_before_anything_is_written)
{
	fs::create_directory(dir / "key");
	EXPECT_THROW(Output_file("private key", File_path(path("key").c_str()),
	                         Output_file::OWNER_ONLY, Content("new key")),
	             Output_file_exception);
	EXPECT_TRUE(env.logged("Error: Cannot write private key '" + path("key")
	                       + "': Is a directory"));
	EXPECT_EQ(entries(), std::vector<std::string>({ "key" }));
	EXPECT_TRUE(fs::is_empty(dir / "key"));
}


TEST_F(Certforge_replacement, missing_directory_names_the_file_and_the_reason)
{
	EXPECT_THROW(Output_file("identity", File_path(path("none/identity").c_str()),
	                         Output_file::READABLE, Content("x")),
	             Output_file_exception);
	EXPECT_TRUE(env.logged("Error: Cannot create the new file for identity '"
	                       + path("none/identity") + "': No such file or directory"));
}


TEST(Certforge_identity, utf8_is_checked_strictly)
{
	struct Case { char const *text; bool valid; } const cases[] = {
		{ "device-0001",          true  },
		{ "Gerät-ß-€-𝄞",         true  },
		{ "\xc3",                 false }, /* cut in the middle of a character */
		{ "ab\xe2\x82",           false },
		{ "\xc0\xaf",             false }, /* overlong '/' */
		{ "\xe0\x80\xaf",         false },
		{ "\xed\xa0\x80",         false }, /* UTF-16 surrogate */
		{ "\xf4\x90\x80\x80",     false }, /* beyond U+10FFFF */
		{ "\xff",                 false },
		{ "a\x80" "b",            false }, /* continuation byte without a lead */
	};
	for (Case const &c : cases)
		EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
}


TEST(Certforge_config, path_that_does_not_fit_is_refused_not_cut)
{
	Host_test::Env env;

	std::string const longest = "/" + std::string(1022, 'p');
	struct Case { std::string value; char const *path; } const cases[] = {
		{ longest,                  nullptr },     /* fits exactly */
		{ longest + "q",            "refused" },   /* one more */
		{ std::string(1022, 'p'),   nullptr },     /* relative: below the root */
		{ std::string(1023, 'p'),   "refused" },   /* the root makes it one too long */
		{ longest + "/../x",        "refused" },   /* cut by the attribute already */
		{ "/a/../" + std::string(1000, 'p'), nullptr },
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.value.size());
		std::string const text = "<config private_key=\"" + c.value + "\"/>";
		Genode::Node const config { Genode::Const_byte_range_ptr(text.c_str(), text.size()) };
		env.clear_log();
		if (c.path) {
			EXPECT_THROW(path_attribute(config, "private_key"), Config_exception);
			EXPECT_TRUE(env.logged("Error: Path of 'private_key' in the config is longer "
			                       "than 1023 characters"));
		} else {
			File_path const path = path_attribute(config, "private_key");
			EXPECT_EQ(std::string(path.string()),
			          fs::path("/" + c.value).lexically_normal().string());
		}
	}
}
