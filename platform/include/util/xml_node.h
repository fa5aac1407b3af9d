/*
 * \brief  In-place, read-only view of an XML document
 *
 * The parser works in place: a node refers to its tags in the caller's
 * buffer. Scanning stops at a NUL byte or at the end of the buffer. Strings
 * have no escape character, whitespace is space, tab and LF only, and
 * entities are decoded only on request.
 *
 * Unlike Genode's parser, which allocates nothing and finds the end of each
 * sub node by scanning its subtree again, so that walking a document costs
 * its depth times its size, the top-level node records where every start
 * tag of the document ends in one pass and shares that index with all its
 * sub nodes. A walk of the whole document then costs time linear in its
 * size, however deeply it is nested.
 *
 * As on Genode, users do not copy a node (its copy constructor is private):
 * they get it from the constructor, 'Attached_rom_dataspace::xml()' or the
 * functors of 'with_sub_node' and 'for_each_sub_node'.
 */

#ifndef _INCLUDE__UTIL__XML_NODE_H_
#define _INCLUDE__UTIL__XML_NODE_H_

/* Genode includes */
#include <base/exception.h>
#include <util/noncopyable.h>
#include <util/string.h>

/* standard-library includes */
#include <memory>

namespace Genode {

	class Xml_attribute;
	class Xml_node;
	class Xml_generator;
	class Xml_unquoted;
}


class Genode::Xml_attribute
{
	public:

		class Invalid_syntax : public Exception { };

	private:

		friend class Xml_node;
		friend class Xml_generator;

		char const *_name      { nullptr };
		size_t      _name_len  { 0 };
		char const *_value     { nullptr };  /* between the quotes */
		size_t      _value_len { 0 };
		char const *_tag_end   { nullptr };  /* where the start tag ends */

		Xml_attribute() { }

	public:

		using Name = String<64>;

		Name name() const { return Name(Cstring(_name, _name_len)); }

		bool has_type(char const *name) const
		{
			return strlen(name) == _name_len && strcmp(name, _name, _name_len) == 0;
		}

		/**
		 * Bytes of the value, the quotes not counted
		 */
		size_t value_size() const { return _value_len; }

		bool has_value(char const *value) const
		{
			return strlen(value) == _value_len && strcmp(value, _value, _value_len) == 0;
		}

		/**
		 * Call 'fn(char const *start, size_t len)' with the value as written
		 */
		void with_raw_value(auto const &fn) const { fn(_value, _value_len); }

		/**
		 * Read the value as 'T'
		 *
		 * \return  false unless the whole value was consumed; what the
		 *          conversion made of it is stored even then
		 */
		bool value(auto &out) const
		{
			/* the closing quote ends every conversion */
			return ascii_to(_value, out) == _value_len;
		}

		/**
		 * Copy the raw value, entities untouched, cut to N - 1 characters
		 */
		template <size_t N>
		void value(String<N> &out) const
		{
			out = String<N>(Cstring(_value, _value_len));
		}

		/**
		 * Attribute after this one in the start tag
		 *
		 * \throw Invalid_syntax  this is the last one
		 */
		Xml_attribute next() const;
};


class Genode::Xml_node
{
	private:

		struct Tag
		{
			enum Type { INVALID, START, END, EMPTY };

			Type        type     { INVALID };
			char const *base     { nullptr };  /* the '<' */
			size_t      len      { 0 };
			char const *name     { nullptr };
			size_t      name_len { 0 };

			char const *next() const { return base + len; }
		};

		struct Extent
		{
			Tag      start         { };
			Tag      end           { };  /* INVALID for an empty-element tag */
			unsigned num_sub_nodes { 0 };
			size_t   entry         { 0 };  /* in the index, for a start tag */

			bool valid() const
			{
				return start.type == Tag::EMPTY
				    || (start.type == Tag::START && end.type == Tag::END);
			}
		};

		/* tag at 'p', INVALID if 'p' starts none */
		static Tag _tag_at(char const *p, char const *limit);

		/*
		 * Advance 'p' to the next well-formed tag, skipping comments and text
		 *
		 * No comment that starts at or after 'comment_bound' has an end; a
		 * scan that finds one without an end moves the bound there.
		 */
		static bool _next_tag(char const *&p, char const *limit,
		                      char const *&comment_bound, Tag &);

		/* end tags, sub-node counts and subtrees of all start tags, in document order */
		class Index;

		char const *_addr;   /* buffer start of a top-level node, else its '<' */
		char const *_limit;  /* end of the buffer */
		Extent      _extent { };

		std::shared_ptr<Index const> _index { };  /* none for an empty-element root */

		/* where the siblings of a sub node end, nullptr for a top-level node */
		char const *_siblings_end { nullptr };

		/* index entry behind the subtree */
		size_t _next_entry { 0 };

		friend class Node;
		friend class Xml_unquoted;

