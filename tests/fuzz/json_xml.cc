/*
 * \brief  Fuzz target: the JSON form of nodes in both directions
 *
 * The first byte chooses what the rest is. As a document (even byte): XML or
 * HID that parses becomes its JSON form, whose XML must be written, unless a
 * value is refused as one a report cannot hold, and parse back to an equal
 * value under the report's type. As JSON (odd byte): a value that 'xml()'
 * takes must come back as the value in its normal form (attribute values as
 * strings up to a NUL, text trimmed, "@content" present, the report's type);
 * a value it refuses is refused with a short error. Log lines stay printable
 * and short.
 */

/* Genode includes */
#include <host_test/env.h>
#include <os/reporter.h>

/* library includes */
#include <json-c/json.h>

/* standard includes */
#include <cstring>
#include <string>

/* local includes */
#include <json/parser.h>
#include <json/tokenizer.h>
#include <tests/fuzz/fuzz.h>

using Genode::Const_byte_range_ptr;
using Genode::Node;
using JSON::Object;
using Fuzz::check;

namespace {

	/* the node type of every report that 'xml()' writes */
	char const * const REPORT_TYPE = "config";

	struct Setting
	{
		Host_test::Env             env      { };
		Genode::Expanding_reporter reporter { env, REPORT_TYPE, "form" };
		JSON::Tokenizer            tokenizer { };
	};

	Setting &setting()
	{
		static Setting instance { };
		return instance;
	}

	/* a refused value is quoted in part, so no line grows with the input */
	enum { MAX_LOG_LINE = 400 };
}


static Object parsed(std::string const &xml)
{
	Node const node { Const_byte_range_ptr(xml.data(), xml.size()) };
	check(node.has_type(REPORT_TYPE), "written XML parses", xml);
	try { return JSON::Parser::parse(node); }
	catch (JSON::Exception) { Fuzz::fail("written XML has a JSON form", xml); }
}


/*
 * 'value', taken by 'xml()', as it comes back from its XML
 */
static json_object *normal_form(json_object *value)
{
	json_object *result = json_object_new_object();
	json_object *content = json_object_new_array();

	json_object_object_foreach(value, key, member) {

		if (!std::strcmp(key, "@content")) {
			for (std::size_t i = 0; i < json_object_array_length(member); i++)
				json_object_array_add(content,
				                      normal_form(json_object_array_get_idx(member, i)));
			continue;
		}
		if (!std::strcmp(key, "@text")) {
			std::string const text = json_object_get_string(member);
			std::size_t const first = text.find_first_not_of(" \t\n\r");
			if (first != std::string::npos) {
				std::size_t const last = text.find_last_not_of(" \t\n\r");
				json_object_object_add(result, key, json_object_new_string(
					text.substr(first, last - first + 1).c_str()));
			}
			continue;
		}
		/* an attribute value is a string up to its first NUL */
		json_object_object_add(result, key,
		                       json_object_new_string(json_object_get_string(member)));
	}
	json_object_object_add(result, "@content", content);
	return result;
}


static void check_log(Host_test::Env &env)
{
	Fuzz::check_printable(env.log());
	for (std::string const &line : env.log())
		check(line.size() < MAX_LOG_LINE, "a log line stays short", line);
}


static void from_xml(Setting &s, std::string const &text)
{
	Node const node { Const_byte_range_ptr(text.data(), text.size()) };
	if (node.has_type("empty"))
		return;

	Object value;
	try { value = JSON::Parser::parse(node); }
	catch (JSON::Exception) { return; }   /* nested too deeply */

	std::size_t const lines = s.env.log().size();
	try { value.xml(s.reporter); }
	catch (JSON::Exception) {
		bool refused = false;
		for (std::size_t i = lines; i < s.env.log().size(); i++)
			refused |= s.env.log()[i].rfind("Warning: refusing ", 0) == 0;
		check(refused, "whatever parse gives, xml() writes unless a report cannot hold it",
		      text);
		return;
	}

	std::string const xml = *s.env.report("form");
	value.set("@type", Object::new_string(REPORT_TYPE));
	check(value.equals(parsed(xml)), "the JSON form of XML comes back equal", xml);
}


/* json-c's own value of 'text', nested as deeply as the layer takes it */
static json_object *json_c_value(char const *text)
{
	json_tokener *tokener = json_tokener_new_ex(JSON::MAX_DEPTH);
	json_object  *value   = json_tokener_parse_ex(tokener, text, int(std::strlen(text) + 1));
	json_tokener_free(tokener);
	return value;
}


static void from_json(Setting &s, std::string const &text)
{
	s.tokenizer.with_document(text.c_str(), text.size(), [&] (Object const &value) {

		std::size_t const reports = s.env.reports().size();
		try { value.xml(s.reporter); }
		catch (JSON::Exception) {
			check(s.env.reports().size() == reports, "a refused value reports nothing");
			check(!s.env.log().empty(), "a refusal says why");
			return;
		}
		std::string const xml = *s.env.report("form");

		json_object *original = json_c_value(value.text());
		json_object *expected = normal_form(original);
		json_object_object_add(expected, "@type", json_object_new_string(REPORT_TYPE));
		json_object *back     = json_c_value(parsed(xml).text());
		bool const   equal    = json_object_equal(expected, back);
		json_object_put(original);
		json_object_put(expected);
		json_object_put(back);
		check(equal, "a value in the JSON form comes back in its normal form", xml);
	}, [] { });
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Setting &s = setting();
	Fuzz::Input input { data, size };
	bool const xml = !(input.byte() & 1);
	std::string const text = input.rest();

	try {
		if (xml) from_xml(s, text);
		else     from_json(s, text);
	}
	catch (JSON::Exception) { }   /* the tokenizer's refusal of text nested too deeply */

	check_log(s.env);
	s.env.forget_history();
	return 0;
}
