/*
 * \brief  Reader and writer of HID documents
 *
 * The reader sees a document as lines, and each line as segments split at
 * '|'. A segment is the type of the top-level node, a sub node ('+ '), a
 * disabled sub node ('x '), a comment ('. ', the rest of the line), quoted
 * content (': ', the rest of the line) or an attribute ('tag: value'). Its
 * column, where it starts in its line, places it: a sub node whose '+'
 * stands at column c holds what follows at columns c + 2 and more, up to the
 * first segment at a lower column. Comments and empty segments place
 * nothing.
 *
 * A scope therefore ends at a line start: the segments of a line stand at
 * rising columns, so a segment that leaves a scope is the first one of its
 * line that places anything.
 */

/* Genode includes */
#include <util/hid.h>
#include <util/xml_node.h>

using namespace Genode;

using Span = Const_byte_range_ptr;

namespace {

	bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }

	bool ident_char(char c)
	{
		return lower_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
	}

	/* printable: no control character, everything from 0x80 is taken as UTF-8 */
	bool printable(char c) { return (unsigned char)c >= 0x20 && c != 0x7f; }

	size_t ident_len(char const *s, size_t n)
	{
		if (!n || !lower_letter(s[0]))
			return 0;
		size_t i = 1;
		for (; i < n && ident_char(s[i]); i++);
		return i;
	}

	/* part of a segment */
	struct Range
	{
		char const *start { nullptr };
		size_t      len   { 0 };
	};

	struct Segment
	{
		enum Kind { TOP, NODE, DISABLED, COMMENT, QUOTED, ATTRIBUTE };

		Kind        kind;
		unsigned    column;
		char const *start;       /* first character, the prefix if any */
		char const *line_start;  /* of the line the segment is in */
		char const *text;        /* after the prefix and its space */
		size_t      text_len;    /* up to the '|' or the line end, trailing spaces cut */
	};

	/*
	 * What follows position 'i' of the text, after a space and further spaces
	 *
	 * \return  false if a character other than a space follows directly or
	 *          the rest is not printable
	 */
	bool spaced_rest(char const *text, size_t len, size_t i, Range &rest)
	{
		if (i < len && text[i] != ' ')
			return false;

		for (; i < len && text[i] == ' '; i++);

		for (size_t j = i; j < len; j++)
			if (!printable(text[j]))
				return false;

		rest = { text + i, len - i };
		return true;
	}

	/*
	 * Type and name of a node's first segment
	 *
	 * \return  false if the text is no type, optionally followed by a space
	 *          and a printable name
	 */
	bool header(char const *text, size_t len, Range &type, Range &name)
	{
		size_t const n = ident_len(text, len);
		if (!n || !spaced_rest(text, len, n, name))
			return false;

		type = { text, n };
		return true;
	}

	/*
	 * Tag and value of an attribute segment
	 *
	 * \return  false if the text is not 'tag:' followed by nothing or by
	 *          spaces and a printable value
	 */
	bool attribute(char const *text, size_t len, Range &tag, Range &value)
	{
		size_t const n = ident_len(text, len);
		if (!n || n == len || text[n] != ':' || !spaced_rest(text, len, n + 1, value))
			return false;

		tag = { text, n };
		return true;
	}

	/*
	 * Walker over the segments of a range of lines
	 *
	 * The range starts at a segment in column 'first_column' of its line.
	 * 'top' says whether a segment at the very start counts as the type of
	 * the top-level node.
	 */
	struct Walker
	{
		char const * const end;

		char const *_line_start;  /* virtual start of the first line */
		char const *_pos;
		bool        _top;

		Walker(Span const &bytes, unsigned first_column, bool top)
		:
			end(bytes.start + bytes.num_bytes),
			_line_start(bytes.start - first_column), _pos(bytes.start), _top(top)
		{ }

		char const *_line_end(char const *p) const
		{
			for (; p < end && *p != '\n'; p++);
			return p;
		}

		/*
		 * Call 'fn(Segment const &)' for each segment, and 'line_fn(start,
		 * content_end, next)' for each line before its segments
		 */
		template <typename LINE_FN, typename FN>
		void for_each(LINE_FN const &line_fn, FN const &fn)
		{
			while (_pos < end) {
				char const *le = _line_end(_pos);
				char const *next = (le < end) ? le + 1 : le;

				/* tolerate CRLF line ends */
				if (le > _pos && le[-1] == '\r')
					le--;

				if (!line_fn(_line_start, le))
					return;

				char const *p = _pos;
				while (p < le) {

					char const *s = p;
					for (; s < le && *s == ' '; s++);
					if (s == le)
						break;

					Segment seg { Segment::ATTRIBUTE, unsigned(s - _line_start), s,
					              _line_start, s, 0 };

					/* a prefix is followed by a space */
					bool const prefixed = (s + 1 < le && s[1] == ' ');
					bool rest_of_line = false;

					if (_top && s == _line_start && lower_letter(*s)) {
						seg.kind = Segment::TOP;
					} else if (prefixed && (*s == '.' || *s == ':')) {
						seg.kind = (*s == '.') ? Segment::COMMENT : Segment::QUOTED;
						seg.text = s + 2;
						rest_of_line = true;
					} else if (prefixed && (*s == '+' || *s == 'x')) {
						seg.kind = (*s == '+') ? Segment::NODE : Segment::DISABLED;
						seg.text = s + 2;
					}
					_top = false;

					char const *seg_end = le;
					if (!rest_of_line)
						for (seg_end = seg.text; seg_end < le && *seg_end != '|'; seg_end++);

					seg.text_len = size_t(seg_end - seg.text);
					if (!rest_of_line)
						for (; seg.text_len && seg.text[seg.text_len - 1] == ' '; seg.text_len--);

					/* a '|' with nothing before it only marks scope */
					bool const empty = (seg.kind == Segment::ATTRIBUTE && *s == '|');
					if (empty) {
						p = s + 1;
						continue;
					}

					if (!fn(seg))
						return;

					p = (seg_end < le) ? seg_end + 1 : le;
				}
				_pos        = next;
				_line_start = next;
			}
		}
	};

	/* the bytes up to the first NUL */
	Span up_to_nul(Span const &bytes)
	{
		size_t n = 0;
		if (bytes.start)
			for (; n < bytes.num_bytes && bytes.start[n]; n++);
		return Span(bytes.start, n);
	}
}


