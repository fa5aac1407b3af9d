/*
 * \brief  XML tokenizer and node parser working in place
 */

/* Genode includes */
#include <util/xml_node.h>

/* standard-library includes */
#include <cstdint>
#include <vector>

using namespace Genode;

namespace {

	// Parses XML in place: nodes and attributes point into the caller's buffer, which has to
	// outlive them. The Scanner recognizes identifiers, tokens, comments and attributes, and
	// _tag_at and _next_tag use it to find tags. A node built from a buffer pairs its start tags
	// with their end tags in one pass and keeps the result in an Index, which spares the walk over
	// sub nodes and siblings a new scan of nested content. During that walk, a cursor's text
	// position and index entry have to advance together. Entities are decoded only when content is
	// read out.
	struct Scanner
	{
		char const *limit;

		// A NUL ends the input as the limit does, so a buffer may be larger than the text in it.
		bool at_end(char const *p) const { return p >= limit || *p == 0; }

		static bool ident_start(char c) { return is_letter(c) || c == '_' || c == ':'; }

		static bool ident_char(char c)
		{
			return ident_start(c) || is_digit(c) || c == '-' || c == '.';
		}

		size_t ident_len(char const *p) const
		{
			if (at_end(p) || !ident_start(*p))
				return 0;
			size_t n = 1;
			for (; !at_end(p + n) && ident_char(p[n]); n++);
			return n;
		}

		char const *skip_whitespace(char const *p) const
		{
			for (; !at_end(p) && is_whitespace(*p); p++);
			return p;
		}

		// Returns 0 only at the end of the input, so a loop that advances by the result makes
		// progress with each step.
		size_t token_len(char const *p) const
		{
			if (at_end(p))
				return 0;

			if (size_t const n = ident_len(p))
				return n;

			size_t n = 1;
			if (is_digit(*p)) {
				for (; !at_end(p + n) && is_digit(p[n]); n++);
				return n;
			}
			if (is_whitespace(*p)) {
				for (; !at_end(p + n) && is_whitespace(p[n]); n++);
				return n;
			}
			if (*p == '"') {
				/* an unclosed string swallows the rest of the input */
				for (; !at_end(p + n) && p[n] != '"'; n++);
				// The length includes both quotes. An unclosed string comes back without a closing
				// one, by which attribute() rejects it.
				return at_end(p + n) ? n : n + 1;
			}
			return 1;
		}

		bool starts_with(char const *p, char const *s) const
		{
			for (; *s; p++, s++)
				if (at_end(p) || *p != *s)
					return false;
			return true;
		}

		/*
		 * Position after the comment at 'p', nullptr if there is none
		 *
		 * Once a comment runs to the end unterminated, so does every later
		 * one: 'bound' keeps the search from running to the end again for
		 * each of them.
		 */
		char const *comment_end(char const *p, char const *&bound) const
		{
			if (!starts_with(p, "<!--") || p >= bound)
				return nullptr;
			// The search starts behind the opening characters, so that their dashes cannot count
			// as part of the terminator.
			for (char const *q = p + 4; !at_end(q); q++)
				if (starts_with(q, "-->"))
					return q + 3;

			/* an unterminated comment is plain text */
			bound = p;
			return nullptr;
		}

		struct Attribute
		{
			char const *name  { nullptr }; size_t name_len  { 0 };
			char const *value { nullptr }; size_t value_len { 0 };
		};

		/*
		 * Attribute at 'p' after optional whitespace
		 *
		 * \return  position after its closing quote, nullptr if 'p' starts none
		 */
		char const *attribute(char const *p, Attribute &attr) const
		{
			p = skip_whitespace(p);
			size_t const name_len = ident_len(p);
			if (!name_len)
				return nullptr;

			attr.name     = p;
			attr.name_len = name_len;

			p = skip_whitespace(p + name_len);
			if (at_end(p) || *p != '=')
				return nullptr;

			p = skip_whitespace(p + 1);
			if (at_end(p) || *p != '"')
				return nullptr;

			size_t const len = token_len(p);
			// Both checks are needed: a lone quote at the end of the input has length 1 and would
			// pass as its own closing quote, while a longer unclosed string is caught by its last
			// character.
			if (len < 2 || p[len - 1] != '"')
				return nullptr;

			attr.value     = p + 1;
			attr.value_len = len - 2;
			return p + len;
		}
	};

