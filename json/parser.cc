/*
 * \brief  JSON form of nodes
 */

/* standard includes */
#include <string>

/* local includes */
#include <json/parser.h>
#include <json/xml_form.h>

using namespace Genode;
using namespace JSON::Xml_form;
using JSON::Object;


/*
 * Text of the node's quoted lines, each line as it reads (entities of XML
 * decoded), joined by line breaks, without leading and trailing whitespace
 *
 * A decoded NUL ends the text, as it ends every string of the JSON form.
 */
static std::string quoted_text(Node const &node)
{
	struct Text : Output
	{
		std::string text  { };
		bool        ended { false };

		void out_char(char c) override
		{
			ended = ended || !c;
			if (!ended) text += c;
		}

	} output { };

	node.for_each_quoted_line([&] (Node::Quoted_line const &line) {
		line.print(output);
		if (!line.last)
			output.out_char('\n');
	});

	std::string const &text = output.text;
	size_t const first = text.find_first_not_of(" \t\n\r");
	if (first == std::string::npos)
		return { };

	size_t const last = text.find_last_not_of(" \t\n\r");
	return text.substr(first, last - first + 1);
}


/*
 * JSON form of 'node', which lies 'level' levels deep in the converted document
 */
static Object parsed(Node const &node, unsigned level)
{
	if (level > JSON::MAX_XML_DEPTH) {
		JSON::log_too_deep("XML", JSON::MAX_XML_DEPTH);
		throw JSON::Exception();
	}

	Object result;
	result.set(TYPE, Object::new_string(node.type().string()));

	node.for_each_attribute([&] (Node::Attribute const &attribute) {
		if (result.has(attribute.name.string()))
			return;
		std::string const value(attribute.value.start, attribute.value.num_bytes);
		result.set(attribute.name.string(), Object::new_string(value.c_str()));
	});

	Object content = Object::new_array();
	node.for_each_sub_node([&] (Node const &sub) { content.append(parsed(sub, level + 1)); });

	/* as for Genode's readers, a node holds either quoted content or sub nodes */
	std::string const text = content.length() ? std::string() : quoted_text(node);
	if (!text.empty())
		result.set(TEXT, Object::new_string(text.c_str()));

	result.set(CONTENT, content);

	return result;
}


Object JSON::Parser::parse(Node const &node) { return parsed(node, 1); }
