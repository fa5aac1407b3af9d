/*
 * \brief  Entities of the JSON form's XML
 */

/* standard includes */
#include <cstring>

/* local includes */
#include <json/xml_form.h>

namespace {

	struct Entity { char character; char const *text; };

	// The NUL entry serves only decoding, since the loop in 'escaped' ends at a NUL before looking
	// it up.
	Entity const entities[] = {
		{ '&', "&amp;" }, { '<', "&lt;" }, { '>', "&gt;" },
		{ '"', "&quot;" }, { '\'', "&apos;" }, { '\0', "&#x00;" } };
}


std::string JSON::Xml_form::escaped(char const *text)
{
	std::string result;
	for (; *text; text++) {
		char const *entity = nullptr;
		for (Entity const &e : entities)
			if (e.character == *text)
				entity = e.text;

		if (entity) result += entity;
		else        result += *text;
	}
	return result;
}


std::string JSON::Xml_form::unescaped(char const *text, Genode::size_t length)
{
	std::string result;
	for (Genode::size_t i = 0; i < length; ) {

		Entity const *found = nullptr;
		// The length check comes first so that the comparison stays within 'length'; an entity cut
		// short, such as "&lt" at the end, is copied as it stands.
		if (text[i] == '&')
			for (Entity const &e : entities)
				if (length - i >= strlen(e.text) && !strncmp(text + i, e.text, strlen(e.text)))
					found = &e;

		if (!found) {
			result += text[i++];
			continue;
		}
		if (found->character == '\0')
			break;

		result += found->character;
		// Going on behind the whole entity keeps decoded text from being decoded again: "&amp;lt;"
		// becomes "&lt;", not '<'.
		i += strlen(found->text);
	}
	return result;
}
