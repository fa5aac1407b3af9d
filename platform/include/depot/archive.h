/*
 * \brief  Elements of a depot archive path "user/type/name/version"
 */

#ifndef _INCLUDE__DEPOT__ARCHIVE_H_
#define _INCLUDE__DEPOT__ARCHIVE_H_

/* Genode includes */
#include <base/exception.h>
#include <util/string.h>

namespace Depot {

	using namespace Genode;

	struct Archive;

	/* elements as long as the whole path, so none is ever cut */
	typedef String<100> Archive_path;
	typedef String<100> Archive_user;
	typedef String<100> Archive_name;
	typedef String<100> Archive_version;
}


struct Depot::Archive
{
	typedef Archive_path    Path;
	typedef Archive_user    User;
	typedef Archive_name    Name;
	typedef Archive_version Version;

	enum Type { PKG = 0, RAW = 1, SRC = 2, IMAGE = 3 };

	struct Unknown_archive_type : Exception { };

	/**
	 * Element 0 of the path, an invalid string when missing
	 */
	static User user(Path const &path);

	/**
	 * Kind named by element 1
	 *
	 * \throw Unknown_archive_type
	 */
	static Type type(Path const &path);

	/**
	 * Element 2 of the path, an invalid string when missing
	 *
	 * \throw Unknown_archive_type
	 */
	static Name name(Path const &path);

	/**
	 * Element 3 of the path, an invalid string when missing
	 *
	 * \throw Unknown_archive_type
	 */
	static Version version(Path const &path);

	/**
	 * Whether the path names a depot index, "user/index/version"
	 */
	static bool index(Path const &path);
};

#endif /* _INCLUDE__DEPOT__ARCHIVE_H_ */
