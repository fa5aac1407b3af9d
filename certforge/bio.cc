/*
 * \brief  BIOs of a generation run: input files and content in memory
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <errno.h>
#include <limits.h>

/* local includes */
#include <certforge/bio.h>
#include <certforge/reason.h>


Bio::Bio(char const *what, char const *path) : _bio(BIO_new_file(path, "r"))
{
	if (!_bio.exists()) {
		Genode::error("Cannot open ", what, " '", path, "': ", system_reason(errno));
		throw Bio_file_exception();
	}
}


Memory_bio::Memory_bio(Content content)
:
	_bio(BIO_new(content == SECRET ? BIO_s_secmem() : BIO_s_mem()))
{
	if (!_bio.exists())
		throw_openssl_failure<Bio_memory_exception>("Cannot allocate a memory BIO");
}


void Memory_bio::append(void const *data, Genode::size_t length)
{
	if (length && (length > INT_MAX || BIO_write(ossl(), data, int(length)) != int(length)))
		throw_openssl_failure<Bio_memory_exception>("Cannot grow a memory BIO");
}


void Memory_bio::append_file(char const *what, char const *path)
{
	Bio input { what, path };

	char buffer[4096];
	for (;;) {
		errno = 0;
		int const n = BIO_read(input.ossl(), buffer, sizeof(buffer));
		if (n > 0) {
			append(buffer, Genode::size_t(n));
			continue;
		}
		/* the end of the file, or a read that failed, e.g. of a directory */
		if (!BIO_eof(input.ossl())) {
			Genode::error("Cannot read ", what, " '", path, "': ",
			              system_reason(errno ? errno : EIO));
			throw Bio_file_exception();
		}
		return;
	}
}
