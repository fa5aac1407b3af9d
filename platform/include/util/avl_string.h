/*
 * \brief  AVL tree node keyed by a name
 */

#ifndef _INCLUDE__UTIL__AVL_STRING_H_
#define _INCLUDE__UTIL__AVL_STRING_H_

/* Genode includes */
#include <util/avl_tree.h>
#include <util/string.h>

namespace Genode {

	class Avl_string_base;
	template <size_t> class Avl_string;
}


/**
 * Node ordered by 'strcmp' on its name, an equal name going left
 */
class Genode::Avl_string_base : public Avl_node<Avl_string_base>
{
	private:

		char const * const _name;

	protected:

		Avl_string_base(char const *name) : _name(name) { }

	public:

		char const *name() const { return _name; }

		bool higher(Avl_string_base *other) { return strcmp(other->_name, _name) > 0; }

		/**
		 * Node of 'name' in the subtree below this node, nullptr if missing
		 */
		Avl_string_base *find_by_name(char const *name);
};


template <Genode::size_t N>
class Genode::Avl_string : public Avl_string_base
{
	private:

		char _name_buf[N];

	public:

		/* the name is cut to N - 1 characters */
		Avl_string(char const *name) : Avl_string_base(_name_buf)
		{
			copy_cstring(_name_buf, name, N);
		}
};

#endif /* _INCLUDE__UTIL__AVL_STRING_H_ */
