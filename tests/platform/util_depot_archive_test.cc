/*
 * \brief  Tests of depot archive paths
 */

/* Genode includes */
#include <depot/archive.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <string>

using namespace Depot;


// Checks how a depot path is split at its slashes into user, type, name and version, and how its
// type is recognised. Asking for the type, name or version of a path with an unknown type throws,
// whereas a known type with a missing later element yields an invalid string. An index path has no
// archive type and is recognised by a separate function.
TEST(Depot_archive, types)
{
	struct { char const *path; Archive::Type type; } const cases[] = {
		{ "genodelabs/pkg/wm/2024-05-01",    Archive::PKG   },
		{ "genodelabs/raw/fonts/2024-05-01", Archive::RAW   },
		{ "genodelabs/src/vfs/2024-05-01",   Archive::SRC   },
		{ "genodelabs/image/sculpt/24.04",   Archive::IMAGE },
	};
	for (auto const &c : cases)
		EXPECT_EQ(c.type, Archive::type(c.path)) << c.path;

	// Pins the numeric values, so reordering the enumeration is noticed.
	EXPECT_EQ(0, Archive::PKG);
	EXPECT_EQ(1, Archive::RAW);
	EXPECT_EQ(2, Archive::SRC);
	EXPECT_EQ(3, Archive::IMAGE);
}


TEST(Depot_archive, elements)
{
	Archive::Path const path("genodelabs/pkg/wm/2024-05-01");
	EXPECT_STREQ("genodelabs", Archive::user(path).string());
	EXPECT_STREQ("wm",         Archive::name(path).string());
	EXPECT_STREQ("2024-05-01", Archive::version(path).string());
	EXPECT_FALSE(Archive::index(path));

	/* missing elements give invalid strings */
	EXPECT_FALSE(Archive::version("user/pkg/name").valid());
	EXPECT_FALSE(Archive::name("user/pkg").valid());
	// The trailing slash makes the difference: the name element is present though empty, and
	// therefore valid.
	EXPECT_TRUE(Archive::name("user/pkg/").valid());

	/* a leading slash makes the user empty but valid */
	EXPECT_TRUE(Archive::user("/pkg/x").valid());
	EXPECT_STREQ("", Archive::user("/pkg/x").string());
	EXPECT_STREQ("x", Archive::name("/pkg/x").string());
}


TEST(Depot_archive, unknown_types_throw)
{
	// "pkgs" shows that the whole element must match, not just its beginning, and "user" has no
	// type element at all.
	for (char const *path : { "user/bin/x86_64/name/1", "user/dbg/name/1", "user/pkgs/name/1",
	                          "user", "user/index/24.05" }) {
		EXPECT_THROW(Archive::type(path),    Archive::Unknown_archive_type) << path;
		EXPECT_THROW(Archive::name(path),    Archive::Unknown_archive_type) << path;
		EXPECT_THROW(Archive::version(path), Archive::Unknown_archive_type) << path;
	}
	EXPECT_TRUE(Archive::index("user/index/24.05"));

	// Catching the base class verifies that the exception derives from Genode::Exception, which
	// code with a general handler depends on.
	try { Archive::type("user/x/y/z"); FAIL(); }
	catch (Genode::Exception &) { }
}


TEST(Depot_archive, long_elements_are_not_cut)
{
	/* 99 characters, the most a path holds */
	std::string const name(70, 'n'), version(22, 'v');
	Archive::Path const path(("u/pkg/" + name + "/" + version).c_str());
	// length counts the terminator: 6 + 70 + 1 + 22 = 99 characters plus one. If the path itself
	// were cut, the comparisons below would mean nothing.
	ASSERT_EQ(100u, path.length());
	EXPECT_EQ(name,    Archive::name(path).string());
	EXPECT_EQ(version, Archive::version(path).string());
}
