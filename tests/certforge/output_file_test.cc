/*
 * \brief  Output files: written beside, committed together, put back on failure
 */

/* standard library */
#include <filesystem>

/* libc */
#include <sys/stat.h>
#include <unistd.h>

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <certforge/commit.h>
#include <certforge/identity.h>
#include <certforge/paths.h>
#include <certforge/utf8.h>
#include "certificate_profile.h"
#include "scratch_dir.h"

using Profile_test::file_content;
using Profile_test::write_file;
namespace fs = std::filesystem;


// Runs output files and their commit on a scratch directory. The tests compare the complete
// directory listing, so a temporary file left behind fails them as much as wrong content does.
struct Certforge_replacement : Scratch_dir
{
	Host_test::Env env { };

	struct Content : Memory_bio
	{
		// Taken by pointer and length, so the text may hold NULs and gets no terminator appended.
		Content(std::string const &text) : Memory_bio(PUBLIC) { append(text.data(), text.size()); }
	};

	std::vector<std::string> entries() const
	{
		// The iterator leaves out "." and ".." but returns other dot files, which is how leftover
		// temporaries show up. Its order is unspecified, so the names are sorted before they are
		// compared.
		std::vector<std::string> names;
		for (fs::directory_entry const &entry : fs::directory_iterator(dir))
			names.push_back(entry.path().filename());
		std::sort(names.begin(), names.end());
		return names;
	}

	File_path file(char const *name) const { return File_path(path(name).c_str()); }

	void commit(Output_file &key, Output_file &chain, Output_file &identity)
	{
		Commit { file("."), key, chain, identity }.apply();
	}

	static mode_t mode(std::string const &path)
	{
		// lstat looks at a symbolic link itself, not at its target. If it fails, the zeroed
		// structure yields mode 0, which matches no expected mode.
		struct stat status { };
		lstat(path.c_str(), &status);
		return status.st_mode & 07777;
	}
};


TEST_F(Certforge_replacement, modes_are_explicit_whatever_the_umask)
{
	// Each umask would spoil one mode if it had a say: 0644 under umask 0077 would come out as
	// 0600, and with umask 0000 nothing but the requested mode keeps group and others out of an
	// OWNER_ONLY file.
	struct Case { mode_t umask; Output_file::Access access; mode_t mode; } const cases[] = {
		{ 0000, Output_file::OWNER_ONLY, 0600 }, { 0000, Output_file::READABLE, 0644 },
		{ 0077, Output_file::OWNER_ONLY, 0600 }, { 0077, Output_file::READABLE, 0644 },
	};
	for (Case const &c : cases) {
		// The trace prints the mode in decimal: 0600 appears as 384, 0644 as 420.
		SCOPED_TRACE(c.mode);

		/* existing files of another mode are replaced, not reused */
		for (char const *name : { "key", "chain", "identity" }) {
			write_file(path(name), "old");
			// chmod ignores the umask, so the old files have exactly 0666, which is neither of the
			// expected modes.
			chmod(path(name).c_str(), 0666);
		}

		// The umask belongs to the whole process, so it is restored below, before the checks and
		// before the next round writes its old files.
		mode_t const previous_umask = umask(c.umask);
		{
			Output_file key   { "private key", file("key"), c.access, Content("new") };
			Output_file chain { "certificate", file("chain"), c.access, Content("new") };
			Output_file fresh { "identity", file("identity"), c.access, Content("new") };
			commit(key, chain, fresh);
		}
		umask(previous_umask);

		for (char const *name : { "key", "chain", "identity" }) {
			EXPECT_EQ(mode(path(name)), c.mode);
			EXPECT_EQ(file_content(path(name)), "new");
		}
		EXPECT_EQ(entries(), std::vector<std::string>({ "chain", "identity", "key" }));
	}
}


TEST_F(Certforge_replacement, failure_puts_the_previous_files_back)
{
	write_file(path("key"), "old key");
	// The link dangles on purpose: there is no "elsewhere", so putting back the link itself is the
	// only way to pass, as its target has no content to copy.
	fs::create_symlink("elsewhere", dir / "chain");
	{
		Output_file key   { "private key", file("key"), Output_file::OWNER_ONLY,
		                    Content("new key") };
		Output_file chain { "certificate", file("chain"), Output_file::READABLE,
		                    Content("new chain") };
		// Built while its path is still free. With the directory already there, this constructor
		// would throw and the commit would never be tried.
		Output_file fresh { "identity", file("identity"), Output_file::READABLE,
		                    Content("new identity") };

		/* the last one cannot replace what now stands at its path */
		fs::create_directory(dir / "identity");
		EXPECT_THROW(commit(key, chain, fresh), Commit_exception);
		EXPECT_TRUE(env.logged("Error: Cannot replace identity '" + path("identity")
		                       + "': Is a directory"));
	}
	EXPECT_EQ(file_content(path("key")), "old key");
	EXPECT_TRUE(fs::is_symlink(dir / "chain"));
	EXPECT_EQ(fs::read_symlink(dir / "chain"), "elsewhere");
	EXPECT_TRUE(env.logged("Warning: Previous private key put back at '" + path("key") + "'"));
	EXPECT_TRUE(env.logged("Warning: Previous certificate put back at '" + path("chain")
	                       + "'"));

	/* no new, kept-aside file or record is left */
	EXPECT_EQ(entries(), std::vector<std::string>({ "chain", "identity", "key" }));
}


