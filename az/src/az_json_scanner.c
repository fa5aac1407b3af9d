/*
 * \brief  In-place scanner for JSON text
 */

#include "az_json_scanner.h"
#include "az_span_private.h"

#include <stddef.h>


/* Reads JSON text in place, one token at a time, without allocating or decoding: token texts and
   names are spans into the input. A caller runs init, reads a value, and for an object either
   loops over _az_json_scanner_member, reading one value after each name until 'closed', or passes
   the token to _az_json_scanner_skip. Opening a container in _az_json_scanner_value raises the
   depth, and passing its end in _scan_separator lowers it. The order of calls is the caller's
   duty, as the scanner keeps no record of what it expects next. */
void _az_json_scanner_init(_az_json_scanner* scanner, az_span text)
{
	scanner->text     = text;
	scanner->position = 0;
	scanner->depth    = 0;
}


static int32_t _size(_az_json_scanner const* scanner)
{
	return az_span_size(scanner->text);
}


/* There is no bounds check here: callers compare the position with _size first. */
static uint8_t _byte(_az_json_scanner const* scanner, int32_t position)
{
	return az_span_ptr(scanner->text)[position];
}


static void _skip_whitespace(_az_json_scanner* scanner)
{
	while (scanner->position < _size(scanner)) {
		uint8_t const c = _byte(scanner, scanner->position);
		if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
			return;
		scanner->position++;
	}
}


static bool _is_digit(uint8_t c) { return c >= '0' && c <= '9'; }


static bool _is_hex_digit(uint8_t c)
{
	return _is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}


/*
 * A number or literal ends where whitespace, a separator or the text does;
 * "401_02" or "truex" is no token followed by junk but a malformed one. A
 * string ends at its closing quote, so what follows it is the next read's.
 */
static az_result _check_token_end(_az_json_scanner const* scanner)
{
	if (scanner->position >= _size(scanner))
		return AZ_OK;

	switch (_byte(scanner, scanner->position)) {
	case ' ': case '\t': case '\n': case '\r': case ',': case '}': case ']':
		return AZ_OK;
	default:
		return AZ_ERROR_UNEXPECTED_CHAR;
	}
}


/*
 * The scanners below start at 'scanner->position' and move it past their
 * token only on success.
 */

static az_result _scan_string(_az_json_scanner* scanner, az_span* content)
{
	int32_t const size = _size(scanner);
	/* The caller has already seen the opening quote. For "ab" with its quotes at positions 0 and
	   3, i runs from 1 to 3, the content is bytes 1 and 2, and the position ends at 4. */
	int32_t i = scanner->position + 1;

	for (;;) {
		if (i >= size)
			return AZ_ERROR_UNEXPECTED_END;

		uint8_t const c = _byte(scanner, i);
		if (c == '"')
			break;
		/* JSON wants control characters escaped, so raw ones are refused. Bytes from 0x80 up pass
		   without a UTF-8 check. */
		if (c < 0x20)
			return AZ_ERROR_UNEXPECTED_CHAR;
		if (c != '\\') {
			i++;
			continue;
		}

		if (i + 1 >= size)
			return AZ_ERROR_UNEXPECTED_END;

		/* Backslash and escaped byte are passed together, so an escaped quote does not end the
		   string. Escapes are checked for form only and stay undecoded in the content. */
		switch (_byte(scanner, i + 1)) {
		case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
			i += 2;
			break;
		case 'u':
			for (int32_t k = i + 2; k < i + 6; k++) {
				if (k >= size)
					return AZ_ERROR_UNEXPECTED_END;
				if (!_is_hex_digit(_byte(scanner, k)))
					return AZ_ERROR_UNEXPECTED_CHAR;
			}
			i += 6;
			break;
		default:
			return AZ_ERROR_UNEXPECTED_CHAR;
		}
	}

	*content = _az_span_slice(scanner->text, scanner->position + 1, i);
	scanner->position = i + 1;
	return AZ_OK;
}


static az_result _scan_literal(_az_json_scanner* scanner, char const* word)
{
	int32_t i = scanner->position;
	for (; *word; word++, i++) {
		/* Text that stops inside the word, such as "tru", is an unexpected end; a differing byte
		   is an unexpected character. */
		if (i >= _size(scanner))
			return AZ_ERROR_UNEXPECTED_END;
		if (_byte(scanner, i) != (uint8_t)*word)
			return AZ_ERROR_UNEXPECTED_CHAR;
	}
	scanner->position = i;
	return AZ_OK;
}


