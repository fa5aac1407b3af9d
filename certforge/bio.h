/*
 * \brief  File BIO
 */

#ifndef _CERTFORGE__BIO_H_
#define _CERTFORGE__BIO_H_

/* OpenSSL includes */
#include <openssl/bio.h>

/* local includes */
#include <certforge/exception.h>
#include <certforge/owned.h>

class Bio : Genode::Noncopyable
{
	public:

		enum Mode {
			READ             = 0,
			WRITE            = 1, /* created or truncated */
			WRITE_OWNER_ONLY = 2, /* like WRITE, but mode 0600 from the start */
		};

	private:

		Owned<BIO, BIO_free_all> const _bio;

		static BIO *_open(char const *path, Mode mode);

	public:

		/**
		 * \throw Bio_mode_exception  for an unknown mode, nothing opened
		 * \throw Bio_file_exception  if the file cannot be opened
		 */
		Bio(char const *path, Mode mode);

		BIO *ossl() const { return _bio.ptr(); }

		/**
		 * \throw Bio_write_exception
		 */
		void write(void const *data, int length);

		/**
		 * Append every byte of the file at 'path'
		 *
		 * \throw Bio_file_exception   if the file cannot be opened
		 * \throw Bio_write_exception
		 */
		void append_file(char const *path);

		/**
		 * Push buffered bytes to the file, so that a full disk is noticed
		 *
		 * \throw Bio_write_exception
		 */
		void flush();
};

#endif /* _CERTFORGE__BIO_H_ */
