/*
 * \brief  Entry of a component that uses the C library
 */

#ifndef _INCLUDE__LIBC__COMPONENT_H_
#define _INCLUDE__LIBC__COMPONENT_H_

/* Genode includes */
#include <base/env.h>

namespace Libc {

	struct Env : Genode::Env { };

	namespace Component {

		/**
		 * Defined by the component, called once at start-up
		 */
		void construct(Libc::Env &);
	}

	/**
	 * Run 'fn' in the context of the C library and return its value
	 *
	 * On the host the C library needs no context of its own, so 'fn' runs
	 * directly.
	 */
	template <typename FN>
	auto with_libc(FN const &fn) -> decltype(fn()) { return fn(); }
}

#endif /* _INCLUDE__LIBC__COMPONENT_H_ */
