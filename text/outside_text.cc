/*
 * \brief  Rules for text from outside that goes into a report
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <logging/escaped.h>
#include <text/outside_text.h>

using namespace Outside_text;


// Checks outside text before it goes into a report, and escapes key names. The two fault functions
// return a phrase naming the first offending character, or null, and fits() turns that phrase into
// a warning and a bool. Text that does not fit is refused, not altered; only reported_key()
// rewrites its input.
static char const *syntax_name(Syntax syntax) { return syntax == Syntax::XML ? "XML" : "HID"; }


// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and so count
// as control characters.
static bool control(char c) { return (unsigned char)c < 0x20 || c == 0x7f; }


// Reads up to 'length' bytes but stops early at a zero byte, so bytes after that are not checked.
char const *Outside_text::value_fault(Syntax syntax, char const *value, size_t length)
{
	for (size_t i = 0; i < length && value[i]; i++) {
		char const c = value[i];
		if (syntax == Syntax::XML && c == '"')
			return "a '\"'";
		if (syntax == Syntax::HID && c == '|')
			return "a '|'";
		// Tested ahead of control(), which also matches both characters, so that the warning names
		// the line break.
		if (c == '\n' || c == '\r')
			return "a line break";
		if (control(c))
			return "a control character";
	}
	return nullptr;
}


char const *Outside_text::content_fault(Syntax, char const *text, size_t length)
{
	// Newline and tab may stay in content, but a carriage return is refused.
	for (size_t i = 0; i < length && text[i]; i++)
		if (control(text[i]) && text[i] != '\n' && text[i] != '\t')
			return "a control character";
	return nullptr;
}


static bool fits(char const *what, char const *name, char const *fault)
{
	if (!fault)
		return true;

	Genode::warning("refusing ", what, " '", Logging::Escaped(name), "': it holds ", fault,
	                ", which a report in ", syntax_name(REPORT_SYNTAX),
	                " cannot hold as written");
	return false;
}


bool Outside_text::value_fits(char const *key, char const *value, size_t length)
{
	return fits("the value of", key, value_fault(REPORT_SYNTAX, value, length));
}


bool Outside_text::value_fits(char const *key, char const *value)
{
	return value_fits(key, value, Genode::strlen(value));
}


bool Outside_text::content_fits(char const *type, char const *text, size_t length)
{
	return fits("the text of", type, content_fault(REPORT_SYNTAX, text, length));
}


bool Outside_text::node_fits(Genode::Node const &node)
{
	using Genode::Node;

	bool result = true;

	node.for_each_attribute([&] (Node::Attribute const &attribute) {
		// '&=' does not short-circuit, so one pass warns about each unfit attribute and sub node.
		result &= value_fits(attribute.name.string(), attribute.value.start,
		                     attribute.value.num_bytes); });

	/* the text as the generator copies it, its entities decoded */
	struct Text_check : Genode::Output
	{
		char const *fault = nullptr;

		void out_char(char c) override {
			// Characters arrive singly; the first fault is kept, giving one warning per node's
			// text.
			if (!fault) fault = content_fault(REPORT_SYNTAX, &c, 1); }

	} text_check { };

	node.for_each_quoted_line([&] (Node::Quoted_line const &line) { line.print(text_check); });
	result &= fits("the text of", node.type().string(), text_check.fault);

	node.for_each_sub_node([&] (Node const &sub_node) { result &= node_fits(sub_node); });

	return result;
}


/* a byte IoT Hub forbids in a key, or the escape character itself */
static bool forbidden_in_key(unsigned char c) {
	return c < 0x20 || c == 0x7f || c == '%' || c == '.' || c == '$' || c == ' '; }


/* the first byte of a C1 control in UTF-8 */
static bool c1_control(unsigned char const *c) {
	// c[1] is read only after c[0] matched, so it is at worst the terminating zero.
	return c[0] == 0xc2 && c[1] >= 0x80 && c[1] <= 0x9f; }


// Escapes bytes as '%' and two hex digits: "a.b" becomes "a%2Eb" and needs a capacity of 6. On
// false, 'out' may lack its terminating zero.
bool Outside_text::reported_key(char const *key, char *out, size_t capacity)
{
	static char const hex[] = "0123456789ABCDEF";

	size_t length = 0;
	auto put = [&] (char c) {
		// Keeps one byte free for the terminating zero.
		if (length + 1 >= capacity)
			return false;
		out[length++] = c;
		return true;
	};
	auto put_escaped = [&] (unsigned char c) {
		return put('%') && put(hex[c >> 4]) && put(hex[c & 0xf]); };

	for (unsigned char const *c = (unsigned char const *)key; *c; c++) {
		bool ok = true;
		if (c1_control(c)) {
			ok = put_escaped(c[0]) && put_escaped(c[1]);
			c++;
		} else
			ok = forbidden_in_key(*c) ? put_escaped(*c) : put(char(*c));
		if (!ok)
			return false;
	}
	if (capacity)
		out[length] = 0;
	return capacity > 0;
}
