/*
 * \brief  JSON form of nodes
 *
 * A node, read from XML or HID, becomes an object with
 *
 *   "@type"     the node's type
 *   one string member per attribute, in their order, named like it (the
 *               first of attributes of the same name), its value as it is
 *               written, as Genode reads attribute values of either syntax
 *   "@text"     the quoted content of a node without sub nodes (XML text, its
 *               entities decoded, or HID's quoted lines), its lines joined by
 *               line breaks, without leading and trailing whitespace; left
 *               out when there is none
 *   "@content"  array of the sub nodes in the same form, empty when the node
 *               has none
 *
 * So a document gives the same form in either syntax.
 *
 * 'JSON::Object::xml' writes this form back as XML, so that parsing what it
 * wrote gives back an equal value for every value in this form that a
 * report can hold (see 'Outside_text': no '"' or control character in an
 * attribute value, no control character but line breaks and tabs in the
 * text) and that has no "@text" beside sub nodes. Attribute names cannot
 * start with '@', so they never meet the three members above.
 * It also takes numbers and booleans as attribute values, written as their
 * JSON text (they come back as strings), and a node without "@content"
 * (it comes back with an empty one). Anything else without an XML form is
 * refused as a whole.
 *
 * Both directions refuse documents nested too deeply for json-c (see
 * 'JSON::MAX_DEPTH'): 'parse' a document nested deeper than 'MAX_XML_DEPTH'
 * levels, 'xml' a value nested deeper than 'MAX_DEPTH'. Each logs why and throws
 * 'JSON::Exception', so whatever 'parse' gives, 'xml' writes.
 */

#ifndef _JSON__PARSER_H_
#define _JSON__PARSER_H_

/* Genode includes */
#include <base/node.h>

/* local includes */
#include <json/depth.h>
#include <json/object.h>

namespace JSON { struct Parser; }


struct JSON::Parser
{
	static Object parse(Genode::Node const &node);
};

#endif /* _JSON__PARSER_H_ */
