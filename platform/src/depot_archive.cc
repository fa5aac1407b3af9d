/*
 * \brief  Elements of a depot archive path
 */

/* Genode includes */
#include <depot/archive.h>

using namespace Depot;

namespace {

	/* element 'idx' of 'path', an invalid (default) string when missing */
	template <typename STRING>
	STRING path_element(Archive::Path const &path, unsigned idx)
	{
		char const *s = path.string();

		// Each round stops at a slash and the loop's s++ steps over it. At the NUL it returns
		// before that step, so s never leaves the string. For "a/src/b" and idx 2, s ends up at
		// "b".
		for (unsigned i = 0; i < idx; i++, s++) {
			for (; *s && *s != '/'; s++);
			if (!*s)
				return STRING();
		}

		size_t len = 0;
		for (; s[len] && s[len] != '/'; len++);
		return STRING(Cstring(s, len));
	}
}


Archive::User Archive::user(Path const &path)
{
	return path_element<User>(path, 0);
}


Archive::Type Archive::type(Path const &path)
{
	// Holds seven characters. A longer element is cut to seven, which matches none of the shorter
	// names below.
	typedef String<8> Name;
	Name const name = path_element<Name>(path, 1);

	if (name == "pkg")   return PKG;
	if (name == "raw")   return RAW;
	if (name == "src")   return SRC;
	if (name == "image") return IMAGE;

	throw Unknown_archive_type();
}


Archive::Name Archive::name(Path const &path)
{
	// Called only for its exception, so a path of unknown type yields no name.
	type(path);
	return path_element<Name>(path, 2);
}


Archive::Version Archive::version(Path const &path)
{
	type(path);
	return path_element<Version>(path, 3);
}


bool Archive::index(Path const &path)
{
	return path_element<String<8>>(path, 1) == "index";
}
