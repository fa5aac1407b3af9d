/*
 * \brief  Small arithmetic helpers
 */

#ifndef _INCLUDE__UTIL__MISC_MATH_H_
#define _INCLUDE__UTIL__MISC_MATH_H_

namespace Genode {

	template <typename T1, typename T2>
	static constexpr T1 max(T1 v1, T2 v2) { return v1 > (T1)v2 ? v1 : (T1)v2; }

	template <typename T1, typename T2>
	static constexpr T1 min(T1 v1, T2 v2) { return v1 < (T1)v2 ? v1 : (T1)v2; }

	/**
	 * Round 'addr' up to a multiple of 2^alignment
	 */
	template <typename T>
	static constexpr T align_addr(T addr, int alignment)
	{
		T const mask = (T(1) << alignment) - 1;
		return (addr + mask) & ~mask;
	}
}

#endif /* _INCLUDE__UTIL__MISC_MATH_H_ */