/* one or more digits at '*i' */
static az_result _scan_digits(_az_json_scanner const* scanner, int32_t* i)
{
	if (*i >= _size(scanner))
		return AZ_ERROR_UNEXPECTED_END;
	if (!_is_digit(_byte(scanner, *i)))
		return AZ_ERROR_UNEXPECTED_CHAR;

	while (*i < _size(scanner) && _is_digit(_byte(scanner, *i)))
		(*i)++;
	return AZ_OK;
}


static bool _next_is(_az_json_scanner const* scanner, int32_t i, char c)
{
	/* False at the end of the text as well, so optional parts of a number need no end test of
	   their own. */
	return i < _size(scanner) && _byte(scanner, i) == (uint8_t)c;
}


static az_result _scan_number(_az_json_scanner* scanner)
{
	int32_t i = scanner->position;

	if (_next_is(scanner, i, '-'))
		i++;

	/* A leading 0 stands alone: for "012" the scan stops at the 1, and _check_token_end then
	   refuses it. */
	if (_next_is(scanner, i, '0'))
		i++;
	else
		_az_RETURN_IF_FAILED(_scan_digits(scanner, &i));

	if (_next_is(scanner, i, '.')) {
		i++;
		_az_RETURN_IF_FAILED(_scan_digits(scanner, &i));
	}

	if (_next_is(scanner, i, 'e') || _next_is(scanner, i, 'E')) {
		i++;
		if (_next_is(scanner, i, '+') || _next_is(scanner, i, '-'))
			i++;
		_az_RETURN_IF_FAILED(_scan_digits(scanner, &i));
	}

	scanner->position = i;
	return AZ_OK;
}


az_result _az_json_scanner_value(_az_json_scanner* scanner, _az_json_token* out_token)
{
	_skip_whitespace(scanner);
	if (scanner->position >= _size(scanner))
		return AZ_ERROR_UNEXPECTED_END;

	int32_t const start = scanner->position;
	uint8_t const c     = _byte(scanner, start);

	switch (c) {
	case '{':
	case '[':
		/* Depth counts the containers still open. The limit also bounds the recursion between
		   _skip_elements and _az_json_scanner_skip, which goes one level deeper per nested
		   container. */
		if (scanner->depth >= _az_JSON_MAX_DEPTH)
			return AZ_ERROR_JSON_NESTING_OVERFLOW;
		scanner->depth++;
		scanner->position++;
		out_token->kind = c == '{' ? _az_JSON_OBJECT : _az_JSON_ARRAY;
		break;
	case '"':
		out_token->kind = _az_JSON_STRING;
		/* Returns at once, because the slice below would take in the quotes. */
		return _scan_string(scanner, &out_token->text);
	case 't':
		out_token->kind = _az_JSON_TRUE;
		_az_RETURN_IF_FAILED(_scan_literal(scanner, "true"));
		break;
	case 'f':
		out_token->kind = _az_JSON_FALSE;
		_az_RETURN_IF_FAILED(_scan_literal(scanner, "false"));
		break;
	case 'n':
		out_token->kind = _az_JSON_NULL;
		_az_RETURN_IF_FAILED(_scan_literal(scanner, "null"));
		break;
	default:
		if (c != '-' && !_is_digit(c))
			return AZ_ERROR_UNEXPECTED_CHAR;
		out_token->kind = _az_JSON_NUMBER;
		_az_RETURN_IF_FAILED(_scan_number(scanner));
		break;
	}

	if (out_token->kind != _az_JSON_OBJECT && out_token->kind != _az_JSON_ARRAY
	 && out_token->kind != _az_JSON_STRING)
		_az_RETURN_IF_FAILED(_check_token_end(scanner));

	/* For an object or array this is only its opening bracket, until _az_json_scanner_skip widens
	   it. */
	out_token->text = _az_span_slice(scanner->text, start, scanner->position);
	return AZ_OK;
}


/*
 * Pass the separator before the next element of a container, or its end
 * 'close'
 */
