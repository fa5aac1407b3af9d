/*
 * \brief  The one commit of a run's three outputs
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* local includes */
#include <certforge/commit.h>
#include <certforge/reason.h>

using Names::Sibling;


static bool exists(char const *path)
{
	struct stat status { };
	return lstat(path, &status) == 0;
}


static File_path directory_of(File_path const &path)
{
	File_path directory = path;
	directory.strip_last_element();
	return directory;
}


/**
 * Flush the directory's entries to the disk
 *
 * A file system that cannot flush a directory answers EINVAL; there the
 * entries are as durable as that file system makes them.
 */
static bool sync_directory(File_path const &directory)
{
	int const fd = open(directory.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		Genode::error("Cannot open directory '", directory, "': ", system_reason(errno));
		return false;
	}
	bool const synced = fsync(fd) == 0 || errno == EINVAL;
	int  const error_number = errno;
	close(fd);
	if (!synced)
		Genode::error("Cannot flush directory '", directory, "': ",
		              system_reason(error_number));
	return synced;
}


static bool remove_file(char const *path)
{
	if (unlink(path) == 0 || errno == ENOENT)
		return true;

	Genode::error("Cannot remove '", path, "': ", system_reason(errno));
	return false;
}


/**
 * Which new file replaces which target, as the record on the disk holds it
 *
 * On the disk, each text ends with a NUL: a header, then per entry what
 * the file holds, the target, the new file and whether the target existed,
 * then a trailer.
 */
struct Commit::Record
{
	static constexpr char const *HEADER  = "certforge commit 1";
	static constexpr char const *TRAILER = "end";

	using What = Genode::String<32>;

	struct Entry
	{
		What      what         { };
		File_path target       { };
		Sibling   fresh        { };
		bool      had_previous { false };

		Sibling previous() const { return Sibling(fresh, Names::PREVIOUS); }

		File_path directory() const { return directory_of(target); }
	};

	Entry    entries[OUTPUTS] { };
	unsigned count = 0;

	/* with each directory that holds a target once */
	template <typename FN>
	bool for_each_directory(FN const &fn) const
	{
		for (unsigned i = 0; i < count; i++) {
			bool seen = false;
			for (unsigned j = 0; j < i; j++)
				seen = seen || entries[j].directory().equals(entries[i].directory());
			if (!seen && !fn(entries[i].directory()))
				return false;
		}
		return true;
	}

	bool sync_directories() const { return for_each_directory(sync_directory); }

	/**
	 * Append the bytes of the record to 'bytes'
	 *
	 * \throw Bio_memory_exception
	 */
	void format(Memory_bio &bytes) const
	{
		auto const text = [&] (char const *s) { bytes.append(s, strlen(s) + 1); };
		text(HEADER);
		for (unsigned i = 0; i < count; i++) {
			text(entries[i].what.string());
			text(entries[i].target.string());
			text(entries[i].fresh.string());
			text(entries[i].had_previous ? "1" : "0");
		}
		text(TRAILER);
	}

	/**
	 * Take the record from its bytes on the disk
	 *
	 * \return false if it is damaged: other texts than those 'format'
	 *         writes, or new files that are not siblings of our own naming
	 */
	bool parse(char const *data, Genode::size_t length)
	{
		Genode::size_t offset = 0;
		auto const next = [&] () -> char const * {
			char const * const start = data + offset;
			void const * const end = memchr(start, 0, length - offset);
			if (!end)
				return nullptr;
			offset = Genode::size_t(static_cast<char const *>(end) - data) + 1;
			return start;
		};
		auto const is = [] (char const *text, char const *expected) {
			return text && strcmp(text, expected) == 0; };

		if (!is(next(), HEADER))
			return false;

		for (count = 0; count < OUTPUTS; count++) {
			Entry &entry = entries[count];
			char const *what = next(), *target = next(), *fresh = next(), *flag = next();
			if (!what || !target || !fresh || !flag)
				return false;

			entry.what         = What(what);
			entry.target       = File_path(target);
			entry.fresh        = Sibling(fresh);
			entry.had_previous = is(flag, "1");

			File_path const fresh_path { fresh };
			if (!(is(flag, "0") || is(flag, "1"))
			 || entry.target != target || entry.fresh != fresh
			 || !directory_of(fresh_path).equals(entry.directory())
			 || !Names::temporary_name(fresh_path.last_element())
			 || strstr(fresh_path.last_element(), Names::PREVIOUS))
				return false;
		}
		return is(next(), TRAILER) && offset == length;
	}
};


