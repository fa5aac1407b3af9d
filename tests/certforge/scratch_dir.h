/*
 * \brief  Fixture with a temporary directory of the test's own
 */

#ifndef _TESTS__CERTFORGE__SCRATCH_DIR_H_
#define _TESTS__CERTFORGE__SCRATCH_DIR_H_

/* standard library */
#include <filesystem>
#include <stdlib.h>

/* GoogleTest */
#include <gtest/gtest.h>

struct Scratch_dir : testing::Test
{
	std::filesystem::path dir;

	void SetUp() override
	{
		char name[] = "/tmp/certforge-test-XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		dir = name;
	}

	void TearDown() override { std::filesystem::remove_all(dir); }

	std::string path(char const *name) const { return (dir / name).string(); }
};

#endif /* _TESTS__CERTFORGE__SCRATCH_DIR_H_ */