TEST_F(Certforge_replacement, new_files_that_are_not_committed_are_removed_again)
{
	{
		// Nothing but the end of the scope follows: without a commit, the destructor has to remove
		// the new file, and "key" itself must never appear.
		Output_file key { "private key", file("key"), Output_file::OWNER_ONLY,
		                  Content("new key") };
	}
	EXPECT_EQ(entries(), std::vector<std::string>());
}


TEST_F(Certforge_replacement, directory_at_the_path_is_refused_before_anything_is_written)
{
	fs::create_directory(dir / "key");
	// The refusal comes from the constructor, so a run learns of it before any commit starts.
	EXPECT_THROW(Output_file("private key", file("key"), Output_file::OWNER_ONLY,
	                         Content("new key")),
	             Output_file_exception);
	EXPECT_TRUE(env.logged("Error: Cannot write private key '" + path("key")
	                       + "': Is a directory"));
	EXPECT_EQ(entries(), std::vector<std::string>({ "key" }));
	// Also rules out that the new file was placed inside the directory instead of at its path.
	EXPECT_TRUE(fs::is_empty(dir / "key"));
}


TEST_F(Certforge_replacement, missing_directory_names_the_file_and_the_reason)
{
	// The parent "none" is not created on the way. The message names the requested path, not the
	// temporary file that could not be made.
	EXPECT_THROW(Output_file("identity", file("none/identity"), Output_file::READABLE,
	                         Content("x")),
	             Output_file_exception);
	EXPECT_TRUE(env.logged("Error: Cannot create the new file for identity '"
	                       + path("none/identity") + "': No such file or directory"));
}


TEST_F(Certforge_replacement, leftovers_of_interrupted_runs_and_only_they_are_removed)
{
	// Both names have ".certforge-" and six letters or digits, one with ".previous" after them.
	// Each name in the second list misses that form somewhere: five or seven characters, another
	// suffix, underscores, no leading dot, or no such prefix at all.
	char const * const leftovers[] = { ".certforge-a1B2c3", ".certforge-Zz09aQ.previous" };
	char const * const others[]    = { ".certforge-a1B2c", ".certforge-a1B2c3.old",
	                                   ".certforge-a1B2c3x", ".certforge.lock", "key",
	                                   ".certforge-______", "certforge-a1B2c3" };
	for (char const *name : leftovers) write_file(path(name), "x");
	for (char const *name : others)    write_file(path(name), "x");
	// "dir123" is six letters and digits, so the name fits the form and only being a directory
	// keeps this entry.
	fs::create_directory(dir / ".certforge-dir123");

	remove_leftover_files(file("."));

	// std::size needs the array itself, as it yields the number of names. The result is sorted
	// because entries() returns sorted names.
	std::vector<std::string> expected { others, others + std::size(others) };
	expected.push_back(".certforge-dir123");
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(entries(), expected);
	for (char const *name : leftovers)
		EXPECT_TRUE(env.logged("Removed '" + path(name) + "', left by an interrupted run"));
}


TEST_F(Certforge_replacement, damaged_commit_record_leaves_everything_as_it_is)
{
	write_file(path("key"), "old key");
	write_file(path(".certforge-abcdef"), "new key");
	// The length 31 keeps both NULs: 18 + 1 bytes for the first field and 11 + 1 for "private
	// key". The two paths follow, each closed by a NUL of its own, and the record ends there, with
	// no entry for certificate or identity.
	std::string const record = std::string("certforge commit 1\0private key\0", 31)
	                         + path("key") + '\0' + path(".certforge-abcdef") + '\0';
	write_file(path(".certforge.commit"), record);

	// Recovery must throw before it acts on any part of the record: the new key is not moved into
	// place, and both it and the record stay on disk.
	EXPECT_THROW(Commit::recover(file(".")), Commit_exception);
	EXPECT_TRUE(env.logged("Error: Commit record '" + path(".certforge.commit")
	                       + "' is damaged"));
	EXPECT_EQ(file_content(path("key")), "old key");
	EXPECT_EQ(entries(), std::vector<std::string>({ ".certforge-abcdef", ".certforge.commit",
	                                                "key" }));
}


