/*
 * \brief  Tests of canonical paths
 */

/* Genode includes */
#include <os/path.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <string>

using namespace Genode;


TEST(Path, canonical_form)
{
	struct { char const *path; char const *pwd; char const *expected; } const cases[] = {
		{ "",            nullptr, "/"        },
		{ "/",           nullptr, "/"        },
		{ "rel",         nullptr, "/rel"     },
		{ "rel",         "/base", "/base/rel" },
		{ "rel/",        "/base/", "/base/rel/" },
		{ "//a//b//",    nullptr, "/a/b/"    },
		{ "/a/./b/.",    nullptr, "/a/b/"    },
		{ "/a/b/../c",   nullptr, "/a/c"     },
		{ "/..",         nullptr, "/"        },
		{ "/../../x",    nullptr, "/x"       },
		{ "a/../../b",   nullptr, "/b"       },
		{ "../x",        "/base", "/x"       },
		{ "/a/b/..",     nullptr, "/a/"      },
		{ "/.",          nullptr, "/"        },

		/* dots inside names are no directory references */
		{ "/a/b.",       nullptr, "/a/b."    },
		{ "/a/...",      nullptr, "/a/..."   },
		{ "/a/..b/.c",   nullptr, "/a/..b/.c" },
	};
	for (auto const &c : cases)
		EXPECT_STREQ(c.expected, Path<64>(c.path, c.pwd).string()) << c.path;

	EXPECT_STREQ("/", Path<64>().string());
}


TEST(Path, length_limits)
{
	/* an absolute path that is too long is cut */
	Path<8> const cut("/abcdefghij");
	EXPECT_STREQ("/abcdef", cut.string());

	/* and the cut never leaves a ".." element behind */
	EXPECT_STREQ("/", Path<6>("/a/..bc").string());

	EXPECT_STREQ("/abcdef", Path<8>("abcdef").string());
	EXPECT_THROW(Path<8>("abcdefg"), Path_base::Path_too_long);
	EXPECT_THROW(Path<8>("xy", "/base/"), Path_base::Path_too_long);

	Path<8> path("/abc");
	EXPECT_THROW(path.append("defg"), Path_base::Path_too_long);
	EXPECT_THROW(path.append_element("def"), Path_base::Path_too_long);
	EXPECT_STREQ("/abc", path.string());
}


TEST(Path, editing)
{
	Path<64> path("/a/b");
	path.append("d");
	EXPECT_STREQ("/a/bd", path.string());
	path.append_element("e");
	EXPECT_STREQ("/a/bd/e", path.string());
	path.append_element("../f");
	EXPECT_STREQ("/a/bd/f", path.string());

	struct {
		char const *path; char const *last; char const *stripped; char const *kept;
		bool single;
	} const cases[] = {
		{ "/a/b/c", "c",  "/a/b", "/c",  false },
		{ "/a/b/",  "b/", "/a",   "/b/", false },
		{ "/rel",   "rel", "/",   "/rel", true },
		{ "/x/",    "x/", "/",    "/x/", true  },
		{ "/",      "",   "/",    "/",   false },
	};
	for (auto const &c : cases) {
		Path<64> p(c.path);
		EXPECT_STREQ(c.last, p.last_element()) << c.path;
		EXPECT_EQ(c.single, p.has_single_element()) << c.path;

		Path<64> stripped(c.path);
		stripped.strip_last_element();
		EXPECT_STREQ(c.stripped, stripped.string()) << c.path;

		Path<64> kept(c.path);
		kept.keep_only_last_element();
		EXPECT_STREQ(c.kept, kept.string()) << c.path;
	}
}


TEST(Path, strip_prefix_on_element_boundaries)
{
	struct {
		char const *path; char const *prefix; bool stripped; char const *result;
	} const cases[] = {
		{ "/a/b",  "/a",  true,  "/b"   },
		{ "/a",    "/a",  true,  "/"    },
		{ "/ab/c", "/a",  false, "/ab/c" },
		{ "/a/b",  "/a/", true,  "/b"   },
		{ "/a/b",  "/",   true,  "/a/b" },
		{ "/a/b",  "/x",  false, "/a/b" },
	};
	for (auto const &c : cases) {
		Path<64> p(c.path);
		EXPECT_EQ(c.stripped, p.strip_prefix(c.prefix)) << c.path << " " << c.prefix;
		EXPECT_STREQ(c.result, p.string()) << c.path << " " << c.prefix;
	}
}


TEST(Path, comparison_and_copies)
{
	Path<64> const a("/x/y");
	EXPECT_TRUE(a == "/x/y");
	EXPECT_TRUE(a != "/x/y/");
	EXPECT_TRUE(a.equals(Path<64>("/x//y")));

	Path<64> copy(a);
	EXPECT_STREQ("/x/y", copy.string());
	copy = Path<64>("/z");
	EXPECT_STREQ("/z", copy.string());
	copy = copy;
	EXPECT_STREQ("/z", copy.string());

	Path<4> const narrow(a);
	EXPECT_STREQ("/x/", narrow.string());

	EXPECT_STREQ("/x/y", String<16>(a).string());
}
