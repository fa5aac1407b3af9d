/*
 * \brief  ROM modules and their change signals
 */

/* standard library */
#include <cstdlib>
#include <cstring>

/* local includes */
#include <host/backend.h>

using namespace Genode;


// Gives each dataspace its own zero-padded copy of the ROM content and signals the clients of a
// changed ROM. The signal leaves the copy as it is, new content arrives with the client's next
// update().
enum : size_t { PAGE_SIZE = 4096 };


Attached_rom_dataspace::Attached_rom_dataspace(Env &env, char const *name)
:
	_backend(env.ep().backend()), _label(name)
{
	_backend.add(*this);
	update();
}


Attached_rom_dataspace::~Attached_rom_dataspace()
{
	_backend.remove(*this);
	_release();
}


void Attached_rom_dataspace::_release()
{
	std::free(_data);
	_data = nullptr;
	_size = 0;
}


void Attached_rom_dataspace::update()
{
	std::optional<std::string> const content = _backend.rom_content(_label);

	// Dropped even if the ROM has become invalid, so pointers into the old copy end here.
	_release();
	if (!content || content->empty())
		return;

	size_t const size = (content->size() + PAGE_SIZE - 1) & ~(size_t)(PAGE_SIZE - 1);

	// The extra byte stays zero and terminates content that fills its pages: 4096 bytes of content
	// get 4097 bytes of memory and a _size of 4096.
	_data = static_cast<char *>(std::calloc(size + 1, 1));
	if (!_data)
		throw Out_of_ram();

	std::memcpy(_data, content->data(), content->size());
	_size = size;
}


Xml_node Attached_rom_dataspace::xml() const
{
	try {
		if (_data)
			return Xml_node(_data, _size);
	}
	catch (Xml_node::Invalid_syntax) { }

	return Xml_node("<empty/>");
}


void Host::Backend::rom_changed(std::string const &label)
{
	for (Attached_rom_dataspace *rom : _roms)
		if (label == rom->_label.string())
			Signal_transmitter(rom->_sigh).submit();
}


void Host::Backend::every_rom_changed()
{
	for (Attached_rom_dataspace *rom : _roms)
		Signal_transmitter(rom->_sigh).submit();
}
