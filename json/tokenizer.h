/*
 * \brief  Parser of JSON text that may arrive in pieces
 *
 * The tokenizer keeps its state between calls of 'parse', so a value split
 * across pieces is returned with the piece that completes it.
 */

#ifndef _JSON__TOKENIZER_H_
#define _JSON__TOKENIZER_H_

/* Genode includes */
#include <base/stdint.h>
#include <util/noncopyable.h>

/* local includes */
#include <json/depth.h>
#include <json/object.h>

struct json_tokener;

namespace JSON { class Tokenizer; }


class JSON::Tokenizer : Genode::Noncopyable
{
	private:

		json_tokener *_tokener;

		/* the owned value of a whole document, or null for text that is none */
		bool _document(char const *text, Genode::size_t length, json_object *&value);

	public:

		Tokenizer();

		~Tokenizer();

		/**
		 * Owning handle on the value that 'text' completes
		 *
		 * An incomplete or malformed piece is logged and thrown. A malformed
		 * piece also drops what earlier pieces left unfinished. A number or
		 * literal (true, null) at the top level is complete only once a byte
		 * follows it, whitespace or the terminating NUL counted in 'length'.
		 * After the value the piece holds nothing but whitespace and that
		 * NUL: other bytes make it malformed. So does nesting deeper than
		 * 'MAX_DEPTH', which is logged as such first.
		 */
		Object parse(char const *text, Genode::size_t length);

		/**
		 * Call 'fn' with the value of the whole JSON document 'text', or
		 * 'not_json_fn' if the text is none
		 *
		 * The 'length' bytes must hold exactly one value, surrounded by
		 * whitespace at most, and a NUL must follow them. Earlier pieces
		 * count for nothing, and nothing is logged: what text that is not
		 * JSON deserves is the caller's to say. A document nested deeper
		 * than 'MAX_DEPTH' is JSON that this layer cannot take, which is
		 * logged and thrown.
		 */
		template <typename FN, typename NOT_JSON_FN>
		void with_document(char const *text, Genode::size_t length,
		                   FN const &fn, NOT_JSON_FN const &not_json_fn)
		{
			json_object *value = nullptr;
			if (!_document(text, length, value)) {
				not_json_fn();
				return;
			}
			Object const document { value, true };
			fn(document);
		}
};

#endif /* _JSON__TOKENIZER_H_ */