	/* end of a buffer of 'max_len' bytes, where ~0UL means unbounded */
	char const *buffer_limit(char const *addr, size_t max_len)
	{
		uintptr_t const base  = (uintptr_t)addr;
		// Adding ~0UL to the address would wrap around to a limit below the buffer. With the limit
		// clamped to the highest address, the terminating NUL is what ends the scan.
		uintptr_t const limit = (max_len > UINTPTR_MAX - base) ? UINTPTR_MAX : base + max_len;
		return (char const *)limit;
	}

	/*
	 * Decode the entity at 'p' into 'c'
	 *
	 * \return  length of the entity, 0 if 'p' starts none
	 */
	size_t decode_entity(char const *p, size_t len, char &c)
	{
		struct { char const *text; char c; } const entities[] = {
			{ "&gt;", '>' }, { "&lt;", '<' }, { "&amp;", '&' },
			{ "&quot;", '"' }, { "&apos;", '\'' }, { "&#x00;", 0 } };

		for (auto const &e : entities) {
			size_t const n = strlen(e.text);
			// The length is compared first, which keeps memcmp within the remaining text when an
			// entity is cut off at its end.
			if (n <= len && memcmp(p, e.text, n) == 0) {
				c = e.c;
				return n;
			}
		}
		return 0;
	}

	template <typename FN>
	void for_each_decoded_char(char const *p, size_t len, FN const &fn)
	{
		for (size_t i = 0; i < len; ) {
			char c = p[i];
			// An ampersand that starts no known entity passes through as it is. Decoded characters
			// are not looked at again: "&amp;lt;" skips 5 characters for the ampersand and then
			// copies "lt;" literally.
			size_t const n = (c == '&') ? decode_entity(p + i, len - i, c) : 0;
			i += n ? n : 1;
			fn(c);
		}
	}
}


// Reads the tag at 'p' up to its closing bracket, attributes included. Anything incomplete or
// malformed yields the default tag, which _next_tag takes as invalid, so a tag that gets through
// has attributes that are known to parse.
Xml_node::Tag Xml_node::_tag_at(char const *p, char const *limit)
{
	Scanner const s { limit };
	Tag tag { };

	if (s.at_end(p) || *p != '<')
		return tag;

	char const *q = p + 1;
	bool const end_tag = !s.at_end(q) && *q == '/';
	if (end_tag)
		q++;

	size_t const name_len = s.ident_len(q);
	if (!name_len)
		return tag;

	auto complete = [&] (Tag::Type type, char const *next) {
		tag.type     = type;
		tag.base     = p;
		tag.len      = (size_t)(next - p);
		tag.name     = q;
		tag.name_len = name_len;
		return tag;
	};

	char const *r = s.skip_whitespace(q + name_len);

	// An end tag may have whitespace behind its name but no attributes.
	if (end_tag)
		return (!s.at_end(r) && *r == '>') ? complete(Tag::END, r + 1) : tag;

	for (;;) {
		if (s.at_end(r))
			return tag;

		if (*r == '>')
			return complete(Tag::START, r + 1);

		if (*r == '/')
			return (!s.at_end(r + 1) && r[1] == '>') ? complete(Tag::EMPTY, r + 2) : tag;

		Scanner::Attribute attr { };
		r = s.attribute(r, attr);
		if (!r)
			return tag;

		r = s.skip_whitespace(r);
	}
}


