/*
 * \brief  File BIO
 */

/* libc includes */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* local includes */
#include <certforge/bio.h>


BIO *Bio::_open(char const *path, Mode mode)
{
	switch (mode) {
	case READ:  return BIO_new_file(path, "r");
	case WRITE: return BIO_new_file(path, "w");
	case WRITE_OWNER_ONLY:
		{
			/* an existing file keeps its mode on open, hence the fchmod */
			int const fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
			if (fd < 0)
				return nullptr;

			BIO * const bio = fchmod(fd, 0600) == 0 ? BIO_new_fd(fd, BIO_CLOSE) : nullptr;
			if (!bio)
				close(fd);
			return bio;
		}
	}
	throw Bio_mode_exception();
}


Bio::Bio(char const *path, Mode mode) : _bio(_open(path, mode))
{
	if (!_bio.exists())
		throw Bio_file_exception();
}


void Bio::write(void const *data, int length)
{
	if (length > 0 && BIO_write(ossl(), data, length) != length)
		throw Bio_write_exception();
}


void Bio::append_file(char const *path)
{
	Bio input { path, READ };

	char buffer[4096];
	for (int n; (n = BIO_read(input.ossl(), buffer, sizeof(buffer))) > 0; )
		write(buffer, n);
}


void Bio::flush()
{
	if (BIO_flush(ossl()) <= 0)
		throw Bio_write_exception();
}