Span Hid_node::_validated(Span const &input)
{
	Span const bytes = up_to_nul(input);

	char const *doc_start = nullptr;
	char const *doc_end   = nullptr;
	bool        ok        = true;

	Walker walker(bytes, 0, true);
	walker.for_each(
		[&] (char const *line_start, char const *line_end) {
			if (doc_start && line_end == line_start + 1 && *line_start == '-') {
				doc_end = line_start;
				return false;
			}
			return true;
		},
		[&] (Segment const &seg) {
			Range tag { }, value { };

			if (!doc_start) {
				if (seg.kind != Segment::TOP) {
					ok = false;
					return false;
				}
				doc_start = seg.line_start;
			}

			switch (seg.kind) {
			case Segment::TOP:
			case Segment::NODE:
			case Segment::DISABLED:
				ok = header(seg.text, seg.text_len, tag, value);
				break;
			case Segment::ATTRIBUTE:
				ok = attribute(seg.text, seg.text_len, tag, value);
				break;
			case Segment::COMMENT:
			case Segment::QUOTED:
				break;
			}
			return ok;
		});

	if (!ok || !doc_start || !doc_end)
		return Span(nullptr, 0);

	return Span(doc_start, size_t(doc_end - doc_start));
}


Hid_node::Hid_node(Span const &bytes) : Hid_node(0, _validated(bytes)) { }


Span Hid_node::_copied(Byte_range_ptr const &dst) const
{
	if (!_bytes.num_bytes || dst.num_bytes < _bytes.num_bytes)
		return Span(nullptr, 0);

	memcpy(dst.start, _bytes.start, _bytes.num_bytes);
	return Span(dst.start, _bytes.num_bytes);
}


namespace {

	/* whether the node starts with a '+', a sub node, rather than its type */
	bool sub_node(Span const &bytes) { return bytes.num_bytes && bytes.start[0] == '+'; }