/**
 * Write the record durably under the name 'name' in 'directory'
 */
static bool write_record(Commit::Record const &record, File_path const &directory,
                         char const *name)
{
	Memory_bio bytes { Memory_bio::PUBLIC };
	record.format(bytes);
	Sibling const path = Names::sibling(directory, name);

	/* complete on the disk under a name of its own, then under its name */
	Sibling temporary { };
	int const fd = create_sibling(File_path(path.string()), temporary);
	bool written = fd >= 0;
	bytes.with_bytes([&] (char const *data, Genode::size_t length) {
		written = written && write_all(fd, data, length); });
	written = written && fsync(fd) == 0;
	int error_number = errno;
	if (fd >= 0 && close(fd) != 0 && written) {
		written      = false;
		error_number = errno;
	}
	if (written && rename(temporary.string(), path.string()) != 0) {
		written      = false;
		error_number = errno;
	}
	if (!written) {
		if (fd >= 0)
			unlink(temporary.string());
		Genode::error("Cannot write commit record '", path, "': ",
		              system_reason(error_number));
		return false;
	}
	return sync_directory(directory);
}


/**
 * Read the record 'name' in 'directory', false if there is none
 *
 * \throw Commit_exception    the record is damaged
 * \throw Bio_file_exception  the record cannot be read
 */
static bool read_record(Commit::Record &record, File_path const &directory, char const *name)
{
	Sibling const path = Names::sibling(directory, name);
	if (!exists(path.string()))
		return false;

	Memory_bio bytes { Memory_bio::PUBLIC };
	bytes.append_file("commit record", path.string());

	bool parsed = false;
	bytes.with_bytes([&] (char const *data, Genode::size_t length) {
		parsed = record.parse(data, length); });
	if (!parsed) {
		Genode::error("Commit record '", path, "' is damaged: the outputs are left as they "
		              "are until it is removed");
		throw Commit_exception();
	}
	return true;
}


static bool rename_or_log(char const *from, char const *to, char const *step,
                          Commit::Record::Entry const &entry)
{
	if (rename(from, to) == 0)
		return true;

	Genode::error("Cannot ", step, " ", entry.what, " '", entry.target, "': ",
	              system_reason(errno));
	return false;
}


/**
 * Bring every entry to its new file, from whatever step a run reached
 */
static bool roll_forward(Commit::Record const &record)
{
	for (unsigned i = 0; i < record.count; i++) {
		Commit::Record::Entry const &entry = record.entries[i];

		/* gone: already in place */
		if (!exists(entry.fresh.string()))
			continue;

		/* a directory that took the target's place meanwhile is no output of ours */
		struct stat status { };
		if (lstat(entry.target.string(), &status) == 0 && S_ISDIR(status.st_mode)) {
			Genode::error("Cannot replace ", entry.what, " '", entry.target, "': ",
			              system_reason(EISDIR));
			return false;
		}

		Sibling const previous = entry.previous();
		if (entry.had_previous && exists(entry.target.string()) && !exists(previous.string())
		 && !rename_or_log(entry.target.string(), previous.string(), "replace", entry))
			return false;

		if (!rename_or_log(entry.fresh.string(), entry.target.string(), "replace", entry))
			return false;
	}
	return true;
}


/**
 * Bring every entry back to its previous file, from whatever step it reached
 */
static bool roll_back(Commit::Record const &record)
{
	bool complete = true;
	for (unsigned i = 0; i < record.count; i++) {
		Commit::Record::Entry const &entry = record.entries[i];
		Sibling const previous = entry.previous();

		if (exists(previous.string())) {
			if (rename_or_log(previous.string(), entry.target.string(),
			                  "put back the previous", entry))
				Genode::warning("Previous ", entry.what, " put back at '", entry.target, "'");
			else
				complete = false;
		}
		else if (!exists(entry.fresh.string()) && !entry.had_previous
		      && exists(entry.target.string())) {
			if (remove_file(entry.target.string()))
				Genode::warning("New ", entry.what, " at '", entry.target, "' removed again");
			else
				complete = false;
		}
		complete = remove_file(entry.fresh.string()) && complete;
	}
	return complete && record.sync_directories();
}


