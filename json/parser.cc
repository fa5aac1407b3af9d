/*
 * \brief  JSON form of XML nodes
 */

/* standard includes */
#include <algorithm>

/* local includes */
#include <json/parser.h>
#include <json/xml_form.h>

using namespace Genode;
using namespace JSON::Xml_form;
using JSON::Object;


static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


/*
 * Append the text from 'start' to 'end' with its comments left out
 *
 * As for 'Xml_node', a comment ends at the first "-->" behind its "<!--", and
 * a "<!--" without such an end is plain text.
 */
static void append_text(std::string &text, char const *start, char const *end)
{
	static char const open[] = "<!--", close[] = "-->";

	while (start < end) {
		char const *comment = std::search(start, end, open, open + 4);
		text.append(start, comment);
		if (comment == end)
			return;

		char const *comment_end = std::search(comment + 4, end, close, close + 3);
		if (comment_end == end) {
			text.append(comment, end);
			return;
		}
		start = comment_end + 3;
	}
}


/*
 * Full type name, which 'Xml_node::type' would cut
 */
static std::string type_name(Xml_node const &node)
{
	std::string name;
	node.with_raw_node([&] (char const *start, size_t length) {
		for (size_t i = 1; i < length && !is_space(start[i])
		                   && start[i] != '>' && start[i] != '/'; i++)
			name += start[i]; });
	return name;
}


/*
 * JSON form of 'node', which lies 'level' levels deep in the converted XML
 */
static Object parsed(Xml_node const &node, unsigned level)
{
	if (level > JSON::MAX_XML_DEPTH) {
		JSON::log_too_deep("XML", JSON::MAX_XML_DEPTH);
		throw JSON::Exception();
	}

	Object result;
	result.set(TYPE, Object::new_string(type_name(node).c_str()));

	node.for_each_attribute([&] (Xml_attribute const &attribute) {
		Xml_attribute::Name const name = attribute.name();
		if (result.has(name.string()))
			return;
		attribute.with_raw_value([&] (char const *value, size_t length) {
			result.set(name.string(),
			           Object::new_string(unescaped(value, length).c_str())); });
	});

	/* the node's own text lies between its sub nodes, walked once for both */
	std::string raw;
	Object content = Object::new_array();
	node.with_raw_content([&] (char const *start, size_t length) {
		char const *pos = start;
		node.for_each_sub_node([&] (Xml_node const &sub) {
			sub.with_raw_node([&] (char const *sub_start, size_t sub_length) {
				append_text(raw, pos, sub_start);
				pos = sub_start + sub_length; });
			content.append(parsed(sub, level + 1));
		});
		append_text(raw, pos, start + length);
	});

	std::string const text = unescaped(raw.data(), raw.size());
	size_t const first = text.find_first_not_of(" \t\n\r");
	if (first != std::string::npos) {
		size_t const last = text.find_last_not_of(" \t\n\r");
		result.set(TEXT, Object::new_string(text.substr(first, last - first + 1).c_str()));
	}
	result.set(CONTENT, content);

	return result;
}


Object JSON::Parser::parse(Xml_node const &node) { return parsed(node, 1); }
