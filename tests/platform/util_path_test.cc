/*
 * \brief  Tests of canonical paths
 */

/* Genode includes */
#include <os/path.h>

/* standard-library includes */
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace Genode;


// Checks that paths are kept in canonical form within a fixed capacity that includes the
// terminator. Construction and appending resolve empty, "." and ".." elements, and the editing
// operations work on that result, where a trailing slash is significant. Text that does not fit is
// treated in two ways: an absolute path is cut, while a relative path or an append throws. The
// last test repeats the operations on tiny buffers to show that they stay within bounds.
TEST(Path, canonical_form)
{
	// The second column is the directory a relative path starts from, with null meaning the root.
	// A ".." at the root stays there, so "../x" in "/base" gives "/x". A final "." or ".." leaves
	// a trailing slash, as in "/a/b/.." to "/a/".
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
	// Capacity 8 leaves seven characters, the leading slash included.
	EXPECT_STREQ("/abcdef", cut.string());

	/* and the cut never leaves a ".." element behind */
	EXPECT_STREQ("/", Path<6>("/a/..bc").string());

	EXPECT_STREQ("/abcdef", Path<8>("abcdef").string());
	// The added slash counts: "/abcdef" just fits with seven characters, "/abcdefg" would need
	// eight.
	EXPECT_THROW(Path<8>("abcdefg"), Path_base::Path_too_long);
	EXPECT_THROW(Path<8>("xy", "/base/"), Path_base::Path_too_long);

	Path<8> path("/abc");
	EXPECT_THROW(path.append("defg"), Path_base::Path_too_long);
	EXPECT_THROW(path.append_element("def"), Path_base::Path_too_long);
	// A failed append leaves the path as it was.
	EXPECT_STREQ("/abc", path.string());
}


TEST(Path, editing)
{
	Path<64> path("/a/b");
	// append joins the text directly, so "b" becomes "bd"; append_element puts a slash in between.
	path.append("d");
	EXPECT_STREQ("/a/bd", path.string());
	path.append_element("e");
	EXPECT_STREQ("/a/bd/e", path.string());
	// The result is made canonical again: "/a/bd/e/../f" loses the "e".
	path.append_element("../f");
	EXPECT_STREQ("/a/bd/f", path.string());

	// A trailing slash belongs to the last element, so "/a/b/" ends in "b/" and strips to "/a".
	// The root has no element and does not count as a single one.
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
	// The prefix must end where an element ends, hence "/a" does not match "/ab/c". What remains
	// keeps its leading slash, and the prefix "/" matches without removing anything.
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
	// Self-assignment must not damage the buffer it reads from.
	copy = copy;
	EXPECT_STREQ("/z", copy.string());

	// Copying into a smaller path cuts as for an absolute path: three characters remain.
	Path<4> const narrow(a);
	EXPECT_STREQ("/x/", narrow.string());

	EXPECT_STREQ("/x/y", String<16>(a).string());
}


namespace {

	/* path over a caller's buffer of exactly 'capacity' bytes */
	struct Path_in_buffer : Path_base
	{
		// The buffer belongs to the caller and must outlive the path. Construction overwrites
		// whatever it held.
		Path_in_buffer(char *buf, size_t capacity, char const *path)
		: Path_base(buf, capacity) { _import(path); }
	};

	struct Small_path_case
	{
		size_t capacity; char const *path;
		char const *string; char const *last; bool single; char const *stripped;
		char const *kept;
	};

	/* every operation on the path, as text */
	std::string operations(char *buf, Small_path_case const &c)
	{
		std::string result;
		// The three paths use the same buffer in turn, each overwriting the one before, so results
		// are copied to the string before the next path is built.
		Path_in_buffer path(buf, c.capacity, c.path);
		result += std::string(path.string()) + "|" + path.last_element() + "|"
		        + (path.has_single_element() ? "single" : "not single");

		path.strip_last_element();
		result += std::string("|") + path.string();

		Path_in_buffer kept(buf, c.capacity, c.path);
		kept.keep_only_last_element();
		result += std::string("|") + kept.string();

		Path_in_buffer edited(buf, c.capacity, c.path);
		// Whether this throws depends on the capacity and is not compared; the call is made for
		// its memory accesses, as is strip_prefix.
		try { edited.append_element("x"); } catch (Path_base::Path_too_long) { }
		edited.strip_prefix("/");
		return result;
	}
}


/*
 * The heap buffer of exactly the capacity lets the sanitizer build see a
 * read past it; the guard byte behind the second buffer shows a write in
 * any build.
 */
TEST(Path, small_capacities_stay_inside_their_buffer)
{
	// Capacity 1 has room for the terminator alone, so even "/" becomes empty. "/a/b" is cut to
	// "/a" at capacity 3 and to "/a/" at 4, which changes its last element from "a" to "a/".
	Small_path_case const cases[] = {
		{ 1, "/abc", "",    "",   false, "",   ""   },
		{ 1, "/",    "",    "",   false, "",   ""   },
		{ 2, "/abc", "/",   "",   false, "/",  "/"  },
		{ 3, "/abc", "/a",  "a",  true,  "/",  "/a" },
		{ 3, "/a/b", "/a",  "a",  true,  "/",  "/a" },
		{ 4, "/a/b", "/a/", "a/", true,  "/",  "/a/" },
	};
	for (Small_path_case const &c : cases) {
		SCOPED_TRACE(std::to_string(c.capacity) + " " + c.path);
		std::string const expected = std::string(c.string) + "|" + c.last + "|"
		                           + (c.single ? "single" : "not single") + "|"
		                           + c.stripped + "|" + c.kept;

		std::unique_ptr<char[]> exact(new char[c.capacity]);
		EXPECT_EQ(expected, operations(exact.get(), c));

		char const GUARD = '\x7f';
		// One byte more than the path is told about; that last byte must still hold the guard
		// after all operations.
		std::string guarded(c.capacity + 1, GUARD);
		EXPECT_EQ(expected, operations(guarded.data(), c));
		EXPECT_EQ(GUARD, guarded[c.capacity]);
	}

	/* "/" does not fit, so a relative path cannot be made */
	EXPECT_THROW(Path<1>("rel"), Path_base::Path_too_long);
	// An absolute path is cut even down to nothing, where the relative one above throws.
	EXPECT_STREQ("", Path<1>("/abc").string());
}
