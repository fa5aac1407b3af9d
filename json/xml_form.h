/*
 * \brief  What the JSON form of XML nodes and its XML writer share
 */

#ifndef _JSON__XML_FORM_H_
#define _JSON__XML_FORM_H_

/* Genode includes */
#include <base/stdint.h>

/* standard includes */
#include <string>

namespace JSON::Xml_form {

	/* member names, none of which can be an attribute name */
	constexpr char const *TYPE    = "@type";
	constexpr char const *CONTENT = "@content";
	constexpr char const *TEXT    = "@text";

	/* longer names come out cut by the readers of the XML */
	enum { MAX_NAME_LENGTH = 63 };

	/**
	 * Text with '&', '<', '>', '"' and ''' written as entities
	 */
	std::string escaped(char const *text);

	/**
	 * Text with the entities of 'escaped' (and "&#x00;") decoded
	 *
	 * Any other '&' stands for itself. A decoded NUL ends the text, as it
	 * ends every string of the JSON form.
	 */
	std::string unescaped(char const *text, Genode::size_t length);
}

#endif /* _JSON__XML_FORM_H_ */
