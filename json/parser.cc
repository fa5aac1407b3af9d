/*
 * \brief  JSON form of XML nodes
 */

/* standard includes */
#include <algorithm>
#include <cstring>

/* local includes */
#include <json/parser.h>
#include <json/xml_form.h>

using namespace Genode;
using namespace JSON::Xml_form;


static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


/*
 * Raw text of 'node' between its sub nodes, comments left out
 */
static std::string raw_text(Xml_node const &node)
{
	std::string text;

	auto add_segment = [&] (char const *start, char const *end) {
		while (start < end) {
			char const *comment = std::search(start, end, "<!--", "<!--" + 4);
			text.append(start, comment);
			if (comment == end)
				return;
			char const *comment_end = std::search(comment, end, "-->", "-->" + 3);
			start = comment_end == end ? end : comment_end + 3;
		}
	};

	node.with_raw_content([&] (char const *content, size_t length) {
		char const *pos = content;
		node.for_each_sub_node([&] (Xml_node const &sub) {
			sub.with_raw_node([&] (char const *start, size_t sub_length) {
				add_segment(pos, start);
				pos = start + sub_length; }); });
		add_segment(pos, content + length);
	});
	return text;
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


JSON::Object JSON::Parser::parse(Xml_node const &node)
{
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

	std::string const raw = raw_text(node);
	std::string text = unescaped(raw.data(), raw.size());
	size_t const first = text.find_first_not_of(" \t\n\r");
	if (first != std::string::npos) {
		size_t const last = text.find_last_not_of(" \t\n\r");
		result.set(TEXT, Object::new_string(text.substr(first, last - first + 1).c_str()));
	}

	Object content = Object::new_array();
	node.for_each_sub_node([&] (Xml_node const &sub) { content.append(parse(sub)); });
	result.set(CONTENT, content);

	return result;
}
