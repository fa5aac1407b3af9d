/*
 * \brief  Report with the first bytes of a configured file
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* libc includes */
#include <stdio.h>

/* local includes */
#include <certforge/file_reporter.h>


Genode::size_t File_reporter::_read_file()
{
	return Libc::with_libc([&] {
		FILE * const file = fopen(_path.string(), "r");

		/* a directory opens for reading, but reads fail: no empty report then */
		size_t const length = file ? fread(_buffer, 1, sizeof(_buffer), file) : 0;
		bool const failed = !file || ferror(file);
		if (file)
			fclose(file);

		if (failed) {
			Genode::error("Cannot open file ", _path.string(), " for read.");
			throw File_reporter_exception();
		}
		return length;
	});
}


File_reporter::File_reporter(Genode::Env &env, Genode::Attached_rom_dataspace &config,
                             Name const &name)
:
	_env(env), _config(config), _name(name)
{
	size_t const length = _read_file();

	_reporter.enabled(true);

	/* an empty file stays empty */
	size_t const padded = (length + PADDING - 1) / PADDING * PADDING;

	/* the padded length never exceeds the buffer, the size of the report */
	(void)_reporter.generate(Genode::Const_byte_range_ptr(_buffer, padded));

	Genode::log("Reported ", _name);
}
