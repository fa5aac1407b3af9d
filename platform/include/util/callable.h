/*
 * \brief  Lambda passed to a function that is not a template
 *
 * 'Callable<RET, ARGS...>::Ft' is the abstract signature a non-template
 * function takes; 'Callable<RET, ARGS...>::Fn { lambda }' implements it for a
 * concrete lambda at the caller.
 */

#ifndef _INCLUDE__UTIL__CALLABLE_H_
#define _INCLUDE__UTIL__CALLABLE_H_

/* Genode includes */
#include <util/interface.h>

namespace Genode { template <typename, typename...> struct Callable; }


template <typename RET, typename... ARGS>
struct Genode::Callable
{
	struct Ft : Interface { virtual RET operator () (ARGS &&...) const = 0; };

	template <typename FN>
	struct Fn : Ft
	{
		FN const &_fn;

		Fn(FN const &fn) : _fn(fn) { }

		RET operator () (ARGS &&... args) const override { return _fn(args...); }
	};

	/* what GCC deduces from the constructor, spelled out for clang */
	template <typename FN> Fn(FN const &) -> Fn<FN>;
};

#endif /* _INCLUDE__UTIL__CALLABLE_H_ */
