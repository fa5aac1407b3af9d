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
	private:

		friend class Xml_node;
		friend class Xml_generator;

		char const *_name      { nullptr };
		size_t      _name_len  { 0 };
		char const *_value     { nullptr };  /* between the quotes */
		size_t      _value_len { 0 };

		Xml_attribute() { }

	public:

		class Invalid_syntax        : public Exception { };
		class Nonexistent_attribute : public Exception { };

		typedef String<64> Name;

		Name name() const { return Name(Cstring(_name, _name_len)); }

		bool has_type(char const *name) const
		{
			return strlen(name) == _name_len && strcmp(name, _name, _name_len) == 0;
		}

		bool has_value(char const *value) const
		{
			return strlen(value) == _value_len && strcmp(value, _value, _value_len) == 0;
		}

		/**
		 * Call 'fn(char const *start, size_t len)' with the value as written
		 */
		template <typename FN>
		void with_raw_value(FN const &fn) const { fn(_value, _value_len); }

		/**
		 * Read the value as 'T'
		 *
		 * \return  false unless the whole value was consumed; a parsed
		 *          prefix is stored even then
		 */
		template <typename T>
		bool value(T &out) const
		{
			/* the closing quote ends every conversion */
			return ascii_to(_value, out) == _value_len;
		}

		/**
		 * Copy the raw value, entities untouched, cut to N - 1 characters
		 */
		template <size_t N>
		bool value(String<N> &out) const
		{
			out = String<N>(Cstring(_value, _value_len));
			return true;
		}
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

		/* sub node of 'parent' */
		Xml_node(Xml_node const &parent, Extent const &extent)
		:
			_addr(extent.start.base), _limit(parent._limit), _extent(extent),
			_index(parent._index)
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

		/* next sub node, false past the last one and at a malformed one */
		bool _next_sub_node(Cursor &, Extent &) const;

		/* the idx-th sub node of 'type', any type for nullptr */
		bool _find_sub_node(char const *type, unsigned idx, Extent &) const;

		char const *_content_begin() const { return _extent.start.next(); }

	public:

		typedef Xml_attribute::Invalid_syntax        Invalid_syntax;
		typedef Xml_attribute::Nonexistent_attribute Nonexistent_attribute;

		class Nonexistent_sub_node : public Exception { };

		typedef String<64> Type;

		/**
		 * Constructor
		 *
		 * The node is the first tag found in the buffer, after any text,
		 * comments, declarations or processing instructions. What follows
		 * the node is ignored.
		 *
		 * \throw Invalid_syntax  no tag, or the first tag is not a complete node
		 */
		Xml_node(char const *addr, size_t max_len = ~0UL);

		Type type() const;

		bool has_type(char const *type) const;

		/**
		 * Start of the node; of the buffer for a top-level node
		 */
		char const *addr() const { return _addr; }

		/**
		 * Bytes from 'addr()' to the end of the node
		 */
		size_t size() const { return (size_t)(_node_end() - _addr); }

		/**
		 * Bytes between start and end tag, 0 for an empty-element tag
		 */
		size_t content_size() const;

		/**
		 * Call 'fn(char const *start, size_t len)' with the content as written
		 *
		 * 'fn' is not called for an empty-element tag.
		 */
		template <typename FN>
		void with_raw_content(FN const &fn) const
		{
			if (_extent.start.type == Tag::START)
				fn(_content_begin(), content_size());
		}

		/**
		 * Call 'fn(char const *start, size_t len)' with the node from '<' to '>'
		 */
		template <typename FN>
		void with_raw_node(FN const &fn) const
		{
			fn(_extent.start.base, (size_t)(_node_end() - _extent.start.base));
		}

		/**
		 * Write the content with entities decoded, NUL-terminated
		 *
		 * \return  number of characters written, the NUL not counted
		 */
		size_t decoded_content(char *dst, size_t dst_len) const;

		template <typename STRING>
		STRING decoded_content() const
		{
			char buf[STRING::capacity() + 1];
			size_t const n = decoded_content(buf, sizeof(buf));
			return STRING(Cstring(buf, n));
		}

		/**
		 * Whether the node has the attribute 'name', or any for nullptr
		 */
		bool has_attribute(char const *name) const;

		/**
		 * \throw Nonexistent_attribute
		 */
		Xml_attribute attribute(char const *name) const;
		Xml_attribute attribute(unsigned idx) const;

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
		 * Call 'fn(Xml_attribute const &)' for each attribute in document order
		 */
		template <typename FN>
		void for_each_attribute(FN const &fn) const
		{
			char const *pos = _extent.start.name + _extent.start.name_len;
			for (Xml_attribute attr; _next_attribute(pos, attr); )
				fn(static_cast<Xml_attribute const &>(attr));
		}

		unsigned num_sub_nodes() const { return _extent.num_sub_nodes; }

		bool has_sub_node(char const *type) const;

		/**
		 * \throw Nonexistent_sub_node
		 */
		Xml_node sub_node(unsigned idx = 0u) const;
		Xml_node sub_node(char const *type) const;

		/**
		 * Call 'fn(Xml_node const &)' for each sub node of 'type' in document
		 * order, or for each sub node if 'type' is nullptr
		 */
		template <typename FN>
		void for_each_sub_node(char const *type, FN const &fn) const
		{
			Cursor cursor = _first_sub_node();
			for (Extent extent; _next_sub_node(cursor, extent); ) {
				Xml_node node(*this, extent);
				if (!type || node.has_type(type))
					fn(node);
			}
		}

		template <typename FN>
		void for_each_sub_node(FN const &fn) const { for_each_sub_node(nullptr, fn); }

		/**
		 * Call 'fn' with the first sub node of 'type', or 'missing_fn()'
		 */
		template <typename FN, typename MISSING_FN>
		void with_sub_node(char const *type, FN const &fn, MISSING_FN const &missing_fn) const
		{
			Extent extent;
			if (_find_sub_node(type, 0, extent)) {
				Xml_node node(*this, extent);
				fn(node);
			} else
				missing_fn();
		}

		template <typename FN>
		void with_optional_sub_node(char const *type, FN const &fn) const
		{
			with_sub_node(type, fn, [] { });
		}

		template <typename FN>
		void with_sub_node(char const *type, FN const &fn) const
		{
			with_optional_sub_node(type, fn);
		}

		/**
		 * Print the node as written, starting at 'addr()'
		 */
		void print(Output &output) const { output.out_string(_addr, size()); }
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
		explicit Xml_unquoted(String<N> const &string)
		: _base(string.string()), _len(string.length() ? string.length() - 1 : 0) { }

		void print(Output &output) const;
};

#endif /* _INCLUDE__UTIL__XML_NODE_H_ */