static az_result _scan_separator(_az_json_scanner* scanner, bool first, char close, bool* closed)
{
	*closed = false;
	_skip_whitespace(scanner);

	if (scanner->position >= _size(scanner))
		return AZ_ERROR_UNEXPECTED_END;

	uint8_t const c = _byte(scanner, scanner->position);
	/* The end is accepted in place of a separator, which allows "{}". A trailing comma fails: in
	   "[1,]" the comma is passed here, and the value read that follows refuses the ']'. */
	if (c == (uint8_t)close) {
		scanner->position++;
		scanner->depth--;
		*closed = true;
		return AZ_OK;
	}
	if (first)
		return AZ_OK;
	if (c != ',')
		return AZ_ERROR_UNEXPECTED_CHAR;

	scanner->position++;
	return AZ_OK;
}


static az_result _scan_name(_az_json_scanner* scanner, az_span* out_name)
{
	_skip_whitespace(scanner);
	if (scanner->position >= _size(scanner))
		return AZ_ERROR_UNEXPECTED_END;
	if (_byte(scanner, scanner->position) != '"')
		return AZ_ERROR_UNEXPECTED_CHAR;

	_az_RETURN_IF_FAILED(_scan_string(scanner, out_name));

	_skip_whitespace(scanner);
	if (scanner->position >= _size(scanner))
		return AZ_ERROR_UNEXPECTED_END;
	if (_byte(scanner, scanner->position) != ':')
		return AZ_ERROR_UNEXPECTED_CHAR;

	scanner->position++;
	return AZ_OK;
}


az_result _az_json_scanner_member(_az_json_scanner* scanner, bool first,
                                  az_span* out_name, bool* closed)
{
	/* At the closing brace out_name stays unset, so 'closed' has to be looked at before the name
	   is used. */
	_az_RETURN_IF_FAILED(_scan_separator(scanner, first, '}', closed));
	if (*closed)
		return AZ_OK;

	return _scan_name(scanner, out_name);
}


static az_result _skip_elements(_az_json_scanner* scanner, bool object)
{
	for (bool first = true;; first = false) {
		bool closed = false;
		if (object) {
			az_span name;
			_az_RETURN_IF_FAILED(_az_json_scanner_member(scanner, first, &name, &closed));
		} else {
			_az_RETURN_IF_FAILED(_scan_separator(scanner, first, ']', &closed));
		}
		if (closed)
			return AZ_OK;

		_az_json_token token;
		_az_RETURN_IF_FAILED(_az_json_scanner_value(scanner, &token));
		_az_RETURN_IF_FAILED(_az_json_scanner_skip(scanner, &token));
	}
}


/* The token must be the one just read, with none of its members consumed: the skip expects the
   scanner right behind the opening bracket. Other kinds were consumed in full when read, so
   nothing moves for them. */
az_result _az_json_scanner_skip(_az_json_scanner* scanner, _az_json_token* token)
{
	if (token->kind != _az_JSON_OBJECT && token->kind != _az_JSON_ARRAY)
		return AZ_OK;

	/* The start is recovered as a pointer difference, so the token has to come from this scanner's
	   text. */
	int32_t const start = (int32_t)(az_span_ptr(token->text) - az_span_ptr(scanner->text));

	_az_RETURN_IF_FAILED(_skip_elements(scanner, token->kind == _az_JSON_OBJECT));

	/* In {"a":[1]} the token grows from the '{' at 0 to bytes 0 through 8. */
	token->text = _az_span_slice(scanner->text, start, scanner->position);
	return AZ_OK;
}


bool _az_json_string_equals(az_span raw, char const* expected)
{
	uint8_t const* const text = az_span_ptr(raw);
	int32_t        const size = az_span_size(raw);

	/* Escapes are resolved one byte at a time during the comparison, so raw a\/b equals "a/b"
	   without a buffer for the decoded text. */
	for (int32_t i = 0; i < size; expected++) {
		uint8_t c = text[i++];
		if (c == '\\') {
			if (i >= size)
				return false;
			switch (text[i++]) {
			case '"':  c = '"';  break;
			case '\\': c = '\\'; break;
			case '/':  c = '/';  break;
			case 'b':  c = '\b'; break;
			case 'f':  c = '\f'; break;
			case 'n':  c = '\n'; break;
			case 'r':  c = '\r'; break;
			case 't':  c = '\t'; break;
			default:   return false; /* \u, whatever it encodes */
			}
		}
		/* The NUL test stops a raw string longer than 'expected' before the pointer runs past the
		   terminator; the final return catches a shorter one. */
		if (*expected == '\0' || (uint8_t)*expected != c)
			return false;
	}
	return *expected == '\0';
}
