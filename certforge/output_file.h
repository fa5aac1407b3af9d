/*
 * \brief  New content of an output file, written beside its target
 *
 * The content goes to a new file beside the target first, so the target
 * never holds a part of it. The commit then replaces the target's
 * directory entry, be it a file, a symbolic or a hard link, without
 * writing through it.
 */

#ifndef _CERTFORGE__OUTPUT_FILE_H_
#define _CERTFORGE__OUTPUT_FILE_H_

/* local includes */
#include <certforge/bio.h>
#include <certforge/names.h>

struct Output_file_exception : Genode::Exception { };

class Output_file : Genode::Noncopyable
{
	public:

		enum Access { OWNER_ONLY = 0600, READABLE = 0644 };

	private:

		char const * const _what;

		File_path const _path;

		Names::Sibling _temporary { };   /* the new content until it is committed */

		[[noreturn]] void _fail(char const *step, int error_number);

		void _write_temporary(Access, Memory_bio const &);

	public:

		/**
		 * Write 'content' to a new file beside 'path', created exclusively,
		 * with the mode 'access' whatever the umask, and flushed to the disk
		 *
		 * \param what  what the file holds, for the messages
		 *
		 * \throw Output_file_exception  the failure is logged, nothing is left
		 */
		Output_file(char const *what, File_path const &path, Access access,
		            Memory_bio const &content);

		/**
		 * Remove the new file unless it was committed
		 */
		~Output_file();

		char const           *what()      const { return _what; }
		File_path      const &path()      const { return _path; }
		Names::Sibling const &temporary() const { return _temporary; }

		/**
		 * The commit took the new file over
		 */
		void committed() { _temporary = Names::Sibling(); }
};


/**
 * Create a new file of our own beside 'path', exclusively
 *
 * \return  its descriptor, its name in 'name', or -1 with 'errno' set
 */
int create_sibling(File_path const &path, Names::Sibling &name);

/**
 * Write every byte to 'fd', false with 'errno' set on a failure
 */
bool write_all(int fd, char const *data, Genode::size_t length);

#endif /* _CERTFORGE__OUTPUT_FILE_H_ */