/**
 * Roll back what the record 'name' describes, and remove the record
 */
static bool finish_roll_back(Commit::Record const &record, File_path const &directory,
                             char const *name)
{
	Sibling const path = Names::sibling(directory, name);
	return roll_back(record) && remove_file(path.string()) && sync_directory(directory);
}


/**
 * Once every target holds its new file on the disk, the commit is done and
 * the previous files and the record go. What is left of them on a failure
 * is harmless: a record of a commit that is done finishes at once, and a
 * previous file is a leftover that the next run removes.
 *
 * \return false if the targets could not be flushed
 */
static bool finish_roll_forward(Commit::Record const &record, File_path const &directory)
{
	if (!record.sync_directories())
		return false;

	for (unsigned i = 0; i < record.count; i++)
		remove_file(record.entries[i].previous().string());

	Sibling const path = Names::sibling(directory, Names::RECORD);
	if (remove_file(path.string()))
		sync_directory(directory);
	return true;
}


/**
 * Roll forward, or where that fails, roll back
 *
 * \throw Commit_exception  the outputs are the previous ones, or, if even
 *                          that failed, the record stays for the next run
 */
static void complete(Commit::Record const &record, File_path const &directory)
{
	if (roll_forward(record) && finish_roll_forward(record, directory))
		return;

	/* a record of the way back, so that a kill on it goes on back */
	Sibling const forward  = Names::sibling(directory, Names::RECORD);
	Sibling const backward = Names::sibling(directory, Names::ROLLBACK);
	if (rename(forward.string(), backward.string()) != 0) {
		Genode::error("Cannot mark commit record '", forward, "' for its roll-back: ",
		              system_reason(errno));
		throw Commit_exception();
	}
	if (!sync_directory(directory) || !finish_roll_back(record, directory, Names::ROLLBACK))
		Genode::error("Outputs not rolled back completely, the next run goes on with it");

	throw Commit_exception();
}


void Commit::apply()
{
	Record record { };
	for (Output_file *file : _files) {
		Record::Entry &entry = record.entries[record.count++];
		entry.what         = Record::What(file->what());
		entry.target       = file->path();
		entry.fresh        = file->temporary();
		entry.had_previous = exists(file->path().string());
	}

	/* the new files by their names on the disk before the record names them */
	if (!record.sync_directories() || !write_record(record, _record_directory, Names::RECORD))
		throw Commit_exception();

	for (Output_file *file : _files)
		file->committed();

	complete(record, _record_directory);
}


void Commit::recover(File_path const &record_directory)
{
	Record record { };
	if (read_record(record, record_directory, Names::ROLLBACK)) {
		Genode::log("Rolling back the output commit that an earlier run did not end");
		if (!finish_roll_back(record, record_directory, Names::ROLLBACK))
			throw Commit_exception();
		return;
	}
	if (read_record(record, record_directory, Names::RECORD)) {
		Genode::log("Finishing the output commit that an earlier run did not end");
		complete(record, record_directory);
	}
}


void remove_leftover_files(File_path const &directory)
{
	DIR * const entries = opendir(directory.string());
	if (!entries)
		return;

	for (dirent const *entry; (entry = readdir(entries)); ) {
		if (!Names::temporary_name(entry->d_name))
			continue;

		/* never a directory of that name, for all a run knows it is no file of ours */
		Sibling const path = Names::sibling(directory, entry->d_name);
		struct stat status { };
		if (lstat(path.string(), &status) != 0 || S_ISDIR(status.st_mode))
			continue;

		if (unlink(path.string()) == 0)
			Genode::log("Removed '", path, "', left by an interrupted run");
		else
			Genode::warning("Cannot remove '", path, "', left by an interrupted run: ",
			                system_reason(errno));
	}
	closedir(entries);
}
