/*
 * \brief  Reports and their generation
 */

/* Genode includes */
#include <os/reporter.h>

/* standard library */
#include <cstdlib>
#include <cstring>

/* local includes */
#include <host/backend.h>

using namespace Genode;


// Holds report data in a page-rounded, zeroed buffer that exists only while the reporter is
// enabled, and hands it to the backend as one submission. The expanding variant keeps its reporter
// enabled and replaces it by one with a larger buffer until the node fits.
static size_t page_rounded(size_t size) { return (size + 4095) & ~(size_t)4095; }


Reporter::Reporter(Env &env, char const *xml_name, char const *label, size_t buffer_size)
:
	_backend(env.ep().backend()), _xml_name(xml_name),
	_label(label ? label : xml_name), _buffer_size(page_rounded(buffer_size))
{ }


Reporter::~Reporter() { enabled(false); }


void Reporter::enabled(bool enabled)
{
	// A repeated enable must not allocate again, the pointer to the first buffer would be lost.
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
		throw Write_failed();
}


void Reporter::report(void const *data, size_t length)
{
	// Tested before the copy because the same test in _submit() comes too late to keep memcpy
	// within the buffer.
	if (!_buffer || length > _buffer_size)
		return;

	std::memcpy(_buffer, data, length);
	_submit(length);
}


Expanding_reporter::Expanding_reporter(Env &env, Node_type const &type,
                                       Label const &label, Initial_buffer_size const size)
:
	_env(env), _type(type), _label(label), _buffer_size(size.value),
	_reporter(_env, _type.string(), _label.string(), _buffer_size)
{
	_reporter->enabled(true);
}


void Expanding_reporter::_grow()
{
	_buffer_size += INCREMENT;
	_reporter.construct(_env, _type.string(), _label.string(), _buffer_size);
	// The constructor allocates no buffer, without this call report() would drop the data.
	_reporter->enabled(true);
}


void Expanding_reporter::generate(Xml_node node)
{
	node.with_raw_node([&] (char const *start, size_t length) {
		// Compares with the rounded size the reporter really has: a _buffer_size of 5000 already
		// takes 8000 bytes, as it was rounded to 8192.
		while (page_rounded(_buffer_size) < length)
			_grow();
		_reporter->report(start, length);
	});
}
