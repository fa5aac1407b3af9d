/*
 * \brief  The one commit of a run's three outputs
 *
 * The new files are complete and on the disk beside their targets before
 * the commit begins. The commit then records durably which new file
 * replaces which target, replaces them, flushes their directories and
 * removes the record. A run that finds a record of a commit that an
 * earlier run did not end finishes it, or, where a replacement fails,
 * rolls it back, before it does anything else. So a kill or a power cut at
 * any instant leaves the outputs wholly as they were or wholly new.
 *
 * Each replacement keeps the previous file under a name of its own until
 * the commit is done, so that a failure on the way can put it back.
 */

#ifndef _CERTFORGE__COMMIT_H_
#define _CERTFORGE__COMMIT_H_

/* local includes */
#include <certforge/output_file.h>

struct Commit_exception : Genode::Exception { };

class Commit : Genode::Noncopyable
{
	public:

		enum { OUTPUTS = 3 };

		struct Record;

	private:

		File_path const _record_directory;

		Output_file * const _files[OUTPUTS];

	public:

		/**
		 * \param record_directory  where the record is kept, the private
		 *                          key's directory
		 */
		Commit(File_path const &record_directory, Output_file &private_key,
		       Output_file &certificate, Output_file &identity)
		:
			_record_directory(record_directory),
			_files { &private_key, &certificate, &identity }
		{ }

		/**
		 * Replace the targets by the new files, durably
		 *
		 * \throw Commit_exception      the failure is logged, the previous
		 *                              files are back in their places
		 * \throw Bio_memory_exception  no memory for the record, nothing
		 *                              replaced
		 */
		void apply();

		/**
		 * Finish or roll back a commit that a run began and did not end
		 *
		 * \throw Commit_exception    the failure is logged, the record stays
		 *                            for the next run
		 * \throw Bio_file_exception  the record cannot be read, logged
		 */
		static void recover(File_path const &record_directory);
};


/**
 * Remove what interrupted runs left of new and previous files in 'directory'
 *
 * Only a run that holds the lock and has recovered any recorded commit may
 * call this.
 */
void remove_leftover_files(File_path const &directory);

#endif /* _CERTFORGE__COMMIT_H_ */
