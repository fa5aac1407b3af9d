/*
 * \brief  Writer of XML documents into a caller-provided buffer
 */

/* Genode includes */
#include <util/xml_generator.h>
#include <util/xml_node.h>

using namespace Genode;


// Writes XML directly into a buffer of fixed capacity, with nested nodes produced by nested
// callbacks. The first write that does not fit sets _exceeded, and from then on nothing more is
// written. _node describes the innermost open node and is swapped for the duration of its
// callback. It remembers where the attributes end, so an attribute can still be inserted after
// content was written.
void Xml_generator::_write(char const *str, size_t len)
{
	if (_exceeded)
		return;

	if (len > _capacity - _used) {
		_exceeded = true;
		return;
	}
	memcpy(_dst + _used, str, len);
	_used += len;
}


void Xml_generator::_write_indent(unsigned level)
{
	_write("\n", 1);
	for (unsigned i = 0; i < level; i++)
		_write("\t", 1);
}


// The start tag stays without its closing bracket until content arrives, which lets a node without
// content end in the short form. Clearing last_was_sub_node makes an end tag follow text directly
// instead of on a line of its own.
void Xml_generator::_begin_content()
{
	if (!_node.has_content)
		_write(">", 1);

	_node.has_content       = true;
	_node.last_was_sub_node = false;
}


void Xml_generator::_node_fn(char const *name, Node_fn::Ft const &fn)
{
	if (_exceeded)
		return;

	Node_state const saved       = _node;
	size_t     const used_before = _used;
	try {
		unsigned level = 0;
		if (_node.open) {
			_begin_content();
			level = _node.level + 1;
			_write_indent(level);
		}
		_write("<", 1);
		_write(name, strlen(name));

		/* what the node would hold cannot fit either */
		if (_exceeded)
			return;

		// Taken after _begin_content(), unlike 'saved', so the parent remembers that its start tag
		// is closed. Restoring 'saved' here would close it a second time at the next sub node.
		Node_state const parent = _node;
		_node = Node_state { .name              = name,
		                     .attr_end          = _used,
		                     .level             = level,
		                     .open              = true,
		                     .has_content       = false,
		                     .last_was_sub_node = false };
		fn();

		if (!_node.has_content)
			_write("/>", 2);
		else {
			if (_node.last_was_sub_node)
				_write_indent(_node.level);
			_write("</", 2);
			_write(_node.name, strlen(_node.name));
			_write(">", 1);
		}
		_node = parent;
		_node.last_was_sub_node = true;
	}
	catch (...) {
		// An exception from the callback takes the half-written node back, including the closing
		// bracket that the parent's start tag may have received for it.
		_node = saved;
		_used = used_before;
		throw;
	}
}


void Xml_generator::_insert_attribute(char const *name, size_t name_len,
                                      char const *value, size_t value_len)
{
	if (_exceeded || !_node.open)
		return;

	/* ' name="value"' */
	size_t const len = 1 + name_len + 2 + value_len + 1;
	if (len > _capacity - _used) {
		_exceeded = true;
		return;
	}

	// Content already written moves right to make room, and the ranges may overlap, hence memmove.
	// For a node 'a' at the start of the buffer, attr_end is 2, and an attribute x of value 1
	// shifts everything from there by 1 + 1 + 2 + 1 + 1 = 6 bytes.
	char * const at = _dst + _node.attr_end;
	memmove(at + len, at, _used - _node.attr_end);

	char *p = at;
	*p++ = ' ';
	memcpy(p, name, name_len);   p += name_len;
	*p++ = '=';
	*p++ = '"';
	memcpy(p, value, value_len); p += value_len;
	*p++ = '"';

	_used          += len;
	_node.attr_end += len;
}


void Xml_generator::node_attributes(Xml_node const &node)
{
	node.for_each_attribute([&] (Xml_attribute const &attr) {
		// The values are taken in their encoded form, so sanitizing them would encode their
		// entities twice.
		_insert_attribute(attr._name, attr._name_len, attr._value, attr._value_len); });
}


void Xml_generator::append(char const *str, size_t len)
{
	_begin_content();
	_write(str, len == ~0UL ? strlen(str) : len);
}


void Xml_generator::_write_sanitized(char const *str, size_t len)
{
	// An entity is written in one call, so the buffer never ends in the middle of one when space
	// runs out.
	for (size_t i = 0; i < len; i++) {
		switch (str[i]) {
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


void Xml_generator::append_sanitized(char const *str, size_t len)
{
	_begin_content();
	_write_sanitized(str, len == ~0UL ? strlen(str) : len);
}
