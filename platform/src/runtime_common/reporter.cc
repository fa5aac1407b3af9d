/*
 * \brief  Reports and their generation
 */

/* Genode includes */
#include <host/report.h>
#include <os/reporter.h>

/* standard library */
#include <cstdlib>
#include <cstring>

/* local includes */
#include <host/backend.h>

using namespace Genode;


// Reports are built in a zero-filled buffer that exists only while the reporter is enabled, and
// are then handed to the backend of the environment's entrypoint. An expanding reporter owns such
// a reporter and replaces it with one that has a larger buffer on request. Buffer sizes are
// rounded up to multiples of 4096 bytes, so 1 becomes 4096 and 4097 becomes 8192.
static size_t page_rounded(size_t size) { return (size + 4095) & ~(size_t)4095; }


Reporter::Reporter(Env &env, char const *node_type, char const *label, size_t buffer_size)
:
	_backend(env.ep().backend()), _node_type(node_type),
	_label(label ? label : node_type), _buffer_size(page_rounded(buffer_size))
{ }


Reporter::~Reporter() { enabled(false); }


void Reporter::enabled(bool enabled)
{
	// Enabling twice must not allocate again, as that would leak the first buffer.
	if (enabled == this->enabled())
		return;

	if (enabled) {
		_buffer = static_cast<char *>(std::calloc(_buffer_size, 1));
		if (!_buffer)
			throw Out_of_ram();
	} else {
		std::free(_buffer);
		_buffer = nullptr;
	}
}


void Reporter::clear()
{
	if (_buffer)
		std::memset(_buffer, 0, _buffer_size);
}


void Reporter::_submit(size_t length)
{
	if (!_buffer || length > _buffer_size)
		return;

	if (!_backend.submit_report(_label.string(), _buffer, length))
		throw Host::Report_write_failed();
}


Reporter::Result Reporter::generate(Const_byte_range_ptr const &ptr)
{
	// The size is checked before the enabled state. Content that fits yields Ok from a disabled
	// reporter too, although nothing is submitted.
	if (ptr.num_bytes > _size())
		return Buffer_error::EXCEEDED;

	if (_buffer) {
		std::memcpy(_buffer, ptr.start, ptr.num_bytes);
		_submit(ptr.num_bytes);
	}
	return Ok();
}


Expanding_reporter::Expanding_reporter(Env &env, Node_type const &type,
                                       Label const &label, Initial_buffer_size const size)
:
	_env(env), _type(type), _label(label), _buffer_size(size.value)
{
	_construct();
}


void Expanding_reporter::_construct()
{
	_reporter.construct(_env, _type.string(), _label.string(), _buffer_size);
	_reporter->enabled(true);
}


void Expanding_reporter::_increase_report_buffer()
{
	// The new reporter starts with a zeroed buffer, so the report has to be generated again from
	// its beginning.
	_buffer_size += 4096;
	_construct();
}