	/*
	 * Call 'fn(Segment const &)' for each segment right in the node, and
	 * 'child_fn(column, span)' for each sub node, disabled ones included
	 *
	 * 'fn' sees the node's own first segment first.
	 */
	template <typename FN, typename CHILD_FN>
	void for_each_own(Span const &bytes, unsigned column, FN const &fn,
	                  CHILD_FN const &child_fn)
	{
		if (!bytes.num_bytes)
			return;

		bool        in_child     = false;
		unsigned    child_level  = 0;
		unsigned    child_column = 0;
		char const *child_start  = nullptr;
		bool        child_on     = false;

		auto end_child = [&] (char const *end) {
			if (in_child)
				child_fn(child_column, Span(child_start, size_t(end - child_start)),
				         child_on);
			in_child = false;
		};

		bool first = true;
		Walker walker(bytes, column, !sub_node(bytes));
		walker.for_each(
			[&] (char const *, char const *) { return true; },
			[&] (Segment const &seg) {
				if (seg.kind == Segment::COMMENT)
					return true;

				if (first) {
					first = false;
					fn(seg);
					return true;
				}

				if (in_child && seg.column >= child_level)
					return true;

				end_child(seg.line_start);

				if (seg.kind == Segment::NODE || seg.kind == Segment::DISABLED) {
					in_child     = true;
					child_level  = seg.column + 2;
					child_column = seg.column;
					child_start  = seg.start;
					child_on     = (seg.kind == Segment::NODE);
					return true;
				}
				fn(seg);
				return true;
			});

		end_child(bytes.start + bytes.num_bytes);
	}
}


Hid_node::Type Hid_node::type() const
{
	Type result { "invalid" };
	if (!valid())
		return result;

	/* the type is in the first segment, so the rest is not walked */
	Walker walker(_bytes, _column, !sub_node(_bytes));
	walker.for_each([&] (char const *, char const *) { return true; },
		[&] (Segment const &seg) {
			Range type { }, name { };
			if (header(seg.text, seg.text_len, type, name))
				result = Type(Cstring(type.start, type.len));
			return false;
		});
	return result;
}


void Hid_node::_for_each_attribute(With_tag_value::Ft const &fn) const
{
	static char const name_tag[] = "name";

	for_each_own(_bytes, _column,
		[&] (Segment const &seg) {
			Range tag { }, value { };
			if (seg.kind == Segment::TOP || seg.kind == Segment::NODE) {
				if (header(seg.text, seg.text_len, tag, value) && value.len)
					fn(Span(name_tag, 4), Span(value.start, value.len));
				return;
			}
			if (seg.kind == Segment::ATTRIBUTE
			 && attribute(seg.text, seg.text_len, tag, value))
				fn(Span(tag.start, tag.len), Span(value.start, value.len));
		},
		[&] (unsigned, Span const &, bool) { });
}


void Hid_node::_with_attribute(char const *tag, With_span::Ft const &fn) const
{
	bool found = false;
	size_t const tag_len = strlen(tag);
	_for_each_attribute(With_tag_value::Fn { [&] (Span const &t, Span const &value) {
		if (found || t.num_bytes != tag_len || memcmp(t.start, tag, tag_len))
			return;
		found = true;
		fn(value);
	} });
}


void Hid_node::_for_each_sub_node(With_column_span::Ft const &fn) const
{
	for_each_own(_bytes, _column,
		[&] (Segment const &) { },
		[&] (unsigned column, Span const &span, bool enabled) {
			if (enabled)
				fn(column, span); });
}


void Hid_node::_for_each_quoted_line(With_span::Ft const &fn) const
{
	for_each_own(_bytes, _column,
		[&] (Segment const &seg) {
			if (seg.kind == Segment::QUOTED)
				fn(Span(seg.text, seg.text_len)); },
		[&] (unsigned, Span const &, bool) { });
}


/*
 * Writer
 */

void Hid_generator::_write(char const *str, size_t len)
{
	if (_exceeded)
		return;

	if (!_dst || len > _capacity - _used) {
		_exceeded = true;
		return;
	}
	memcpy(_dst + _used, str, len);
	_used += len;
}


void Hid_generator::_write_spaces(size_t n)
{
	for (size_t i = 0; i < n; i++)
		_write(' ');
}