// Finds the next well-formed tag at or after 'p', passing over comments and text. 'p' is left at
// the tag and not behind it, so the caller has to move on from tag.next().
bool Xml_node::_next_tag(char const *&p, char const *limit, char const *&comment_bound,
                         Tag &tag)
{
	Scanner const s { limit };

	while (!s.at_end(p)) {

		if (char const *after_comment = s.comment_end(p, comment_bound)) {
			p = after_comment;
			continue;
		}

		if (*p == '<') {
			tag = _tag_at(p, limit);
			if (tag.type != Tag::INVALID)
				return true;
		}
		// A malformed tag is passed over as text, beginning with its opening bracket as a token of
		// one character. A double-quoted string in the text is one token, so a tag inside it is
		// not found.
		p += s.token_len(p);
	}
	return false;
}


class Genode::Xml_node::Index
{
	private:

		// There is one entry per start tag, in document order with the root at 0. Empty tags have
		// none, though they count as sub nodes of the node around them.
		struct Entry
		{
			char const *end_tag       { nullptr };  /* none if no end tag matches */
			unsigned    num_sub_nodes { 0 };
			size_t      next          { 0 };        /* the entry behind the subtree */
		};

		std::vector<Entry> _entries { };

	public:

		// Start of an unterminated comment met while building the index, or the initial bound if
		// there was none. Later scans begin with it and need not search for the missing terminator
		// again.
		char const *comment_bound;

		/*
		 * Pair each start tag from 'root' on with the end tag that closes it,
		 * the one that brings the nesting depth back to where it was
		 *
		 * The open start tags sit on a stack of their own, so no nesting
		 * depth can exhaust the call stack.
		 */
		Index(Tag const &root, char const *limit, char const *bound)
		:
			comment_bound(bound)
		{
			// Pairs a start tag with the number of its entry. Entries are referred to by number
			// because _entries may move its elements when it grows.
			struct Open { Tag tag; size_t entry; };

			std::vector<Open> open { { root, 0 } };
			_entries.emplace_back();

			Tag tag { };
			for (char const *p = root.next(); !open.empty()
			     && _next_tag(p, limit, comment_bound, tag); p = tag.next()) {

				if (tag.type != Tag::END)
					_entries[open.back().entry].num_sub_nodes++;

				if (tag.type == Tag::START) {
					// The tag was counted before this push, so it adds to its parent's sub nodes
					// and not to its own. If a holds b and an empty d, and b holds c, then a, b
					// and c get the entries 0, 1 and 2 and the counts 2, 1 and 0.
					open.push_back({ tag, _entries.size() });
					_entries.emplace_back();
				}

				if (tag.type != Tag::END)
					continue;

				/* only the node's own end tag is checked against its name */
				Tag   const &start = open.back().tag;
				Entry       &entry = _entries[open.back().entry];
				// On a mismatch the start tag is closed all the same but gets no end tag, so the
				// nodes around it are still paired by depth.
				if (tag.name_len == start.name_len
				 && strcmp(tag.name, start.name, tag.name_len) == 0)
					entry.end_tag = tag.base;
				// All entries added since this node's own belong to its subtree, so the current
				// size is the number that the next start tag will get. With entries a 0, b 1 and c
				// 2 as above, closing c and then b sets 'next' to 3 for both.
				entry.next = _entries.size();

				open.pop_back();
			}

			/* start tags left open have no end */
			for (Open const &o : open)
				_entries[o.entry].next = _entries.size();
		}

		Extent extent(Tag const &start, size_t entry, char const *limit) const
		{
			Extent extent { };
			extent.start         = start;
			extent.entry         = entry;
			extent.num_sub_nodes = _entries[entry].num_sub_nodes;
			// The entry holds only the position of the end tag, so the tag is read again from
			// there.
			if (_entries[entry].end_tag)
				extent.end = _tag_at(_entries[entry].end_tag, limit);
			return extent;
		}

		size_t next(size_t entry) const { return _entries[entry].next; }
};


