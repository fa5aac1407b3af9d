/*
 * \brief  File opened for reading its bytes into a transfer
 */

/* local includes */
#include <agent/upload/readonly_file.h>

using Azure_iot_client::Readonly_file;


// Keeps one C stream open for the object's lifetime; size(), seek() and read() all move its single
// position.
Readonly_file::Readonly_file(char const *path) : _file(fopen(path, "rb"))
{
	// Throwing here keeps the destructor from running, so fclose() never gets a null stream.
	if (!_file)
		throw Open_exception();
}


Readonly_file::~Readonly_file() { fclose(_file); }


Genode::size_t Readonly_file::size()
{
	if (fseek(_file, 0, SEEK_END) != 0)
		throw Read_exception();

	long const size = ftell(_file);
	if (size < 0)
		throw Read_exception();

	// Also clears the end-of-file flag.
	rewind(_file);
	return Genode::size_t(size);
}


void Readonly_file::seek(Genode::size_t offset)
{
	if (fseek(_file, long(offset), SEEK_SET) != 0)
		throw Read_exception();
}


Genode::size_t Readonly_file::read(char *dst, Genode::size_t count) {
	return fread(dst, 1, count, _file); }


// Set only once a read has tried to pass the end: reading exactly 10 bytes of a 10-byte file can
// leave it false.
bool Readonly_file::end_reached() const { return feof(_file) != 0; }
