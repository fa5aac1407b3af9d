/*
 * \brief  Which file a configured path names, as the file system resolves it
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

/* local includes */
#include <certforge/file_identity.h>
#include <certforge/names.h>

namespace {

	/**
	 * A directory entry: the nearest existing directory on the way to it,
	 * and the path from there, whose elements do not exist yet
	 */
	struct Entry
	{
		dev_t     device = 0;
		ino_t     inode  = 0;
		File_path rest   { };

		bool operator == (Entry const &other) const
		{
			return device == other.device && inode == other.inode && rest.equals(other.rest);
		}
	};
}


static Entry entry_of(File_path const &path)
{
	File_path directory = path;
	directory.strip_last_element();

	/* the last element is the entry itself, never followed */
	Names::Sibling rest { "/", path.last_element() };

	for (;;) {
		struct stat status { };
		if (stat(directory.string(), &status) == 0 && S_ISDIR(status.st_mode))
			return { status.st_dev, status.st_ino, File_path(rest.string()) };

		/* "/" always exists, so the loop ends there at the latest */
		rest = Names::Sibling("/", directory.last_element(), rest);
		directory.strip_last_element();
	}
}


static Entry entry_of(Configured_file const &file)
{
	if (file.role == Configured_file::OUTPUT)
		return entry_of(file.path);

	/* an input is read through a link at its name */
	char resolved[PATH_MAX] { };
	if (realpath(file.path.string(), resolved))
		return entry_of(File_path(resolved));

	return entry_of(file.path);
}


void check_distinct_files(Configured_file const *files, unsigned count)
{
	for (unsigned i = 0; i < count; i++) {
		if (Names::certforge_name(files[i].path.last_element())) {
			Genode::error("Path of '", files[i].name, "' in the config names a file that "
			              "certforge keeps for itself: '", files[i].path, "'");
			throw Config_exception();
		}
	}

	for (unsigned i = 0; i < count; i++) {
		for (unsigned j = i + 1; j < count; j++) {

			/* two inputs may well be one file */
			if (files[i].role == Configured_file::INPUT
			 && files[j].role == Configured_file::INPUT)
				continue;

			if (entry_of(files[i]) == entry_of(files[j])) {
				Genode::error("Paths of '", files[i].name, "' and '", files[j].name,
				              "' in the config name the same file");
				throw Config_exception();
			}
		}
	}
}
