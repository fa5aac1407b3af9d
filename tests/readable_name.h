/*
 * \brief  Case names of parameterised tests, made from the text of a case
 *
 * A name is what ctest shows and takes with '-R', so it holds only letters,
 * digits and '_', and the same in every build.
 */

#ifndef _TESTS__READABLE_NAME_H_
#define _TESTS__READABLE_NAME_H_

/* standard includes */
#include <cctype>
#include <string>

/**
 * 'text' with every run of other characters as one '_', cut to 'max'
 */
inline std::string readable_name(std::string const &text, size_t max = 48)
{
	std::string name;
	for (unsigned char c : text) {
		if (name.size() >= max)
			break;
		if (std::isalnum(c))
			name += char(c);
		else if (!name.empty() && name.back() != '_')
			name += '_';
	}
	while (!name.empty() && name.back() == '_')
		name.pop_back();
	return name.empty() ? "empty" : name;
}

/**
 * Name of case 'index' of a table, which stays unique whatever the text
 */
inline std::string readable_name(size_t index, std::string const &text)
{
	return (index < 10 ? "0" : "") + std::to_string(index) + "_" + readable_name(text);
}

#endif /* _TESTS__READABLE_NAME_H_ */