TEST(Certforge_identity, utf8_is_checked_strictly)
{
	// The overlong forms both decode to 0x2f, which has to be written as one byte. ED A0 80 would
	// be U+D800, and F4 90 80 80 would be U+110000, one past the last code point. The literal
	// "a\x80" "b" is split because a hex escape takes in every hex digit that follows, including
	// the b.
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


TEST(Certforge_identity, what_no_common_name_holds_is_refused)
{
	Host_test::Env env;

	std::string const clef = "\xf0\x9d\x84\x9e";   /* four bytes in UTF-8 */
	// The string constructor repeats only a single char, and the clef takes four.
	auto const times = [] (std::string const &text, size_t n) {
		std::string result;
		for (size_t i = 0; i < n; i++)
			result += text;
		return result;
	};
	// The limit counts characters, not bytes: 64 clefs are 256 bytes and pass, while 65 plain
	// letters are refused. C2 85 is valid UTF-8 for U+0085, so control characters beyond ASCII
	// count too. A null refusal marks a value that is accepted.
	struct Case { std::string value; char const *refusal; } const cases[] = {
		{ "device-0001",            nullptr },
		{ std::string(64, 'd'),     nullptr },
		{ times(clef, 64),          nullptr },   /* 256 bytes */
		{ "Ger\xc3\xa4t",           nullptr },
		{ "",                       "Identity is empty" },
		{ std::string(65, 'd'),     "Identity is longer than 64 characters" },
		{ times(clef, 65),          "Identity is longer than 64 characters" },
		{ std::string(300, 'd'),    "Identity is longer than 64 characters" },
		{ "device\n0001",           "Identity contains a control character" },
		{ "device\x7f",             "Identity contains a control character" },
		{ "device\xc2\x85",         "Identity contains a control character" },  /* NEL */
		{ "device\xff",             "Identity is not valid UTF-8" },
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.value);
		// Otherwise a message logged for an earlier case could satisfy the check of this one.
		env.clear_log();

		/* as the ROM's value is read: cut to the buffer */
		Identity const identity { c.value.c_str() };
		if (c.refusal) {
			EXPECT_THROW(check_identity(identity), Identity_exception);
			EXPECT_TRUE(env.logged(std::string("Error: ") + c.refusal));
		} else
			EXPECT_NO_THROW(check_identity(identity));
	}
}


TEST(Certforge_config, path_that_does_not_fit_is_refused_not_cut)
{
	Host_test::Env env;

	// 1 + 1022 = 1023 characters, the longest path accepted.
	std::string const longest = "/" + std::string(1022, 'p');
	// A relative value gains a leading slash: 1022 characters become 1023 and fit, 1023 become
	// 1024 and do not. Length is judged before "..' is resolved": the value ending in "/../x"
	// would shrink to "/x" but has 1028 characters as written. The last one has 1006 and resolves
	// to 1001.
	struct Case { std::string value; char const *path; } const cases[] = {
		{ longest,                  nullptr },     /* fits exactly */
		{ longest + "q",            "refused" },   /* one more */
		{ std::string(1022, 'p'),   nullptr },     /* relative: below the root */
		{ std::string(1023, 'p'),   "refused" },   /* the root makes it one too long */
		{ longest + "/../x",        "refused" },   /* cut by the attribute already */
		{ "/a/../" + std::string(1000, 'p'), nullptr },
	};
	for (Case const &c : cases) {
		// Traces the length, as the values differ mainly in that and are too long to read.
		SCOPED_TRACE(c.value.size());
		std::string const text = "<config private_key=\"" + c.value + "\"/>";
		Genode::Node const config { Genode::Const_byte_range_ptr(text.c_str(), text.size()) };
		env.clear_log();
		// Serves only as a flag: null means accepted, and the text "refused" is not compared with
		// anything.
		if (c.path) {
			EXPECT_THROW(path_attribute(config, "private_key"), Config_exception);
			EXPECT_TRUE(env.logged("Error: Path of 'private_key' in the config is longer "
			                       "than 1023 characters"));
		} else {
			// The expected path is worked out on the text alone, without touching the disk. For a
			// value that is already absolute, the added slash collapses into the first one.
			File_path const path = path_attribute(config, "private_key");
			EXPECT_EQ(std::string(path.string()),
			          fs::path("/" + c.value).lexically_normal().string());
		}
	}
}
