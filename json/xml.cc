/*
 * \brief  XML of values in the JSON form of XML nodes
 *
 * Only a value in that form has an XML counterpart: an object with a
 * "@type" that is an XML name, members named like XML attributes, an
 * optional string "@text" and an optional array "@content" of values in the
 * same form, not both text and sub nodes. Attribute values are strings, or
 * numbers and booleans, which are written as their JSON text and therefore
 * read back as strings. Values are written as they are, so a text that a
 * report cannot hold as written is refused ('Outside_text'). A value not in
 * the form, or nested deeper than 'JSON::MAX_DEPTH', is refused as a whole
 * before anything is reported.
 *
 * The report's top-level node has the reporter's node type, whatever the
 * value's "@type" says, as a Genode reporter names its node itself.
 */

/* Genode includes */
#include <base/log.h>
#include <os/reporter.h>

/* library includes */
#include <json-c/json.h>

/* standard includes */
#include <cstring>
#include <vector>

/* local includes */
#include <json/depth.h>
#include <json/object.h>
#include <json/xml_form.h>
#include <logging/escaped.h>
#include <logging/log.h>
#include <text/outside_text.h>

using namespace Genode;
using namespace JSON::Xml_form;


/* characters of a refused value that its error quotes, however large the value is */
enum { MAX_QUOTED = 80 };


[[noreturn]] static void refuse(char const *what, char const *name)
{
	bool const cut = ::strlen(name) > MAX_QUOTED;
	Logging::error("JSON: no XML form for ", what, " '", Logging::Escaped(name, MAX_QUOTED),
	               cut ? "...'" : "'");
	throw JSON::Exception();
}


static bool is_name(char const *name, size_t max_length)
{
	auto letter = [] (char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; };
	auto digit  = [] (char c) { return c >= '0' && c <= '9'; };

	size_t const length = ::strlen(name);
	if (length == 0 || length > max_length || !letter(name[0]))
		return false;

	for (size_t i = 1; i < length; i++)
		if (!letter(name[i]) && !digit(name[i]) && name[i] != '-' && name[i] != '.')
			return false;

	return true;
}


/*
 * Whether 'value' is nested deeper than 'MAX_DEPTH'
 *
 * Measured without recursion, before the checks and the writer descend
 * into the value and print parts of it, which both recurse.
 */
static bool too_deep(json_object *value)
{
	struct Level { json_object *value; unsigned depth; };

	std::vector<Level> pending { { value, 1 } };
	while (!pending.empty()) {
		Level const level = pending.back();
		pending.pop_back();
		if (level.depth > JSON::MAX_DEPTH)
			return true;

		if (json_object_is_type(level.value, json_type_array))
			for (size_t i = 0; i < json_object_array_length(level.value); i++)
				pending.push_back({ json_object_array_get_idx(level.value, i),
				                    level.depth + 1 });

		if (json_object_is_type(level.value, json_type_object)) {
			json_object_object_foreach(level.value, key, member) {
				(void)key;
				pending.push_back({ member, level.depth + 1 });
			}
		}
	}
	return false;
}


static bool is_member(char const *key, char const *name) { return !::strcmp(key, name); }


static char const *checked_type(json_object *node)
{
	if (!json_object_is_type(node, json_type_object))
		refuse("node", json_object_to_json_string(node));

	json_object *type = nullptr;
	if (!json_object_object_get_ex(node, TYPE, &type)
	 || !json_object_is_type(type, json_type_string)
	 || !is_name(json_object_get_string(type), MAX_NAME_LENGTH))
		refuse("node without valid", TYPE);

	return json_object_get_string(type);
}


static void check(json_object *node)
{
	checked_type(node);

	json_object_object_foreach(node, key, value) {

		if (is_member(key, TYPE))
			continue;

		if (is_member(key, TEXT)) {
			if (!json_object_is_type(value, json_type_string))
				refuse("non-string", TEXT);
			if (!Outside_text::content_fits(checked_type(node), json_object_get_string(value),
			                                json_object_get_string_len(value)))
				throw JSON::Exception();
			continue;
		}

		if (is_member(key, CONTENT)) {
			if (!json_object_is_type(value, json_type_array))
				refuse("non-array", CONTENT);
			for (size_t i = 0; i < json_object_array_length(value); i++)
				check(json_object_array_get_idx(value, i));
			continue;
		}

		if (!is_name(key, MAX_NAME_LENGTH))
			refuse("attribute", key);

		switch (json_object_get_type(value)) {
		case json_type_string:
			if (!Outside_text::value_fits(key, json_object_get_string(value),
			                              json_object_get_string_len(value)))
				throw JSON::Exception();
			break;
		case json_type_int: case json_type_double: case json_type_boolean:
			break;
		default:
			refuse("value of attribute", key);
		}
	}

	/* Genode's readers take a node's quoted text or its sub nodes, not both */
	json_object *content = nullptr;
	if (json_object_object_get_ex(node, TEXT, nullptr)
	 && json_object_object_get_ex(node, CONTENT, &content)
	 && json_object_array_length(content) > 0)
		refuse("node with both text and sub nodes", checked_type(node));
}


static void generate(Xml_generator &xml, json_object *node)
{
	json_object_object_foreach(node, key, value)
		if (!is_member(key, TYPE) && !is_member(key, TEXT) && !is_member(key, CONTENT))
			xml.attribute(key, json_object_get_string(value));

	json_object *member = nullptr;
	if (json_object_object_get_ex(node, TEXT, &member))
		xml.append_sanitized(json_object_get_string(member));

	if (json_object_object_get_ex(node, CONTENT, &member)) {
		for (size_t i = 0; i < json_object_array_length(member); i++) {
			json_object *sub = json_object_array_get_idx(member, i);
			xml.node(checked_type(sub), [&] { generate(xml, sub); });
		}
	}
}


void JSON::Object::xml(Expanding_reporter &reporter) const
{
	if (too_deep(_value)) {
		log_too_deep("value", MAX_DEPTH);
		throw Exception();
	}
	check(_value);

	reporter.generate_xml([&] (Xml_generator &xml) { generate(xml, _value); });
}
