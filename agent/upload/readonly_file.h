/*
 * \brief  File opened for reading its bytes into a transfer
 */

#ifndef _AGENT__UPLOAD__READONLY_FILE_H_
#define _AGENT__UPLOAD__READONLY_FILE_H_

/* Genode includes */
#include <base/exception.h>
#include <base/stdint.h>
#include <util/noncopyable.h>

/* libc includes */
#include <stdio.h>

namespace Azure_iot_client { class Readonly_file; }


class Azure_iot_client::Readonly_file : Genode::Noncopyable
{
	private:

		FILE *_file;

	public:

		struct Exception      : Genode::Exception { };
		struct Open_exception : Exception { };
		struct Read_exception : Exception { };

		/**
		 * \throw Open_exception
		 */
		Readonly_file(char const *path);

		~Readonly_file();

		/**
		 * Size of the file in bytes, reading goes on from its start
		 *
		 * \throw Read_exception
		 */
		Genode::size_t size();

		/**
		 * Go on reading at 'offset' bytes from the start
		 *
		 * \throw Read_exception
		 */
		void seek(Genode::size_t offset);

		/**
		 * Read up to 'count' bytes into 'dst'
		 *
		 * \return  number of bytes read, fewer than 'count' at the end of
		 *          the file or after a read error
		 */
		Genode::size_t read(char *dst, Genode::size_t count);

		bool end_reached() const;
};

#endif /* _AGENT__UPLOAD__READONLY_FILE_H_ */
