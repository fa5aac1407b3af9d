/*
 * \brief  Regular files of a directory
 */

#ifndef _AGENT__UPLOAD__DIRECTORY_H_
#define _AGENT__UPLOAD__DIRECTORY_H_

/* Genode includes */
#include <base/exception.h>
#include <util/noncopyable.h>
#include <util/string.h>

/* libc includes */
#include <dirent.h>

namespace Azure_iot_client { class Directory; }


class Azure_iot_client::Directory : Genode::Noncopyable
{
	public:

		using Path = Genode::String<256>;

		/**
		 * Failure of the directory stream, with the 'errno' it left
		 */
		struct Exception : Genode::Exception
		{
			int const error;

			Exception(int error) : error(error) { }
		};

		struct Open_exception    : Exception { using Exception::Exception; };
		struct Iterate_exception : Exception { using Exception::Exception; };

	private:

		Path const _path;
		DIR *      _stream;

	public:

		/**
		 * \throw Open_exception
		 */
		Directory(Path const &path);

		~Directory();

		/**
		 * Call 'fn(Path const &)' for each regular file, in the order of the
		 * directory stream
		 *
		 * Sub-directories, links, devices and entries of unknown type are
		 * left out. A path longer than 255 characters is cut. Afterwards the
		 * stream starts over, so the directory can be walked again.
		 *
		 * \throw Iterate_exception
		 */
		template <typename FN>
		void for_each_file(FN const &fn)
		{
			Path path { };
			while (next_file(path))
				fn(path);
		}

		/**
		 * Path of the next regular file, false once the stream is through
		 * and starts over
		 *
		 * \throw Iterate_exception
		 */
		bool next_file(Path &path);
};

#endif /* _AGENT__UPLOAD__DIRECTORY_H_ */
