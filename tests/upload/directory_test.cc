/*
 * \brief  Walk over the regular files of a directory
 */

/* local includes */
#include <agent/upload/directory.h>

/* gtest includes */
#include <gtest/gtest.h>

/* libc and standard includes */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

using Azure_iot_client::Directory;
using Paths = std::multiset<std::string>;


// Walks real directory trees with Directory and checks which paths come out, and that opening a
// missing directory throws. Each test gets a temporary directory of its own, removed with its
// contents afterwards. Walks are compared as multisets, so their order is free but a path reported
// twice fails.
struct Directory_test : testing::Test
{
	std::string dir { };

	void SetUp() override
	{
		// This must be a writable array, as mkdtemp replaces the X characters in place.
		char name[] = "/tmp/directory-test-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(name));
		dir = name;
	}

	void TearDown() override { std::filesystem::remove_all(dir); }

	Paths walk(Directory &directory)
	{
		Paths paths;
		directory.for_each_file([&] (Directory::Path const &path) {
			paths.insert(path.string()); });
		return paths;
	}
};


TEST_F(Directory_test, yields_only_regular_files_and_starts_over_afterwards)
{
	std::ofstream(dir + "/a") << "a";
	std::ofstream(dir + "/.hidden") << "h";
	std::filesystem::create_directory(dir + "/sub");
	std::ofstream(dir + "/sub/inner") << "i";
	// The link points to a regular file, so following it would add a third path.
	std::filesystem::create_symlink(dir + "/a", dir + "/link");
	ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));

	Directory directory { dir.c_str() };
	Paths const expected { dir + "/.hidden", dir + "/a" };

	EXPECT_EQ(expected, walk(directory));
	EXPECT_EQ(expected, walk(directory));
}


TEST_F(Directory_test, a_missing_directory_throws_with_its_errno)
{
	try {
		Directory directory { (dir + "/missing").c_str() };
		FAIL() << "opened a missing directory";
	}
	catch (Directory::Open_exception const &e) { EXPECT_EQ(ENOENT, e.error); }
}