void Hid_generator::_insert(size_t at, char const *str, size_t len)
{
	if (_exceeded)
		return;

	if (!_dst || len > _capacity - _used || at > _used) {
		_exceeded = true;
		return;
	}
	memmove(_dst + at + len, _dst + at, _used - at);
	memcpy(_dst + at, str, len);
	_used += len;
}


void Hid_generator::_node_fn(char const *type, Node_fn::Ft const &fn)
{
	if (_exceeded)
		return;

	Node_state const saved       = _node;
	size_t     const used_before = _used;
	try {
		bool const top = (_nesting == 0);
		unsigned const depth = top ? 0 : _node.depth + 1;
		if (!top) {
			_write('\n');
			_write_spaces(2*(depth - 1));
			_write("+ ", 2);
		}
		_write(type, strlen(type));

		/* what the node would hold cannot fit either */
		if (_exceeded)
			return;

		_nesting++;
		_node = Node_state { .depth = depth, .attr_offset = _used, .num_attr = 0 };
		fn();
		_nesting--;
		_node = saved;
	}
	catch (...) {
		_nesting--;
		_node = saved;
		_used = used_before;
		throw;
	}
}


void Hid_generator::_end()
{
	_write("\n-\n", 3);
}


void Hid_generator::_attribute(char const *name, char const *value, size_t value_len)
{
	if (_exceeded || !_nesting)
		return;

	/* a first attribute "name" of a single word follows the type */
	bool word = value_len > 0;
	for (size_t i = 0; i < value_len; i++)
		if (value[i] == ' ' || value[i] == '|' || !printable(value[i]))
			word = false;

	size_t const name_len = strlen(name);
	bool const after_type = _node.num_attr == 0 && word && name_len == 4
	                     && !memcmp(name, "name", 4);

	/* " value" or " | tag: value" */
	size_t const len = after_type ? 1 + value_len
	                              : 3 + name_len + 1 + (value_len ? 1 + value_len : 0);
	if (!_dst || len > _capacity - _used) {
		_exceeded = true;
		return;
	}

	size_t const at = _node.attr_offset;
	_insert(at, " ", 1);
	size_t pos = at + 1;
	if (!after_type) {
		_insert(pos, "| ", 2);               pos += 2;
		_insert(pos, name, name_len);        pos += name_len;
		_insert(pos, ":", 1);                pos += 1;
		if (value_len) { _insert(pos, " ", 1); pos += 1; }
	}
	_insert(pos, value, value_len);          pos += value_len;

	_node.attr_offset = pos;
	_node.num_attr++;
}


void Hid_generator::attribute(char const *name, double value)
{
	attribute(name, String<64>(value));
}


void Hid_generator::_start_quoted_line()
{
	_write('\n');
	_write_spaces(2*_node.depth);
	_write(": ", 2);
}


void Hid_generator::_quoted_char(char c)
{
	if (c == '\n') {
		_start_quoted_line();
		return;
	}
	_write(c);
}


void Hid_generator::_append_quoted(Span const &text)
{
	if (!_nesting)
		return;

	/* no empty line after a trailing line break */
	size_t len = text.num_bytes;
	if (len && text.start[len - 1] == '\n')
		len--;

	_start_quoted_line();
	for (size_t i = 0; i < len; i++)
		_quoted_char(text.start[i]);
}


void Hid_generator::node_attributes(Xml_node const &node)
{
	node.for_each_attribute([&] (Xml_attribute const &attr) {
		attr.with_raw_value([&] (char const *start, size_t len) {
			attribute(attr.name().string(), start, len); }); });
}


void Hid_generator::append_node_content(Hid_node const &node)
{
	if (_try_append_quoted(node))
		return;

	node.for_each_sub_node([&] (Hid_node const &sub_node) { append_node(sub_node); });
}


void Hid_generator::append_node(Hid_node const &node)
{
	this->node(node.type().string(), [&] {
		node.for_each_attribute([&] (Hid_node::Attribute const &attr) {
			String<64> const tag { Cstring(attr.tag.start, attr.tag.num_bytes) };
			attribute(tag.string(), attr.value.start, attr.value.num_bytes); });
		append_node_content(node);
	});
}
