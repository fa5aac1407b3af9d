/*
 * \brief  Output file that replaces its previous version as a whole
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
static int create_sibling(File_path const &path, Output_file::Sibling &name)
{
	File_path directory = path;
	directory.strip_last_element();

	Output_file::Sibling const pattern { directory, directory == "/" ? "" : "/",
	                                     ".certforge-XXXXXX" };
	char buffer[Output_file::Sibling::capacity()] { };
	Genode::copy_cstring(buffer, pattern.string(), sizeof(buffer));

	int const fd = mkstemp(buffer);
	if (fd >= 0)
		name = Output_file::Sibling(Genode::Cstring(buffer));
	return fd;
}


static bool write_all(int fd, char const *data, Genode::size_t length)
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
		_temporary = Sibling();
		_fail("write", error_number);
	}
}


void Output_file::_put_back_previous()
{
	if (_previous == "")
		return;

	if (rename(_previous.string(), _path.string()) != 0)
		Genode::error("Cannot put back the previous ", _what, " '", _path, "': ",
		              system_reason(errno), ", it is kept as '", _previous, "'");
	_previous = Sibling();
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

	if (!_in_place || _done)
		return;

	/* a later output failed: the previous state comes back */
	if (_previous != "") {
		_put_back_previous();
		Genode::warning("Previous ", _what, " put back at '", _path, "'");
	} else {
		unlink(_path.string());
		Genode::warning("New ", _what, " at '", _path, "' removed again");
	}
}


void Output_file::move_into_place()
{
	struct stat status { };
	if (lstat(_path.string(), &status) == 0) {
		if (S_ISDIR(status.st_mode))
			_fail("replace", EISDIR);

		/* kept under a name of our own until all outputs are in place */
		int const fd = create_sibling(_path, _previous);
		if (fd < 0)
			_fail("keep aside the previous", errno);
		close(fd);

		if (rename(_path.string(), _previous.string()) != 0) {
			int const error_number = errno;
			unlink(_previous.string());
			_previous = Sibling();
			_fail("replace", error_number);
		}
	}
	else if (errno != ENOENT)
		_fail("replace", errno);

	if (rename(_temporary.string(), _path.string()) != 0) {
		int const error_number = errno;
		_put_back_previous();
		_fail("replace", error_number);
	}
	_temporary = Sibling();
	_in_place  = true;
}


void Output_file::done()
{
	if (_previous != "" && unlink(_previous.string()) != 0)
		Genode::warning("Cannot remove the previous ", _what, " '", _previous, "': ",
		                system_reason(errno));
	_previous = Sibling();
	_done     = true;
}