		/*
		 * A node refers to the caller's buffer and is not copied by the
		 * components, as on Genode
		 */
		Xml_node(Xml_node const &) = default;
		Xml_node &operator = (Xml_node const &) = default;

		/* sub node of 'parent', 'next_entry' behind its subtree */
		Xml_node(Xml_node const &parent, Extent const &extent, size_t next_entry)
		:
			_addr(extent.start.base), _limit(parent._limit), _extent(extent),
			_index(parent._index), _siblings_end(parent._extent.end.base),
			_next_entry(next_entry)
		{ }

		char const *_node_end() const
		{
			return _extent.start.type == Tag::EMPTY ? _extent.start.next()
			                                        : _extent.end.next();
		}

		/* first attribute at or after 'pos' inside the start tag */
		bool _next_attribute(char const *&pos, Xml_attribute &) const;

		bool _find_attribute(char const *name, Xml_attribute &) const;

		/* where a walk over the sub nodes stands */
		struct Cursor
		{
			char const *pos;    /* in the content */
			size_t      entry;  /* of the next sub node with a start tag */
		};

		Cursor _first_sub_node() const { return { _content_begin(), _extent.entry + 1 }; }

		/*
		 * Next node before 'bound', false past the last one and at a
		 * malformed one
		 */
		bool _next_node(Cursor &, char const *bound, Extent &) const;

		/* next sub node, false past the last one and at a malformed one */
		bool _next_sub_node(Cursor &cursor, Extent &extent) const
		{
			return _extent.start.type == Tag::START
			    && _next_node(cursor, _extent.end.base, extent);
		}

		/* the idx-th sub node of 'type', any type for nullptr */
		bool _find_sub_node(char const *type, unsigned idx, Extent &, size_t &next_entry) const;

		/* the sibling after this node of 'type', any type for nullptr */
		bool _with_next(char const *type, auto const &fn) const;

		Xml_node _sub_node(char const *type, unsigned idx) const;

		char const *_content_begin() const { return _extent.start.next(); }

	public:

		using Invalid_syntax       = Xml_attribute::Invalid_syntax;
		using Nonexistent_sub_node = Genode::Nonexistent_sub_node;
		using Attribute            = Xml_attribute;

		using Type = String<64>;

		/**
		 * Constructor
		 *
		 * The node is the first tag found in the buffer, after any text,
		 * comments, declarations or processing instructions. What follows
		 * the node is ignored.
		 *
		 * \throw Invalid_syntax  no tag, or the first tag is not a complete node
		 */
		Xml_node(Const_byte_range_ptr const &bytes);

		Xml_node(char const *addr, size_t max_len = ~0UL)
		: Xml_node(Const_byte_range_ptr(addr, max_len)) { }

		/**
		 * Bytes from the start of the node to its end; of a top-level node
		 * from the start of the buffer
		 */
		size_t size() const { return (size_t)(_node_end() - _addr); }

		/**
		 * Bytes between start and end tag, 0 for an empty-element tag
		 */
		size_t content_size() const;

		Type type() const;

		bool has_type(char const *type) const;

		/**
		 * Call 'fn(char const *start, size_t len)' with the node from '<' to '>'
		 */
		void with_raw_node(auto const &fn) const
		{
			fn(_extent.start.base, (size_t)(_node_end() - _extent.start.base));
		}

		/**
		 * Call 'fn(char const *start, size_t len)' with the content as written
		 *
		 * 'fn' is not called for an empty-element tag.
		 */
		void with_raw_content(auto const &fn) const
		{
			if (_extent.start.type == Tag::START)
				fn(_content_begin(), content_size());
		}

		/**
		 * Print a line of quoted content with its entities decoded
		 */
		static void print_quoted_line(Output &, Const_byte_range_ptr const &);

		struct Quoted_line
		{
			Const_byte_range_ptr bytes;
			bool const last;
			void print(Output &out) const { print_quoted_line(out, bytes); }
		};

		/**
		 * Call 'fn(Quoted_line const &)' for each line of text content
		 *
		 * Content counts as text when its first character other than
		 * whitespace is not '<'. Lines keep their whitespace.
		 */
		void for_each_quoted_line(auto const &fn) const
		{
			with_raw_content([&] (char const *start, size_t num_bytes) {
				size_t i = 0;
				for (; i < num_bytes && is_whitespace(start[i]); i++);
				if (i == num_bytes || start[i] == '<')
					return;

				while (num_bytes) {
					size_t n = 0;
					for (; n < num_bytes && start[n] != '\n'; n++);
					size_t const consumed = (n < num_bytes) ? n + 1 : n;
					fn(Quoted_line { .bytes = { start, n },
					                 .last  = (consumed == num_bytes) });
					start     += consumed;
					num_bytes -= consumed;
				}
			});
		}

		/**
		 * Write the content with entities decoded, no NUL appended
		 *
		 * \return  number of characters written
		 */
		size_t decoded_content(char *dst, size_t dst_len) const;

