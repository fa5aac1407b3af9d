/*
 * \brief  Parameters of the case tables print as their names
 */

#ifndef _TESTS__MANAGEMENT__CASE_NAME_H_
#define _TESTS__MANAGEMENT__CASE_NAME_H_

/* standard includes */
#include <ostream>

template <typename T> requires requires (T const &t) { t.what; }
std::ostream &operator << (std::ostream &out, T const &c) { return out << c.what; }

#endif /* _TESTS__MANAGEMENT__CASE_NAME_H_ */
