/*
 * \brief  Elements of a depot archive path "user/type/name/version"
 *
 * Binary archives ("bin", "dbg") have the path "user/type/arch/name/version",
 * an index "user/index/version".
 */

#ifndef _INCLUDE__DEPOT__ARCHIVE_H_
#define _INCLUDE__DEPOT__ARCHIVE_H_

/* Genode includes */
#include <util/attempt.h>
#include <util/string.h>

namespace Depot {

	using namespace Genode;

	struct Archive;
}


struct Depot::Archive
{
	using Path    = String<100>;
	using User    = String<64>;
	using Name    = String<80>;
	using Arch    = String<10>;
	using Version = String<40>;

	/* the order is Genode's, never rely on the numbers */
	enum Type { PKG, RAW, API, SRC, BIN, DBG, IMAGE, INDEX };

	/* the path lacks the element, or names no known type */
	struct Unknown { };

	using User_result     = Attempt<User,    Unknown>;
	using Type_result     = Attempt<Type,    Unknown>;
	using Name_result     = Attempt<Name,    Unknown>;
	using Version_result  = Attempt<Version, Unknown>;
	using Bin_path_result = Attempt<Path,    Unknown>;

	/**
	 * Element 0 of the path
	 */
	static User_result user(Path const &path);

	/**
	 * Kind named by element 1
	 */
	static Type_result type(Path const &path);

	/**
	 * Whether the path names a depot index, "user/index/version"
	 */
	static bool index(Path const &path);

	/**
	 * Whether the path names a system-image index, "user/image/index"
	 */
	static bool image_index(Path const &path);

	/**
	 * Whether the path names a system image
	 */
	static bool image(Path const &path);

	/**
	 * Element 2 of the path, element 3 of a binary archive
	 */
	static Name_result name(Path const &path);

	/**
	 * Element 3 of the path, element 4 of a binary archive, 2 of an index
	 */
	static Version_result version(Path const &path);

	/**
	 * File to download for the path: ".xz" after an index, ".tar.xz" else
	 */
	static Path download_file_path(Path path);

	/**
	 * Path of the binary archive for architecture 'arch' of a src archive
	 */
	static Bin_path_result bin_path(Path const &src, Arch const &arch);
};

#endif /* _INCLUDE__DEPOT__ARCHIVE_H_ */
