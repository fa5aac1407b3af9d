/*
 * \brief  Output file that replaces its previous version as a whole
 *
 * The content goes to a new file beside the target first, so the target
 * never holds a part of it. Moved into place, the new file replaces the
 * target's directory entry, be it a file, a symbolic or a hard link,
 * without writing through it. The previous file is kept aside until all
 * outputs of a run are in place, so that a later failure can put it back.
 */

#ifndef _CERTFORGE__OUTPUT_FILE_H_
#define _CERTFORGE__OUTPUT_FILE_H_

/* local includes */
#include <certforge/bio.h>
#include <certforge/paths.h>

struct Output_file_exception : Genode::Exception { };

class Output_file : Genode::Noncopyable
{
	public:

		enum Access { OWNER_ONLY = 0600, READABLE = 0644 };

		/* a file name beside the target */
		using Sibling = Genode::String<FILE_PATH_SIZE + 32>;

	private:

		char const * const _what;

		File_path const _path;

		Sibling _temporary { };   /* the new content until it is in place */
		Sibling _previous  { };   /* the previous file while it is kept aside */

		bool _in_place = false;
		bool _done     = false;

		[[noreturn]] void _fail(char const *step, int error_number);

		void _write_temporary(Access, Memory_bio const &);
		void _put_back_previous();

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
		 * Put the previous file back and remove the new one, unless 'done'
		 */
		~Output_file();

		/**
		 * Replace the file at the path by the new one
		 *
		 * \throw Output_file_exception  the failure is logged, the previous
		 *                               file is in its place
		 */
		void move_into_place();

		/**
		 * Let go of the previous file once all outputs are in place
		 */
		void done();
};

#endif /* _CERTFORGE__OUTPUT_FILE_H_ */
