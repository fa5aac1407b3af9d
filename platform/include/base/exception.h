/*
 * \brief  Common base of the exceptions components catch at their boundaries
 */

#ifndef _INCLUDE__BASE__EXCEPTION_H_
#define _INCLUDE__BASE__EXCEPTION_H_

namespace Genode {

	struct Exception { };

	struct Out_of_ram  : Exception { };
	struct Out_of_caps : Exception { };
	struct Denied      : Exception { };

	/* the exceptions of 'raise(Unexpected_error)' */
	struct Index_out_of_bounds      : Exception { };
	struct Access_unconstructed_obj : Exception { };
	struct Nonexistent_sub_node     : Exception { };
	struct Ipc_error                : Exception { };
}

#endif /* _INCLUDE__BASE__EXCEPTION_H_ */
