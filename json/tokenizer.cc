/*
 * \brief  Parser of JSON text that may arrive in pieces
 */

/* Genode includes */
#include <base/log.h>

/* json-c includes */
#include <json-c/json.h>

/* libc includes */
#include <limits.h>
#include <string.h>

/* local includes */
#include <json/tokenizer.h>

using namespace Genode;


JSON::Tokenizer::Tokenizer() : _tokener(json_tokener_new())
{
	if (!_tokener) {
		error("JSON: failed to create tokenizer");
		throw Exception();
	}
}


JSON::Tokenizer::~Tokenizer() { json_tokener_free(_tokener); }


JSON::Object JSON::Tokenizer::parse(char const *text, size_t length)
{
	/* json-c takes an int length and measures the text itself when negative */
	if (length <= INT_MAX) {
		json_object *value = json_tokener_parse_ex(_tokener, text, int(length));
		enum json_tokener_error const result = json_tokener_get_error(_tokener);

		if (result == json_tokener_success)
			return Object(value, true);

		/*
		 * After a malformed piece, json-c stays in its error state and
		 * would refuse every later text, so only an incomplete value is
		 * kept for the next piece.
		 */
		if (result != json_tokener_continue)
			json_tokener_reset(_tokener);
	}
	error("JSON: failed to parse '", Cstring(text, length), "'");
	throw Exception();
}


bool JSON::Tokenizer::_document(char const *text, size_t length, json_object *&value)
{
	json_tokener_reset(_tokener);

	/* with the NUL, which ends a bare literal ("null") at the top level */
	if (length >= size_t(INT_MAX))
		return false;
	value = json_tokener_parse_ex(_tokener, text, int(length + 1));

	/* whitespace may follow the value, up to the NUL that ends the text */
	size_t const end = json_tokener_get_parse_end(_tokener);
	bool const complete = json_tokener_get_error(_tokener) == json_tokener_success
	                   && (end >= length || end + strspn(text + end, " \t\n\r") >= length);

	json_tokener_reset(_tokener);
	if (!complete) {
		json_object_put(value);
		value = nullptr;
	}
	return complete;
}
