/*
 * \brief  ROM module mapped into the component
 */

#ifndef _INCLUDE__BASE__ATTACHED_ROM_DATASPACE_H_
#define _INCLUDE__BASE__ATTACHED_ROM_DATASPACE_H_

/* Genode includes */
#include <base/env.h>
#include <base/error.h>
#include <base/session_label.h>
#include <base/node.h>
#include <util/xml_node.h>

namespace Genode { class Attached_rom_dataspace; }


/**
 * Content of a ROM module as of the last 'update'
 *
 * The content sits in a zero-filled, page-rounded buffer, so a NUL follows
 * text shorter than 'size()'. One more NUL lies beyond 'size()', so even
 * page-sized text is terminated.
 */
class Genode::Attached_rom_dataspace : Noncopyable
{
	private:

		friend class Host::Backend;

		Host::Backend &_backend;

		Session_label const _label;

		Signal_context_capability _sigh { };

		char  *_data = nullptr;   /* null while the ROM is invalid */
		size_t _size = 0;

		void _release();

	public:

		Attached_rom_dataspace(Env &env, char const *name);

		~Attached_rom_dataspace();

		/**
		 * Signal to submit when the module changes
		 */
		void sigh(Signal_context_capability sigh) { _sigh = sigh; }

		/**
		 * Fetch the current content of the module
		 */
		void update();

		bool valid() const { return _data != nullptr; }

		/**
		 * Size of the mapping (page-rounded), 0 while invalid
		 */
		size_t size() const { return _size; }

		/**
		 * Start of the content
		 *
		 * While the ROM is invalid, this is the access of an object not
		 * constructed, as on Genode: an error is logged and
		 * 'Access_unconstructed_obj' thrown.
		 */
		template <typename T>
		T *local_addr()
		{
			if (!_data)
				raise(Unexpected_error::ACCESS_UNCONSTRUCTED_OBJ);
			return reinterpret_cast<T *>(_data);
		}

		template <typename T>
		T const *local_addr() const
		{
			return const_cast<Attached_rom_dataspace *>(this)->local_addr<T>();
		}

		/**
		 * Content as XML, '<empty/>' if invalid, malformed or not XML
		 */
		Xml_node xml() const;

		/**
		 * Content as XML or HID, of the type "empty" if invalid or malformed
		 */
		Node node() const
		{
			if (_data)
				return { Const_byte_range_ptr(_data, _size) };
			return Node();
		}
};

#endif /* _INCLUDE__BASE__ATTACHED_ROM_DATASPACE_H_ */
