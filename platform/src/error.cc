/*
 * \brief  Errors that the caller did not expect, as exceptions
 */

/* Genode includes */
#include <base/error.h>
#include <base/exception.h>
#include <base/log.h>

using namespace Genode;


// Turns error values into C++ exceptions; neither function returns. The last case of each switch
// breaks out to the throw behind it, so a value outside the enum ends there too. Unexpected errors
// are logged before the throw, so the reason shows even if a caller swallows the exception.
void Genode::raise(Alloc_error error)
{
	switch (error) {
	case Alloc_error::OUT_OF_RAM:  throw Out_of_ram();
	case Alloc_error::OUT_OF_CAPS: throw Out_of_caps();
	case Alloc_error::DENIED:      break;
	}
	throw Denied();
}


void Genode::raise(Unexpected_error error)
{
	switch (error) {
	case Unexpected_error::INDEX_OUT_OF_BOUNDS:
		Genode::error("index out of bounds");
		throw Index_out_of_bounds();
	case Unexpected_error::NONEXISTENT_SUB_NODE:
		Genode::error("access of a sub node that does not exist");
		throw Nonexistent_sub_node();
	case Unexpected_error::ACCESS_UNCONSTRUCTED_OBJ:
		Genode::error("access of an object that is not constructed");
		throw Access_unconstructed_obj();
	case Unexpected_error::IPC_BUFFER_EXCEEDED:
		break;
	}
	Genode::error("IPC buffer exceeded");
	throw Ipc_error();
}
