/*
 * \brief  Parser of JSON text that may arrive in pieces
 */

/* Genode includes */
#include <base/log.h>

/* json-c includes */
#include <json-c/json.h>

/* libc includes */
#include <limits.h>

/* local includes */
#include <json/depth.h>
#include <json/tokenizer.h>
#include <logging/escaped.h>
#include <logging/log.h>

using namespace Genode;


static bool only_space(char const *text, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
			return false;

	return true;
}


JSON::Tokenizer::Tokenizer() : _tokener(json_tokener_new_ex(MAX_DEPTH))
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

		/* json-c stops after the value, so what follows it is ours to refuse */
		if (result == json_tokener_success) {
			Object const complete { value, true };

			/* a NUL that ends the text may end the piece */
			size_t const end = (length && !text[length - 1]) ? length - 1 : length;
			if (only_space(text, json_tokener_get_parse_end(_tokener), end))
				return complete;
		}

		if (result == json_tokener_error_depth)
			log_too_deep("text", MAX_DEPTH);

		/*
		 * After a malformed piece, json-c stays in its error state and
		 * would refuse every later text, so only an incomplete value is
		 * kept for the next piece.
		 */
		if (result != json_tokener_continue)
			json_tokener_reset(_tokener);
	}
	Logging::error("JSON: failed to parse '", Logging::Escaped(text, length), "'");
	throw Exception();
}


bool JSON::Tokenizer::_document(char const *text, size_t length, json_object *&value)
{
	json_tokener_reset(_tokener);

	/* with the NUL, which ends a bare literal ("null") at the top level */
	if (length >= size_t(INT_MAX))
		return false;
	value = json_tokener_parse_ex(_tokener, text, int(length + 1));

	enum json_tokener_error const result = json_tokener_get_error(_tokener);

	/* whitespace may follow the value, up to the NUL that ends the text */
	bool const complete = result == json_tokener_success
	                   && only_space(text, json_tokener_get_parse_end(_tokener), length);

	json_tokener_reset(_tokener);
	if (result == json_tokener_error_depth) {
		log_too_deep("text", MAX_DEPTH);
		throw Exception();
	}
	if (!complete) {
		json_object_put(value);
		value = nullptr;
	}
	return complete;
}
