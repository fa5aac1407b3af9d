/*
 * \brief  Depot archive as the depot installer hands it to its callbacks
 */

#ifndef _AGENT__MANAGEMENT__DEPOT_ARCHIVE_H_
#define _AGENT__MANAGEMENT__DEPOT_ARCHIVE_H_

/* Genode includes */
#include <util/string.h>

namespace Management { struct Depot_archive; }


struct Management::Depot_archive
{
	using Path = Genode::String<100>;
	using Name = Genode::String<80>;

	Path const path;   /* as the download manager reported it */
	Name const name;   /* third element of the path, empty if it has fewer */

	static Name name_of(Path const &path)
	{
		char const *element = path.string();
		for (unsigned slashes = 0; slashes < 2; element++) {
			if (!*element)
				return Name();
			if (*element == '/')
				slashes++;
		}

		Genode::size_t length = 0;
		while (element[length] && element[length] != '/')
			length++;

		return Name(Genode::Cstring(element, length));
	}

	Depot_archive(Path const &path) : path(path), name(name_of(path)) { }
};

#endif /* _AGENT__MANAGEMENT__DEPOT_ARCHIVE_H_ */