		template <typename STRING>
		STRING decoded_content() const
		{
			char buf[STRING::capacity() + 1];
			size_t const n = decoded_content(buf, sizeof(buf) - 1);
			buf[min(n, sizeof(buf) - 1)] = 0;
			return STRING(Cstring(buf));
		}

		size_t num_sub_nodes() const { return _extent.num_sub_nodes; }

		/**
		 * Node after this one
		 *
		 * \throw Nonexistent_sub_node
		 * \deprecated
		 */
		Xml_node next() const;

		/**
		 * Node after this one of 'type', any type for nullptr
		 *
		 * \throw Nonexistent_sub_node
		 * \deprecated
		 */
		Xml_node next(char const *type) const;

		/**
		 * Whether no node of 'type' (any type for nullptr) follows this one
		 */
		bool last(char const *type = nullptr) const;

		/**
		 * \throw Nonexistent_sub_node
		 * \deprecated  use 'with_sub_node'
		 */
		Xml_node sub_node(unsigned idx = 0U) const __attribute__((deprecated))
		{
			return _sub_node(nullptr, idx);
		}

		/**
		 * \throw Nonexistent_sub_node
		 * \deprecated  use 'with_sub_node'
		 */
		Xml_node sub_node(char const *type) const __attribute__((deprecated))
		{
			return _sub_node(type, 0);
		}

		/**
		 * Call 'fn(Xml_node const &)' with the first sub node of 'type', if any
		 */
		void with_optional_sub_node(char const *type, auto const &fn) const
		{
			with_sub_node(type, fn, [] { });
		}

		/**
		 * Call 'fn' with the first sub node of 'type', or 'missing_fn()'
		 */
		auto with_sub_node(char const *type, auto const &fn,
		                   auto const &missing_fn) const -> decltype(missing_fn())
		{
			Extent extent { };
			size_t next_entry = 0;
			if (_find_sub_node(type, 0, extent, next_entry))
				return fn(Xml_node(*this, extent, next_entry));
			return missing_fn();
		}

		/**
		 * Call 'fn' with sub node 'n' (counted from 0), or 'missing_fn()'
		 */
		auto with_sub_node(unsigned n, auto const &fn,
		                   auto const &missing_fn) const -> decltype(missing_fn())
		{
			Extent extent { };
			size_t next_entry = 0;
			if (_find_sub_node(nullptr, n, extent, next_entry))
				return fn(Xml_node(*this, extent, next_entry));
			return missing_fn();
		}

		/**
		 * Call 'fn(Xml_node const &)' for each sub node of 'type' in document
		 * order, or for each sub node if 'type' is nullptr
		 */
		void for_each_sub_node(char const *type, auto const &fn) const
		{
			Cursor cursor = _first_sub_node();
			for (Extent extent; _next_sub_node(cursor, extent); ) {
				Xml_node const node(*this, extent, cursor.entry);
				if (!type || node.has_type(type))
					fn(node);
			}
		}

		void for_each_sub_node(auto const &fn) const { for_each_sub_node(nullptr, fn); }

		/**
		 * Value of the first attribute 'name', 'default_value' when missing
		 *
		 * A value that does not convert completely yields what its
		 * conversion made of it (see 'ascii_to').
		 */
		template <typename T>
		T attribute_value(char const *name, T const default_value) const
		{
			T result = default_value;
			Xml_attribute attr;
			if (_find_attribute(name, attr))
				attr.value(result);
			return result;
		}

		/**
		 * Whether the node has the attribute 'name', or any for nullptr
		 */
		bool has_attribute(char const *name) const;

		/**
		 * Call 'fn(Xml_attribute const &)' for each attribute in document order
		 */
		void for_each_attribute(auto const &fn) const
		{
			char const *pos = _extent.start.name + _extent.start.name_len;
			for (Xml_attribute attr; _next_attribute(pos, attr); )
				fn(static_cast<Xml_attribute const &>(attr));
		}

		/**
		 * Whether a sub node of 'type' exists, of any type for nullptr
		 */
		bool has_sub_node(char const *type) const;

		/**
		 * Print the node as written; a top-level node from the buffer start
		 */
		void print(Output &output) const { output.out_string(_addr, size()); }

		/**
		 * Whether the bytes of the two nodes, from '<' to '>', differ
		 */
		bool differs_from(Xml_node const &other) const;
};


/**
 * Printable form of a string with its XML entities decoded
 */
class Genode::Xml_unquoted : Noncopyable
{
	private:

		char const * const _base;
		size_t       const _len;

	public:

		template <size_t N>
		Xml_unquoted(String<N> const &string)
		: _base(string.string()), _len(string.length() ? string.length() - 1 : 0) { }

		void print(Output &output) const;
};

#endif /* _INCLUDE__UTIL__XML_NODE_H_ */
