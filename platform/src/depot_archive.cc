/*
 * \brief  Elements of a depot archive path
 */

/* Genode includes */
#include <depot/archive.h>

using namespace Depot;

namespace {

	/* element 'idx' of 'path', Unknown when missing or empty */
	template <typename STRING>
	Attempt<STRING, Archive::Unknown> path_element(Archive::Path const &path, unsigned idx)
	{
		char const *s = path.string();

		// Each round stops on a slash and the loop's s++ steps over it. With "u/src/n/v" and idx
		// 2, s ends at "n". The NUL test must come before that step, or s would run past the end
		// of the string.
		for (unsigned i = 0; i < idx; i++, s++) {
			for (; *s && *s != '/'; s++);
			if (!*s)
				return Archive::Unknown { };
		}

		size_t len = 0;
		for (; s[len] && s[len] != '/'; len++);
		// Catches a trailing slash as well as a doubled one: "u/src/" has no element 2.
		if (!len)
			return Archive::Unknown { };

		return STRING(Cstring(s, len));
	}

	// A missing element equals no text, so the result is then false.
	bool element_equals(Archive::Path const &path, unsigned idx, char const *text)
	{
		return path_element<Archive::Name>(path, idx).convert<bool>(
			[&] (Archive::Name const &name) { return name == text; },
			[&] (Archive::Unknown)          { return false; });
	}
}


Archive::User_result Archive::user(Path const &path)
{
	return path_element<User>(path, 0);
}


Archive::Type_result Archive::type(Path const &path)
{
	using Element = String<8>;

	// String<8> keeps seven characters. The longest type name has five, so an element that was cut
	// can't match by accident.
	return path_element<Element>(path, 1).convert<Type_result>(
		[&] (Element const &name) -> Type_result {
			if (name == "pkg")   return PKG;
			if (name == "raw")   return RAW;
			if (name == "api")   return API;
			if (name == "src")   return SRC;
			if (name == "bin")   return BIN;
			if (name == "dbg")   return DBG;
			if (name == "image") return IMAGE;
			if (name == "index") return INDEX;
			return Unknown { };
		},
		[&] (Unknown) -> Type_result { return Unknown { }; });
}


bool Archive::index(Path const &path) { return element_equals(path, 1, "index"); }


bool Archive::image_index(Path const &path)
{
	return element_equals(path, 1, "image") && element_equals(path, 2, "index");
}


// Also true for a path that ends after "image", since its missing element 2 differs from "index".
bool Archive::image(Path const &path)
{
	return element_equals(path, 1, "image") && !element_equals(path, 2, "index");
}


Archive::Name_result Archive::name(Path const &path)
{
	return type(path).convert<Name_result>(
		[&] (Type t) -> Name_result {
			switch (t) {
			case PKG: case RAW: case API: case SRC: case IMAGE:
				return path_element<Name>(path, 2);
			// The architecture takes position 2 here, as in "u/bin/arch/n/v", which moves name and
			// version back by one.
			case BIN: case DBG:
				return path_element<Name>(path, 3);
			case INDEX:
				break;
			}
			return Unknown { };
		},
		[&] (Unknown) -> Name_result { return Unknown { }; });
}


Archive::Version_result Archive::version(Path const &path)
{
	return type(path).convert<Version_result>(
		[&] (Type t) -> Version_result {
			switch (t) {
			case PKG: case RAW: case API: case SRC:
				return path_element<Version>(path, 3);
			// An index path has no name, so its version directly follows the type: "u/index/v".
			case INDEX:
				return path_element<Version>(path, 2);
			case BIN: case DBG:
				return path_element<Version>(path, 4);
			case IMAGE:
				break;
			}
			return Unknown { };
		},
		[&] (Unknown) -> Version_result { return Unknown { }; });
}


Archive::Path Archive::download_file_path(Path path)
{
	// "u/index/v" becomes "u/index/v.xz", while "u/pkg/n/v" becomes "u/pkg/n/v.tar.xz".
	return (index(path) || image_index(path)) ? Path(path, ".xz") : Path(path, ".tar.xz");
}


// Turns "u/src/n/v" into "u/bin/arch/n/v". The type of 'src' is not checked beyond what name() and
// version() need, and the first element found missing makes the whole result Unknown.
Archive::Bin_path_result Archive::bin_path(Path const &src, Arch const &arch)
{
	return user(src).convert<Bin_path_result>(
		[&] (User const &user) {
			return name(src).convert<Bin_path_result>(
				[&] (Name const &name) {
					return version(src).convert<Bin_path_result>(
						[&] (Version const &version) {
							return Path(user, "/bin/", arch, "/", name, "/", version); },
						[&] (Unknown) -> Bin_path_result { return Unknown { }; });
				},
				[&] (Unknown) -> Bin_path_result { return Unknown { }; });
		},
		[&] (Unknown) -> Bin_path_result { return Unknown { }; });
}
