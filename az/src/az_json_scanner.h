/*
 * \brief  In-place scanner for JSON text
 *
 * Tokens are spans into the scanned text; strings keep their escapes.
 * Nothing is copied or allocated. Every call checks the JSON grammar on its
 * way: a value that is cut, a number or literal followed by junk, or a
 * container lacking a separator fails. Whether a member that cannot be read
 * ends an object quietly is the caller's choice.
 */

#ifndef _az_JSON_SCANNER_H
#define _az_JSON_SCANNER_H

#include <azure/core/az_result.h>
#include <azure/core/az_span.h>

#include <stdbool.h>
#include <stdint.h>

/* deepest nesting of objects and arrays accepted */
enum { _az_JSON_MAX_DEPTH = 64 };

typedef enum
{
	_az_JSON_STRING,
	_az_JSON_NUMBER,
	_az_JSON_TRUE,
	_az_JSON_FALSE,
	_az_JSON_NULL,
	_az_JSON_OBJECT,
	_az_JSON_ARRAY,
} _az_json_kind;

typedef struct
{
	_az_json_kind kind;

	/*
	 * string: the bytes between the quotes, escapes not decoded;
	 * object and array: the opening bracket, or the whole value once skipped;
	 * others: the token itself
	 */
	az_span text;
} _az_json_token;

typedef struct
{
	az_span text;
	int32_t position;
	int32_t depth;
} _az_json_scanner;

void _az_json_scanner_init(_az_json_scanner* scanner, az_span text);

/**
 * Read the next value's first token
 *
 * An object or array is entered: its members follow, or 'skip' passes them.
 */
az_result _az_json_scanner_value(_az_json_scanner* scanner, _az_json_token* out_token);

/**
 * Read the name of the next member of the object entered last, up to its ':'
 *
 * \param first   no member has been read from this object yet
 * \param closed  set if the object ended instead; its '}' is consumed
 */
az_result _az_json_scanner_member(_az_json_scanner* scanner, bool first,
                                  az_span* out_name, bool* closed);

/**
 * Pass the rest of a value whose first token was just read
 *
 * For an object or array the token's text grows to the whole value.
 */
az_result _az_json_scanner_skip(_az_json_scanner* scanner, _az_json_token* token);

/**
 * True if the raw string text, with its simple escapes decoded, equals
 * 'expected'; a text holding a \u escape never does
 */
bool _az_json_string_equals(az_span raw, char const* expected);

#endif /* _az_JSON_SCANNER_H */
