/*
 * \brief  Rules for text from outside that goes into a report
 *
 * The cloud's desired properties, the content of ROMs and the identity come
 * from outside the component's control. Genode's generators copy a value as
 * it is, so a value that the report's syntax cannot hold as written would
 * end early and let the rest pass for more of the document: in XML a '"' in
 * an attribute value, in HID a '|' or a line break in a value, and control
 * characters in either. Such text is refused before the report is written,
 * and the report that would have held it is not written with it.
 *
 * Keys of the twin's reported properties come from outside as well (the
 * attribute names of state ROMs), and IoT Hub refuses a patch whose key holds
 * '.', '$', a space or a C0 or C1 control character. Such a key is written
 * percent-encoded: each byte of '%', '.', '$', ' ', a C0 control or DEL, and
 * of a C1 control (U+0080 to U+009F, two bytes of UTF-8) becomes '%' and two
 * upper-case hex digits. '%' itself being encoded, decoding every "%XX" gives
 * the key back: "a.b" is written "a%2Eb", "50%" "50%25".
 */

#ifndef _TEXT__OUTSIDE_TEXT_H_
#define _TEXT__OUTSIDE_TEXT_H_

/* Genode includes */
#include <base/node.h>
#include <util/string.h>

namespace Outside_text {

	using Genode::size_t;

	enum class Syntax { XML, HID };

	/*
	 * The components write their reports in XML ('generate_xml'), which the
	 * device's readers and the JSON bridge take alike
	 */
	constexpr Syntax REPORT_SYNTAX = Syntax::XML;

	/**
	 * What of 'value' an attribute value in 'syntax' cannot hold, nullptr if nothing
	 */
	char const *value_fault(Syntax syntax, char const *value, size_t length);

	/**
	 * What of 'text' the content of a node cannot hold, nullptr if nothing
	 *
	 * Line breaks and tabs are text there, other control characters are not.
	 */
	char const *content_fault(Syntax syntax, char const *text, size_t length);

	/**
	 * Whether the value of 'key' may go into a report as it is
	 *
	 * If it may not, a warning names the key and what the value holds.
	 */
	bool value_fits(char const *key, char const *value, size_t length);

	bool value_fits(char const *key, char const *value);

	template <size_t N>
	bool value_fits(char const *key, Genode::String<N> const &value) {
		return value_fits(key, value.string()); }

	/**
	 * Whether the text content of the node 'type' may go into a report as it is
	 */
	bool content_fits(char const *type, char const *text, size_t length);

	/**
	 * Whether 'node', its attributes, text and sub nodes, may be copied into a report
	 *
	 * Each value that may not is named in a warning.
	 */
	bool node_fits(Genode::Node const &node);

	/**
	 * Written form of the reported key 'key' in 'out' of 'capacity' bytes
	 *
	 * \return  false if the written form and its NUL do not fit
	 */
	bool reported_key(char const *key, char *out, size_t capacity);
}

#endif /* _TEXT__OUTSIDE_TEXT_H_ */
