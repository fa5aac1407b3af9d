/*
 * \brief  Reports of the output files and the creation of their directories
 */

/* standard library */
#include <filesystem>

/* libc */
#include <sys/stat.h>

/* Genode includes */
#include <host/report.h>
#include <host_test/env.h>

/* local includes */
#include <certforge/file_reporter.h>
#include "certificate_profile.h"
#include "scratch_dir.h"

using Profile_test::write_file;
namespace fs = std::filesystem;


using Certforge_output_files = Scratch_dir;


TEST_F(Certforge_output_files, report_is_padded_to_pages_of_4096)
{
	// Sizes round up to whole pages, so 1 byte gives 4096 and 4097 give 8192. An empty file gives
	// an empty report, and two pages are the limit: 9000 bytes would round up to 12288 but end at
	// 8192.
	struct Case { size_t file_size; size_t report_size; } const cases[] = {
		{    0,    0 }, {    1, 4096 }, { 4096, 4096 }, { 4097, 8192 },
		{ 5000, 8192 }, { 8192, 8192 }, { 9000, 8192 },
	};
	for (Case const &c : cases) {
		SCOPED_TRACE(c.file_size);

		std::string content;
		// The letters repeat every 26 bytes, which does not divide 4096, so a second page that
		// repeated the first would differ from the content.
		for (size_t i = 0; i < c.file_size; i++)
			content += char('a' + i % 26);
		std::string const file = (dir / "certificate.pem").string();
		write_file(file, content);

		Host_test::Env env;
		env.rom("config", "<config certificate=\"" + file + "\"/>");
		{
			Genode::Attached_rom_dataspace config { env, "config" };
			// The reporter works from its constructor and is gone before the reports are read.
			File_reporter const reporter { env, config, "certificate" };
		}
		auto const reports = env.reports("certificate");
		ASSERT_EQ(reports.size(), 1u);
		std::string const &reported = reports[0].content;
		ASSERT_EQ(reported.size(), c.report_size);

		// For 5000 bytes, the first 5000 must match and the other 3192 be zero. For 9000, the
		// first 8192 must match and no padding is left to compare.
		size_t const kept = std::min(c.file_size, c.report_size);
		EXPECT_EQ(reported.substr(0, kept), content.substr(0, kept));
		EXPECT_EQ(reported.substr(kept), std::string(c.report_size - kept, '\0'));
		EXPECT_TRUE(env.logged("Reported certificate"));
	}
}


TEST_F(Certforge_output_files, unreadable_file_is_an_error_and_nothing_is_reported)
{
	Host_test::Env env;
	std::string const missing = (dir / "missing").string();
	env.rom("config", "<config identity=\"" + missing + "\"/>");

	Genode::Attached_rom_dataspace config { env, "config" };
	EXPECT_THROW(File_reporter(env, config, "identity"), File_reporter_exception);

	EXPECT_TRUE(env.logged("Error: Cannot open file " + missing + " for read."));
	// Not even an empty report may appear, since that is what an existing empty file yields.
	EXPECT_TRUE(env.reports("identity").empty());
	EXPECT_FALSE(env.logged("Reported identity"));
}


TEST_F(Certforge_output_files, report_that_is_not_written_is_a_failure)
{
	Host_test::Env env;
	std::string const file = (dir / "identity").string();
	// Length 12 takes in the terminating zero after the 11 characters.
	write_file(file, std::string("device-0001", 12));
	env.rom("config", "<config identity=\"" + file + "\"/>");
	env.refuse_reports("identity");

	Genode::Attached_rom_dataspace config { env, "config" };
	// The file itself is readable, so the exception is that of the report and not
	// File_reporter_exception.
	EXPECT_THROW(File_reporter(env, config, "identity"), Genode::Host::Report_write_failed);
	EXPECT_TRUE(env.logged("Error: cannot write report 'identity'"));
	EXPECT_FALSE(env.logged("Reported identity"));
}


TEST_F(Certforge_output_files, absent_or_malformed_path_is_the_root)
{
	Host_test::Env env;
	Genode::Attached_rom_dataspace config { env, "config" };

	/* "/" is a directory, so the open for reading fails */
	for (char const *text : { "", "<config private_key=\"tmp/../\"/>", "<broken" }) {
		env.rom("config", text);
		config.update();
		// Without this, the message of an earlier round would satisfy the check below.
		env.clear_log();
		EXPECT_THROW(File_reporter(env, config, "private_key"), File_reporter_exception);
		EXPECT_TRUE(env.logged("Cannot open file / for read.")) << text;
	}
}


TEST_F(Certforge_output_files, missing_parent_directories_are_created_owner_only)
{
	fs::path const file = dir / "a" / "b" / "key.pem";
	create_parent_directories(File_path(file.c_str()));

	for (fs::path const &level : { dir / "a", dir / "a" / "b" }) {
		struct stat status { };
		ASSERT_EQ(stat(level.c_str(), &status), 0) << level;
		EXPECT_TRUE(S_ISDIR(status.st_mode));
		// Intermediate levels must have the same mode as the last one; the mask drops the file
		// type bits.
		EXPECT_EQ(status.st_mode & 0777, 0700u) << level;
	}
	EXPECT_FALSE(fs::exists(file));
}


TEST_F(Certforge_output_files, existing_parent_is_left_as_it_is)
{
	fs::create_directory(dir / "shared");
	// Set explicitly because the umask affects the mode at creation. 0755 differs from the 0700 of
	// newly created parents, so a changed mode would show.
	chmod((dir / "shared").c_str(), 0755);

	create_parent_directories(File_path((dir / "shared" / "cert.pem").c_str()));
	// The parent here is the root directory, which always exists.
	create_parent_directories(File_path("/top-level-file"));

	struct stat status { };
	ASSERT_EQ(stat((dir / "shared").c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0755u);
	EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shared"), { }), 0);
}
