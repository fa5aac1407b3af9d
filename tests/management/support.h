/*
 * \brief  What the management tests share: JSON values from text, and case
 *         tables whose parameters print as their names
 */

#ifndef _TESTS__MANAGEMENT__SUPPORT_H_
#define _TESTS__MANAGEMENT__SUPPORT_H_

/* local includes */
#include <json/tokenizer.h>

/* standard includes */
#include <ostream>
#include <string>

inline JSON::Object parsed(std::string const &text)
{
	/* the blank ends a number or literal at the top level */
	std::string const terminated = text + " ";
	return JSON::Tokenizer().parse(terminated.c_str(), terminated.size());
}

template <typename T> requires requires (T const &t) { t.what; }
std::ostream &operator << (std::ostream &out, T const &c) { return out << c.what; }

#endif /* _TESTS__MANAGEMENT__SUPPORT_H_ */
