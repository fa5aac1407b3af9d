/*
 * \brief  Names that certforge keeps for itself beside its outputs
 *
 * The lock and the commit record live in the private key's directory, the
 * new files and the previous ones while they are replaced beside their
 * targets. A run removes what an interrupted one left of them.
 */

#ifndef _CERTFORGE__NAMES_H_
#define _CERTFORGE__NAMES_H_

/* local includes */
#include <certforge/paths.h>

namespace Names {

	static constexpr char const *LOCK      = ".certforge.lock";
	static constexpr char const *RECORD    = ".certforge.commit";
	static constexpr char const *ROLLBACK  = ".certforge.rollback";

	/* of a new file, named by 'mkstemp' */
	static constexpr char const *TEMPORARY = ".certforge-XXXXXX";

	/* of a previous file while it is being replaced */
	static constexpr char const *PREVIOUS  = ".previous";

	/* a file beside a configured path */
	using Sibling = Genode::String<FILE_PATH_SIZE + 32>;

	inline Sibling sibling(File_path const &directory, char const *name)
	{
		char const * const text = directory.string();
		bool const slash = text[0] && text[Genode::strlen(text) - 1] == '/';
		return Sibling(directory, slash ? "" : "/", name);
	}

	/**
	 * Whether 'name' is one of the names above
	 */
	bool certforge_name(char const *name);

	/**
	 * Whether 'name' is a new or previous file of a commit
	 */
	bool temporary_name(char const *name);
}

#endif /* _CERTFORGE__NAMES_H_ */
