/*
 * \brief  Lookup in a tree of names
 */

/* Genode includes */
#include <util/avl_string.h>

using namespace Genode;


Avl_string_base *Avl_string_base::find_by_name(char const *name)
{
	for (Avl_string_base *n = this; n; ) {
		int const diff = strcmp(name, n->_name);
		if (diff == 0)
			return n;
		n = n->child(diff > 0);
	}
	return nullptr;
}