Xml_node::Xml_node(Const_byte_range_ptr const &bytes)
:
	_addr(bytes.start), _limit(buffer_limit(bytes.start, bytes.num_bytes))
{
	char const * const addr = bytes.start;

	Tag start { };
	char const *p = addr;
	char const *comment_bound = _limit;
	// Text and comments in front of the first tag are skipped, and so is an XML declaration, as
	// its question mark starts no identifier. A null address, a buffer without a tag and one whose
	// first tag is an end tag are refused.
	if (!addr || !_next_tag(p, _limit, comment_bound, start) || start.type == Tag::END)
		throw Invalid_syntax();

	_extent.start = start;
	// An empty tag has nothing inside to pair, so such a node gets no index.
	if (start.type == Tag::START) {
		_index  = std::make_shared<Index const>(start, _limit, comment_bound);
		_extent = _index->extent(start, 0, _limit);
	}
	if (!_extent.valid())
		throw Invalid_syntax();
}


Xml_node::Type Xml_node::type() const
{
	return Type(Cstring(_extent.start.name, _extent.start.name_len));
}


bool Xml_node::has_type(char const *type) const
{
	return strlen(type) == _extent.start.name_len
	    && strcmp(type, _extent.start.name, _extent.start.name_len) == 0;
}


size_t Xml_node::content_size() const
{
	if (_extent.start.type != Tag::START)
		return 0;

	return (size_t)(_extent.end.base - _content_begin());
}


// Stores at most dst_len decoded characters and returns how many were stored. Further content is
// dropped without notice and no NUL is appended.
size_t Xml_node::decoded_content(char *dst, size_t dst_len) const
{
	size_t n = 0;
	with_raw_content([&] (char const *start, size_t len) {
		for_each_decoded_char(start, len, [&] (char c) {
			if (n < dst_len)
				dst[n++] = c; });
	});
	return n;
}


void Xml_node::print_quoted_line(Output &out, Const_byte_range_ptr const &bytes)
{
	for_each_decoded_char(bytes.start, bytes.num_bytes, [&] (char c) { out.out_char(c); });
}


bool Xml_node::differs_from(Xml_node const &other) const
{
	bool result = false;
	other.with_raw_node([&] (char const *other_start, size_t other_len) {
		with_raw_node([&] (char const *start, size_t len) {
			// This compares the raw bytes, so a difference in whitespace or attribute order counts
			// as well. Checking the lengths first keeps memcmp inside both nodes.
			result = len != other_len || memcmp(start, other_start, len) != 0; }); });
	return result;
}


bool Xml_node::_next_attribute(char const *&pos, Xml_attribute &attr) const
{
	/* the start tag is known to be well-formed, so this stays inside it */
	Scanner const s { _limit };
	Scanner::Attribute a { };
	char const *next = s.attribute(pos, a);
	if (!next)
		return false;

	attr._name      = a.name;
	attr._name_len  = a.name_len;
	attr._value     = a.value;
	attr._value_len = a.value_len;
	// Xml_attribute::next() uses the end of the start tag as its limit and so cannot run into the
	// content.
	attr._tag_end   = _extent.start.next();
	pos = next;
	return true;
}


bool Xml_node::_find_attribute(char const *name, Xml_attribute &attr) const
{
	// The walk starts behind the tag name and ends at the slash or bracket that closes the tag,
	// where no identifier begins. A null name matches the first attribute.
	char const *pos = _extent.start.name + _extent.start.name_len;
	while (_next_attribute(pos, attr))
		if (!name || attr.has_type(name))
			return true;
	return false;
}


bool Xml_node::has_attribute(char const *name) const
{
	Xml_attribute attr;
	return _find_attribute(name, attr);
}


Xml_attribute Xml_attribute::next() const
{
	Scanner const s { _tag_end };
	Scanner::Attribute a { };
	// The value is kept without its quotes, so one more character steps over the closing quote.
	char const *after = s.attribute(_value + _value_len + 1, a);
	if (!after)
		throw Invalid_syntax();

	Xml_attribute attr;
	attr._name      = a.name;
	attr._name_len  = a.name_len;
	attr._value     = a.value;
	attr._value_len = a.value_len;
	attr._tag_end   = _tag_end;
	return attr;
}


