/*
 * \brief  Report with the first bytes of a configured file
 */

#ifndef _CERTFORGE__FILE_REPORTER_H_
#define _CERTFORGE__FILE_REPORTER_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <os/reporter.h>

/* local includes */
#include <certforge/paths.h>

struct File_reporter_exception : Genode::Exception { };

class File_reporter : Genode::Noncopyable
{
	public:

		using Name = Genode::String<64>;

		enum { BUFFER_SIZE = 8192, PADDING = 4096 };

	private:

		Genode::Env                    &_env;
		Genode::Attached_rom_dataspace &_config;

		Name      const _name;
		File_path const _path { path_attribute(_config.node(), _name.string()) };

		char _buffer[BUFFER_SIZE] { };

		Genode::Reporter _reporter { _env, _name.string(), _name.string(), BUFFER_SIZE };

		Genode::size_t _read_file();

	public:

		/**
		 * Report the file that the configuration attribute 'name' names
		 *
		 * The report, named and labelled 'name', holds the file's first
		 * bytes, zero-padded to a multiple of 4096.
		 *
		 * \throw File_reporter_exception  if the file cannot be opened
		 */
		File_reporter(Genode::Env &env, Genode::Attached_rom_dataspace &config, Name const &name);
};

#endif /* _CERTFORGE__FILE_REPORTER_H_ */
