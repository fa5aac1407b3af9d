/*
 * \brief  Regular files of a directory
 */

/* libc includes */
#include <errno.h>

/* local includes */
#include <agent/upload/directory.h>

using Azure_iot_client::Directory;


Directory::Directory(Path const &path) : _path(path), _stream(opendir(path.string()))
{
	// Throwing from the constructor keeps the destructor from running, so closedir never sees a
	// null stream.
	if (!_stream)
		throw Open_exception(errno);
}


Directory::~Directory() { closedir(_stream); }


bool Directory::next_file(Path &path)
{
	for (;;) {
		errno = 0;
		dirent const *entry = readdir(_stream);

		if (!entry) {
			if (errno != 0)
				throw Iterate_exception(errno);

			rewinddir(_stream);
			return false;
		}

		if (entry->d_type == DT_REG) {
			path = Path(_path, "/", entry->d_name);
			return true;
		}
	}
}
