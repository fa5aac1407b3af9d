/*
 * \brief  Backend of a component binary: ROMs and reports as files, epoll loop
 */

#ifndef _RUNTIME__FILE_BACKEND_H_
#define _RUNTIME__FILE_BACKEND_H_

/* local includes */
#include <host/backend.h>

namespace Genode::Host { class File_backend; }


/**
 * ROM LABEL is the file ROM_DIR/LABEL, a missing or empty file is an invalid
 * ROM. Report LABEL is written to REPORT_DIR/LABEL as a whole by renaming a
 * temporary file, so a reader never sees half a report.
 */
class Genode::Host::File_backend : public Backend
{
	public:

		/**
		 * A directory is unusable or a descriptor could not be had, the
		 * reason has been logged
		 */
		struct Setup_failed : Exception { };

	private:

		std::string const _rom_dir;
		std::string const _report_dir;

		int const _epoll;
		int const _inotify;

		uint64_t const _start_ns;

		void _wait_for_events();
		void _handle_rom_dir_events();

	public:

		File_backend(std::string const &rom_dir, std::string const &report_dir);

		~File_backend();

		/**
		 * Dispatch signals until the component exits, return its exit value
		 */
		int run();

		uint64_t now_us() const override;

		std::optional<std::string> rom_content(Session_label const &) override;

		bool submit_report(char const *, char const *, size_t) override;
};

#endif /* _RUNTIME__FILE_BACKEND_H_ */
