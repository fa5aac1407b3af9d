/*
 * \brief  Tests of depot archive paths
 */

/* Genode includes */
#include <depot/archive.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <string>

using namespace Depot;

namespace {

	/* the element, or "<unknown>" */
	template <typename RESULT>
	std::string text(RESULT const &result)
	{
		// The generic first lambda lets one helper print elements of different string types, such
		// as a name and a version. The angle brackets of the fallback keep it apart from the
		// elements used in these tests.
		return result.template convert<std::string>(
			[&] (auto const &s)    { return std::string(s.string()); },
			[&] (Archive::Unknown) { return std::string("<unknown>"); });
	}

	std::string type_name(Archive::Type_result const &result)
	{
		return result.convert<std::string>(
			[&] (Archive::Type t) -> std::string {
				// The switch has no default, so a compiler can warn when a type is added without a
				// name here. A value outside the listed ones ends up as "?", which no test
				// expects.
				switch (t) {
				case Archive::PKG:   return "pkg";
				case Archive::RAW:   return "raw";
				case Archive::API:   return "api";
				case Archive::SRC:   return "src";
				case Archive::BIN:   return "bin";
				case Archive::DBG:   return "dbg";
				case Archive::IMAGE: return "image";
				case Archive::INDEX: return "index";
				}
				return "?";
			},
			[&] (Archive::Unknown) { return std::string("<unknown>"); });
	}
}


TEST(Depot_archive, types)
{
	// The type is the second element and must match as a whole, so "pkgs" is not taken for "pkg".
	// Paths that end before a second element have no type either.
	struct { char const *path; char const *type; } const cases[] = {
		{ "genodelabs/pkg/wm/2024-05-01",        "pkg"       },
		{ "genodelabs/raw/fonts/2024-05-01",     "raw"       },
		{ "genodelabs/api/base/2024-05-01",      "api"       },
		{ "genodelabs/src/vfs/2024-05-01",       "src"       },
		{ "genodelabs/bin/x86_64/vfs/2024-05-01", "bin"      },
		{ "genodelabs/dbg/x86_64/vfs/2024-05-01", "dbg"      },
		{ "genodelabs/image/sculpt/24.04",       "image"     },
		{ "genodelabs/index/24.05",              "index"     },
		{ "user/pkgs/name/1",                    "<unknown>" },
		{ "user",                                "<unknown>" },
		{ "user/",                               "<unknown>" },
		{ "",                                    "<unknown>" },
	};
	for (auto const &c : cases)
		EXPECT_EQ(c.type, type_name(Archive::type(c.path))) << c.path;
}


TEST(Depot_archive, elements)
{
	Archive::Path const path("genodelabs/pkg/wm/2024-05-01");
	EXPECT_EQ("genodelabs", text(Archive::user(path)));
	EXPECT_EQ("wm",         text(Archive::name(path)));
	EXPECT_EQ("2024-05-01", text(Archive::version(path)));
	EXPECT_FALSE(Archive::index(path));

	/* binary archives have the architecture before the name */
	Archive::Path const bin("genodelabs/bin/arm_v8a/vfs/2024-05-01");
	// With the architecture in between, the name is the fourth element and the version the fifth,
	// where a package has them third and fourth. Both therefore depend on the type being known.
	EXPECT_EQ("vfs",        text(Archive::name(bin)));
	EXPECT_EQ("2024-05-01", text(Archive::version(bin)));

	/* an index has a version but no name */
	EXPECT_TRUE(Archive::index("user/index/24.05"));
	EXPECT_EQ("<unknown>", text(Archive::name("user/index/24.05")));
	EXPECT_EQ("24.05",     text(Archive::version("user/index/24.05")));

	/* missing or empty elements are unknown */
	EXPECT_EQ("<unknown>", text(Archive::version("user/pkg/name")));
	EXPECT_EQ("<unknown>", text(Archive::name("user/pkg")));
	EXPECT_EQ("<unknown>", text(Archive::name("user/pkg/")));
	// The leading slash makes the first element empty, and an empty user is as unknown as a
	// missing one.
	EXPECT_EQ("<unknown>", text(Archive::user("/pkg/x")));

	/* an unknown type leaves name and version unknown */
	EXPECT_EQ("<unknown>", text(Archive::name("user/pkgs/name/1")));
	EXPECT_EQ("<unknown>", text(Archive::version("user/pkgs/name/1")));
	// The user comes before the type and is found without it.
	EXPECT_EQ("user",      text(Archive::user("user/pkgs/name/1")));
}


TEST(Depot_archive, download_and_binary_paths)
{
	// An index is downloaded as a single compressed file, hence ".xz", while the package gets
	// ".tar.xz".
	EXPECT_STREQ("u/pkg/a/1.tar.xz", Archive::download_file_path("u/pkg/a/1").string());
	EXPECT_STREQ("u/index/1.xz",     Archive::download_file_path("u/index/1").string());
	// The type is replaced by "bin" and the architecture is put before the name. A source path
	// without a version gives no binary path.
	EXPECT_EQ("u/bin/arm_v8a/vfs/1", text(Archive::bin_path("u/src/vfs/1", "arm_v8a")));
	EXPECT_EQ("<unknown>",           text(Archive::bin_path("u/src/vfs", "arm_v8a")));
}


TEST(Depot_archive, elements_are_cut_to_their_strings)
{
	/* 99 characters, the most a path holds */
	std::string const name(70, 'n'), version(22, 'v');
	Archive::Path const path(("u/pkg/" + name + "/" + version).c_str());
	// The path has 6 + 70 + 1 + 22 = 99 characters, and length() counts the terminating zero as
	// well. This shows that the path itself was not cut before its elements are compared.
	ASSERT_EQ(100u, path.length());
	EXPECT_EQ(name,    text(Archive::name(path)));
	EXPECT_EQ(version, text(Archive::version(path)));

	/* a name holds 79 characters, a version 39, as on Genode */
	std::string const long_version(45, 'v');
	Archive::Path const p2(("u/pkg/n/" + long_version).c_str());
	// The whole path has only 8 + 45 = 53 characters and fits, so it is the version's own type
	// that cuts 45 characters to 39.
	EXPECT_EQ(std::string(39, 'v'), text(Archive::version(p2)));
}
