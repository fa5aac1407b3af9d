/*
 * \brief  BIOs of a generation run: input files and content in memory
 */

#ifndef _CERTFORGE__BIO_H_
#define _CERTFORGE__BIO_H_

/* Genode includes */
#include <base/stdint.h>

/* OpenSSL includes */
#include <openssl/bio.h>

/* local includes */
#include <certforge/exception.h>
#include <certforge/owned.h>

/**
 * File BIO opened for reading
 */
class Bio : Genode::Noncopyable
{
	private:

		Owned<BIO, BIO_free_all> const _bio;

	public:

		/**
		 * \param what  what the file holds, for the error message
		 *
		 * \throw Bio_file_exception  the file cannot be opened, the reason is logged
		 */
		Bio(char const *what, char const *path);

		BIO *ossl() const { return _bio.ptr(); }
};


/**
 * Bytes in memory, e.g. the content of an output file before it is written
 */
class Memory_bio : Genode::Noncopyable
{
	public:

		enum Content {
			PUBLIC,
			SECRET, /* kept in secure memory and cleared when freed */
		};

	private:

		Owned<BIO, BIO_free_all> const _bio;

	public:

		/**
		 * \throw Bio_memory_exception
		 */
		Memory_bio(Content);

		BIO *ossl() const { return _bio.ptr(); }

		/**
		 * \throw Bio_memory_exception
		 */
		void append(void const *data, Genode::size_t length);

		void append(Memory_bio const &other)
		{
			other.with_bytes([&] (char const *data, Genode::size_t length) {
				append(data, length); });
		}

		/**
		 * Append every byte of the file at 'path', unchanged
		 *
		 * \param what  what the file holds, for the error messages
		 *
		 * \throw Bio_file_exception  the file cannot be read, the reason is logged
		 */
		void append_file(char const *what, char const *path);

		/**
		 * Call 'fn(char const *data, size_t length)' with the bytes
		 */
		template <typename FN>
		void with_bytes(FN const &fn) const
		{
			char *data = nullptr;
			long const length = BIO_get_mem_data(ossl(), &data);
			fn(data, length > 0 ? Genode::size_t(length) : 0);
		}
};

#endif /* _CERTFORGE__BIO_H_ */
