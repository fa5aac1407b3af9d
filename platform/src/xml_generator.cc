/*
 * \brief  Generator of XML documents into a caller-provided buffer
 */

/* Genode includes */
#include <util/xml_generator.h>

/* standard-library includes */
#include <string>

using namespace Genode;

namespace {

	/*
	 * Attribute of the whole printed value: no bounded string in between,
	 * which would cut a double from 1e63 on into another number
	 */
	template <typename T>
	void add_printed(Xml_generator &xml, char const *name, T value)
	{
		struct Collect : Output
		{
			std::string text { };
			void out_char(char c) override { text.push_back(c); }
		} output;
		print(output, value);
		xml.attribute(name, output.text.c_str());
	}
}


void Xml_generator::_write(char const *str, size_t len)
{
	// Comparing with the space left cannot overflow the way _used + len could, as long as _used
	// never exceeds _capacity. With a capacity of 100 and 98 bytes used, 2 more bytes fit and 3
	// throw, before any byte is copied.
	if (len > _capacity - _used)
		throw Buffer_exceeded();

	memcpy(_dst + _used, str, len);
	_used += len;
}


void Xml_generator::_write_indent(unsigned level)
{
	_write("\n", 1);
	for (unsigned i = 0; i < level; i++)
		_write("\t", 1);
}


void Xml_generator::_begin_content()
{
	// The start tag stays without its '>' until the first content arrives, so a node that gets
	// none can still be closed in the short form.
	if (!_node.has_content)
		_write(">", 1);

	_node.has_content       = true;
	_node.last_was_sub_node = false;
}


Xml_generator::Node_state Xml_generator::_open(char const *name)
{
	unsigned level = 0;
	if (_node.open) {
		_begin_content();
		level = _node.level + 1;
		_write_indent(level);
	}
	_write("<", 1);
	_write(name, strlen(name));

	// Taken after _begin_content, so the returned state already records that the parent has
	// content. _close does not bring it back, the caller has to restore it.
	Node_state const parent = _node;
	_node = Node_state { .name              = name,
	                     .attr_end          = _used,
	                     .level             = level,
	                     .open              = true,
	                     .has_content       = false,
	                     .last_was_sub_node = false };
	return parent;
}


void Xml_generator::_close()
{
	if (!_node.has_content) {
		_write("/>", 2);
		return;
	}
	// Only a preceding sub node puts the end tag on a line of its own. After text, an added line
	// break would become part of the content.
	if (_node.last_was_sub_node)
		_write_indent(_node.level);

	_write("</", 2);
	_write(_node.name, strlen(_node.name));
	_write(">", 1);
}


void Xml_generator::_insert_attribute(char const *name, size_t name_len,
                                      char const *value, size_t value_len)
{
	// Each quote grows from 1 to 6 bytes, so the quotes are counted first to know the final length
	// before anything moves. Name a with value x"y takes 1 + 1 + 2 + 3 + 5 + 1 = 13 bytes.
	size_t quotes = 0;
	for (size_t i = 0; i < value_len; i++)
		quotes += (value[i] == '"');

	static char const quot[] = "&quot;";
	size_t const quot_len = sizeof(quot) - 1;

	/* ' name="value"' */
	size_t const len = 1 + name_len + 2 + value_len + quotes*(quot_len - 1) + 1;
	if (len > _capacity - _used)
		throw Buffer_exceeded();

	char * const at = _dst + _node.attr_end;
	// Content may already follow the attributes and shifts up to make room. Source and destination
	// can overlap, which memcpy does not allow.
	memmove(at + len, at, _used - _node.attr_end);

	char *p = at;
	*p++ = ' ';
	memcpy(p, name, name_len); p += name_len;
	*p++ = '=';
	*p++ = '"';
	for (size_t i = 0; i < value_len; i++) {
		if (value[i] == '"') {
			memcpy(p, quot, quot_len);
			p += quot_len;
		} else
			*p++ = value[i];
	}
	*p++ = '"';

	_used          += len;
	// The next attribute lands behind this one, which keeps the order of the calls. The start tags
	// of enclosing nodes lie in front of the insertion point, so their saved offsets stay right.
	_node.attr_end += len;
}


void Xml_generator::attribute(char const *name, char const *value)
{
	_insert_attribute(name, strlen(name), value, strlen(value));
}


void Xml_generator::attribute(char const *name, bool value)
{
	attribute(name, value ? "true" : "false");
}


void Xml_generator::attribute(char const *n, int v)                { add_printed(*this, n, v); }
void Xml_generator::attribute(char const *n, unsigned v)           { add_printed(*this, n, v); }
void Xml_generator::attribute(char const *n, long v)               { add_printed(*this, n, v); }
void Xml_generator::attribute(char const *n, unsigned long v)      { add_printed(*this, n, v); }
void Xml_generator::attribute(char const *n, long long v)          { add_printed(*this, n, v); }
void Xml_generator::attribute(char const *n, unsigned long long v) { add_printed(*this, n, v); }
void Xml_generator::attribute(char const *n, double v)             { add_printed(*this, n, v); }


void Xml_generator::node_attributes(Xml_node const &node)
{
	/* values of a parsed node contain no '"', so they are copied as they are */
	node.for_each_attribute([&] (Xml_attribute const &attr) {
		_insert_attribute(attr._name, attr._name_len, attr._value, attr._value_len); });
}


void Xml_generator::append(char const *str, size_t len)
{
	// Content counts as begun even for length 0, so appending an empty string yields separate
	// start and end tags instead of the short form.
	_begin_content();
	_write(str, len == ~0UL ? strlen(str) : len);
}


void Xml_generator::append_sanitized(char const *str, size_t len)
{
	_begin_content();

	if (len == ~0UL)
		len = strlen(str);

	for (size_t i = 0; i < len; i++) {
		switch (str[i]) {
		// Reached only with an explicit length, since strlen stops in front of a zero.
		case 0:    _write("&#x00;", 6); break;
		case '>':  _write("&gt;",   4); break;
		case '<':  _write("&lt;",   4); break;
		case '&':  _write("&amp;",  5); break;
		case '"':  _write("&quot;", 6); break;
		case '\'': _write("&apos;", 6); break;
		default:   _write(str + i,  1); break;
		}
	}
}