// Advances the cursor over one sibling together with everything nested in it. Returns false at an
// end tag, at the bound, or at a node without a valid extent, which ends the iteration there.
bool Xml_node::_next_node(Cursor &cursor, char const *bound, Extent &extent) const
{
	Tag tag { };
	// This is a local copy, because _next_tag may lower the bound while the index is shared and
	// constant.
	char const *comment_bound = _index ? _index->comment_bound : bound;
	if (!_next_tag(cursor.pos, bound, comment_bound, tag) || tag.type == Tag::END)
		return false;

	extent = Extent { };
	extent.start = tag;
	if (tag.type == Tag::START) {
		if (!_index)
			return false;
		extent       = _index->extent(tag, cursor.entry, _limit);
		// Skips the entries of the whole subtree, so that the entry number fits the next start tag
		// among the siblings. An empty tag leaves the number as it is, having no entry.
		cursor.entry = _index->next(cursor.entry);
	}
	if (!extent.valid())
		return false;

	cursor.pos = extent.start.type == Tag::EMPTY ? extent.start.next() : extent.end.next();
	return true;
}


bool Xml_node::_find_sub_node(char const *type, unsigned idx, Extent &extent,
                              size_t &next_entry) const
{
	Cursor cursor = _first_sub_node();
	unsigned i = 0;
	while (_next_sub_node(cursor, extent)) {
		// The cursor has already moved on, so its entry is the one behind this node's subtree,
		// where a search for the following siblings resumes.
		Xml_node const node(*this, extent, cursor.entry);
		if (type && !node.has_type(type))
			continue;
		// Only nodes of the wanted type are counted: among b, c, b, index 1 of type b is the third
		// node. A null type counts every node.
		if (i++ == idx) {
			next_entry = cursor.entry;
			return true;
		}
	}
	return false;
}


bool Xml_node::has_sub_node(char const *type) const
{
	Extent extent { };
	size_t next_entry = 0;
	return _find_sub_node(type, 0, extent, next_entry);
}


Xml_node Xml_node::_sub_node(char const *type, unsigned idx) const
{
	Extent extent { };
	size_t next_entry = 0;
	if (!_find_sub_node(type, idx, extent, next_entry))
		raise(Unexpected_error::NONEXISTENT_SUB_NODE);
	return Xml_node(*this, extent, next_entry);
}


/*
 * Sibling after this node
 *
 * A sub node's siblings end where its parent's content ends. A top-level
 * node's successor is whatever node the rest of the buffer starts with.
 */
bool Xml_node::_with_next(char const *type, auto const &fn) const
{
	if (!_siblings_end) {
		for (char const *p = _node_end(); p < _limit && *p; ) {
			try {
				// The rest of the buffer is parsed as a document of its own, so the node found
				// gets its own index. If only text is left, the constructor throws, which means
				// that there is no successor.
				Xml_node const node(Const_byte_range_ptr(p, (size_t)(_limit - p)));
				if (!type || node.has_type(type)) {
					fn(node);
					return true;
				}
				p = node._node_end();
			}
			catch (Invalid_syntax) { return false; }
		}
		return false;
	}

	Cursor cursor { _node_end(), _next_entry };
	for (Extent extent; _next_node(cursor, _siblings_end, extent); ) {
		Xml_node node(*this, extent, cursor.entry);
		// The sibling shares the end of its parent's content, which allows next() to be called on
		// it in turn.
		node._siblings_end = _siblings_end;
		if (!type || node.has_type(type)) {
			fn(node);
			return true;
		}
	}
	return false;
}


Xml_node Xml_node::next(char const *type) const
{
	Xml_node result(*this);
	if (!_with_next(type, [&] (Xml_node const &node) { result = node; }))
		raise(Unexpected_error::NONEXISTENT_SUB_NODE);
	return result;
}


Xml_node Xml_node::next() const { return next(nullptr); }


bool Xml_node::last(char const *type) const
{
	// The callback does nothing, as only the question whether a later sibling of that type exists
	// matters. A null type asks for any sibling.
	return !_with_next(type, [] (Xml_node const &) { });
}


void Xml_unquoted::print(Output &output) const
{
	for_each_decoded_char(_base, _len, [&] (char c) { output.out_char(c); });
}
