/*
 * \brief  New content of an output file, written beside its target
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* local includes */
#include <certforge/output_file.h>
#include <certforge/reason.h>


/**
 * Create a file of our own beside 'path', return its descriptor or -1
 *
 * The name is new: the file is created exclusively, never through a link
 * that someone put there.
 */
int create_sibling(File_path const &path, Names::Sibling &name)
{
	File_path directory = path;
	directory.strip_last_element();

	Names::Sibling const pattern = Names::sibling(directory, Names::TEMPORARY);
	char buffer[Names::Sibling::capacity()] { };
	Genode::copy_cstring(buffer, pattern.string(), sizeof(buffer));

	int const fd = mkstemp(buffer);
	if (fd >= 0)
		name = Names::Sibling(Genode::Cstring(buffer));
	return fd;
}


bool write_all(int fd, char const *data, Genode::size_t length)
{
	while (length) {
		ssize_t const n = write(fd, data, length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data   += n;
		length -= Genode::size_t(n);
	}
	return true;
}


void Output_file::_fail(char const *step, int error_number)
{
	Genode::error("Cannot ", step, " ", _what, " '", _path, "': ", system_reason(error_number));
	throw Output_file_exception();
}


void Output_file::_write_temporary(Access access, Memory_bio const &content)
{
	struct stat status { };
	if (lstat(_path.string(), &status) == 0 && S_ISDIR(status.st_mode))
		_fail("write", EISDIR);

	int const fd = create_sibling(_path, _temporary);
	if (fd < 0)
		_fail("create the new file for", errno);

	/* the creation mode is subject to the umask, an explicit change is not */
	bool written = fchmod(fd, mode_t(access)) == 0;

	content.with_bytes([&] (char const *data, Genode::size_t length) {
		written = written && write_all(fd, data, length); });

	/* on the disk before it replaces anything */
	written = written && fsync(fd) == 0;

	int error_number = errno;
	if (close(fd) != 0 && written) {
		written      = false;
		error_number = errno;
	}
	if (!written) {
		unlink(_temporary.string());
		_temporary = Names::Sibling();
		_fail("write", error_number);
	}
}


Output_file::Output_file(char const *what, File_path const &path, Access access,
                         Memory_bio const &content)
:
	_what(what), _path(path)
{
	_write_temporary(access, content);
}


Output_file::~Output_file()
{
	if (_temporary != "")
		unlink(_temporary.string());
}
