/*
 * \brief  JSON form of XML nodes
 *
 * A node becomes an object with
 *
 *   "@type"     the node's type
 *   one string member per attribute, named like it (the first of
 *               attributes of the same name), entities decoded
 *   "@text"     the node's text outside its sub nodes and comments (a
 *               "<!--" without an end is text, as for 'Xml_node'), entities
 *               decoded, without leading and trailing whitespace; left out
 *               when there is no such text
 *   "@content"  array of the sub nodes in the same form, empty when the node
 *               has none
 *
 * 'JSON::Object::xml' writes this form back as XML, so that parsing what it
 * wrote gives back an equal value for every value in this form. Attribute
 * names cannot start with '@', so they never meet the three members above.
 * It also takes numbers and booleans as attribute values, written as their
 * JSON text (they come back as strings), and a node without "@content"
 * (it comes back with an empty one). Anything else without an XML form is
 * refused as a whole.
 *
 * Both directions refuse documents nested too deeply for json-c (see
 * 'JSON::MAX_DEPTH'): 'parse' XML nested deeper than 'MAX_XML_DEPTH' levels,
 * 'xml' a value nested deeper than 'MAX_DEPTH'. Each logs why and throws
 * 'JSON::Exception', so whatever 'parse' gives, 'xml' writes.
 */

#ifndef _JSON__PARSER_H_
#define _JSON__PARSER_H_

/* Genode includes */
#include <util/xml_node.h>

/* local includes */
#include <json/depth.h>
#include <json/object.h>

namespace JSON { struct Parser; }


struct JSON::Parser
{
	static Object parse(Genode::Xml_node const &node);
};

#endif /* _JSON__PARSER_H_ */
