/*
 * \brief  What the JSON form of nodes and its XML writer share
 */

#ifndef _JSON__XML_FORM_H_
#define _JSON__XML_FORM_H_

namespace JSON::Xml_form {

	/* member names, none of which can be an attribute name */
	constexpr char const *TYPE    = "@type";
	constexpr char const *CONTENT = "@content";
	constexpr char const *TEXT    = "@text";

	/* longer types and attribute names come out cut by Genode's readers */
	enum { MAX_NAME_LENGTH = 63 };
}

#endif /* _JSON__XML_FORM_H_ */
