/*
 * \brief  Reader and writer of HID, Genode's human-inclined data syntax
 *
 * A document is one top-level node: its type on the first line (after
 * empty lines, if any), then lines of attributes ('tag: value'), sub nodes
 * ('+ type [name]'), disabled sub nodes ('x type', left out with all they
 * hold), comments ('. text') and quoted content (': text'), and a last line
 * '-'; what follows that line is ignored, a NUL ends the bytes. Each prefix
 * is followed by a space. What belongs to a node stands at least at the
 * column of its type; a line at a lower column ends the node. A '|' splits
 * a line into segments, each read as a line of its own at the column where
 * it starts, except in comments and quoted content, which take the rest of
 * the line. Types and tags are a lower-case letter followed by 'a-z',
 * '0-9', '_' and '-'; values are printable, without spaces around them.
 * CRLF line ends are taken as LF.
 *
 * The reader works in place and allocates nothing. A document that breaks
 * the rules is refused as a whole: the node is invalid, of type "invalid",
 * and a 'Genode::Node' over it is of type "empty".
 */

#ifndef _INCLUDE__UTIL__HID_H_
#define _INCLUDE__UTIL__HID_H_

/* Genode includes */
#include <base/log.h>
#include <util/attempt.h>
#include <util/callable.h>
#include <util/noncopyable.h>
#include <util/string.h>

namespace Genode {

	class Hid_node;
	class Hid_generator;
	class Xml_node;
	class Node;
}


class Genode::Hid_node : Noncopyable
{
	public:

		using Type = String<64>;

		struct Attribute { Const_byte_range_ptr tag, value; };

	private:

		friend class Hid_generator;
		friend class Node;

		/*
		 * The node's bytes run from its first segment (its type, or the '+'
		 * of a sub node) to the end of the last line in its scope. '_column'
		 * is where the first segment stands in its line.
		 */
		Const_byte_range_ptr const _bytes;

		unsigned const _column { 0 };

		Hid_node(unsigned column, Const_byte_range_ptr const &bytes)
		: _bytes(bytes.start, bytes.num_bytes), _column(column) { }

		/* the node's bytes copied to 'dst', none if they do not fit */
		Const_byte_range_ptr _copied(Byte_range_ptr const &dst) const;

		/* the top-level node of 'bytes', none if the document is malformed */
		static Const_byte_range_ptr _validated(Const_byte_range_ptr const &bytes);

		using With_span        = Callable<void, Const_byte_range_ptr const &>;
		using With_tag_value   = Callable<void, Const_byte_range_ptr const &,
		                                        Const_byte_range_ptr const &>;
		using With_column_span = Callable<void, unsigned const &,
		                                        Const_byte_range_ptr const &>;

		void _for_each_attribute(With_tag_value::Ft const &) const;
		void _for_each_sub_node(With_column_span::Ft const &) const;
		void _for_each_quoted_line(With_span::Ft const &) const;

		/* the first attribute 'tag' */
		void _with_attribute(char const *tag, With_span::Ft const &) const;

		auto _with_sub_node(auto const &match_fn, auto const &fn,
		                    auto const &missing_fn) const -> decltype(missing_fn())
		{
			char const *start  = nullptr;
			size_t      len    = 0;
			unsigned    column = 0;

			_for_each_sub_node(With_column_span::Fn { [&] (unsigned const &c,
			                                               Const_byte_range_ptr const &s) {
				if (start)
					return;
				Hid_node const node(c, s);
				if (match_fn(node)) {
					start  = s.start;
					len    = s.num_bytes;
					column = c;
				}
			} });

			if (!start)
				return missing_fn();

			return fn(Hid_node(column, Const_byte_range_ptr(start, len)));
		}

	public:

		/**
		 * Top-level node of the document in 'bytes'
		 *
		 * The document ends at its line '-'; what follows is ignored. A NUL
		 * ends the bytes.
		 */
		Hid_node(Const_byte_range_ptr const &bytes);

		/**
		 * Copy of 'other' with its bytes in 'dst', invalid if they do not fit
		 */
		Hid_node(Hid_node const &other, Byte_range_ptr const &dst)
		: Hid_node(other._column, other._copied(dst)) { }

		bool valid() const { return _bytes.num_bytes > 0; }

		/**
		 * Type of the node, "invalid" for an invalid node
		 */
		Type type() const;

		bool has_type(char const *type) const { return this->type() == type; }

		/**
		 * Call 'fn(Attribute const &)' for each attribute in document order
		 *
		 * A name after the type is the first attribute, of the tag "name".
		 */
		void for_each_attribute(auto const &fn) const
		{
			_for_each_attribute(With_tag_value::Fn { [&] (Const_byte_range_ptr const &tag,
			                                              Const_byte_range_ptr const &value) {
				Attribute const attr { .tag   = { tag.start, tag.num_bytes },
				                       .value = { value.start, value.num_bytes } };
				fn(attr);
			} });
		}

		/**
		 * Number of sub nodes, the disabled ones not counted
		 */
		unsigned num_sub_nodes() const
		{
			unsigned n = 0;
			_for_each_sub_node(With_column_span::Fn {
				[&] (unsigned const &, Const_byte_range_ptr const &) { n++; } });
			return n;
		}

		/**
		 * Call 'fn(Hid_node const &)' for each sub node that is not disabled
		 */
		void for_each_sub_node(auto const &fn) const
		{
			_for_each_sub_node(With_column_span::Fn {
				[&] (unsigned const &column, Const_byte_range_ptr const &s) {
					Hid_node const node(column, s);
					fn(node); } });
		}

		auto with_sub_node(char const *type, auto const &fn,
		                   auto const &missing_fn) const -> decltype(missing_fn())
		{
			return _with_sub_node([&] (Hid_node const &node) { return node.has_type(type); },
			                      fn, missing_fn);
		}

		auto with_sub_node(unsigned n, auto const &fn,
		                   auto const &missing_fn) const -> decltype(missing_fn())
		{
			unsigned count = 0;
			return _with_sub_node([&] (Hid_node const &) { return count++ == n; },
			                      fn, missing_fn);
		}

		/**
		 * Value of the first attribute 'tag', 'default_value' when it is
		 * missing, empty or not a value of 'T' as a whole
		 */
		template <typename T>
		T attribute_value(char const *tag, T const default_value) const
		{
			T result = default_value;
			_with_attribute(tag, With_span::Fn { [&] (Const_byte_range_ptr const &value) {
				if (!value.num_bytes || parse(value, result) != value.num_bytes)
					result = default_value; } });
			return result;
		}

		/**
		 * Value of the first attribute 'tag' as it is written, cut to N - 1
		 * characters, 'default_value' when missing
		 */
		template <size_t N>
		String<N> attribute_value(char const *tag, String<N> const default_value) const
		{
			String<N> result = default_value;
			_with_attribute(tag, With_span::Fn { [&] (Const_byte_range_ptr const &value) {
				result = String<N>(Cstring(value.start, value.num_bytes)); } });
			return result;
		}

		bool has_attribute(char const *tag) const
		{
			bool result = false;
			_with_attribute(tag, With_span::Fn {
				[&] (Const_byte_range_ptr const &) { result = true; } });
			return result;
		}

		static void print_quoted_line(Output &out, Const_byte_range_ptr const &bytes)
		{
			out.out_string(bytes.start, bytes.num_bytes);
		}

		struct Quoted_line
		{
			Const_byte_range_ptr bytes;
			bool const last;
			void print(Output &out) const { print_quoted_line(out, bytes); }
		};

		/**
		 * Call 'fn(Quoted_line const &)' for each line of quoted content
		 *
		 * A node with sub nodes has no quoted content.
		 */
		void for_each_quoted_line(auto const &fn) const
		{
			if (num_sub_nodes())
				return;

			char const *start = nullptr;
			size_t      len   = 0;
			_for_each_quoted_line(With_span::Fn { [&] (Const_byte_range_ptr const &line) {
				if (start)
					fn(Quoted_line { .bytes = { start, len }, .last = false });
				start = line.start;
				len   = line.num_bytes;
			} });

			if (start)
				fn(Quoted_line { .bytes = { start, len }, .last = true });
		}

		size_t num_bytes() const { return _bytes.num_bytes; }

		bool differs_from(Hid_node const &other) const { return !_bytes.equals(other._bytes); }

		void print(Output &out) const { out.out_string(_bytes.start, _bytes.num_bytes); }
};


/**
 * Writer of a HID document into a caller-provided buffer
 *
 * A sub node starts a line of its own, its '+' indented two spaces per level
 * below the top-level node, and its attributes follow on that line, each
 * after ' | ' (a first attribute "name" right after the type when its value
 * is a single word). Quoted content goes on lines ': text' at the column of
 * the node's type. The document ends with a line '-'. Values are copied as
 * they are, as Genode's writer does: a '|' or a line break in a value breaks
 * the document.
 */
class Genode::Hid_generator : Noncopyable
{
	private:

		char * const _dst;
		size_t const _capacity;
		size_t       _used     { 0 };
		bool         _exceeded { false };

		struct Node_state
		{
			unsigned depth;        /* 0 for the top-level node */
			size_t   attr_offset;  /* end of the node's first line */
			unsigned num_attr;
		};

		Node_state _node    { };
		unsigned   _nesting { 0 };  /* nodes open */

		Hid_generator(Byte_range_ptr const &bytes) : _dst(bytes.start), _capacity(bytes.num_bytes) { }

		void _write(char const *, size_t);
		void _write(char c) { _write(&c, 1); }
		void _write_spaces(size_t n);
		void _insert(size_t at, char const *, size_t);

		void _attribute(char const *name, char const *value, size_t value_len);
		void _append_quoted(Const_byte_range_ptr const &);

		using Node_fn = Callable<void>;

		void _node_fn(char const *type, Node_fn::Ft const &);
		void _end();

		[[nodiscard]] bool _try_append_quoted(auto const &node)
		{
			bool quoted = false;
			node.for_each_quoted_line([&] (auto const &line) {
				quoted = true;
				_append_quoted_line(line);
			});
			return quoted;
		}

		/* one line of quoted content, printed */
		void _append_quoted_line(auto const &line)
		{
			struct Line_output : Output
			{
				Hid_generator &g;
				Line_output(Hid_generator &g) : g(g) { }
				void out_char(char c) override { g._quoted_char(c); }
			} output { *this };

			_start_quoted_line();
			line.print(output);
		}

		void _start_quoted_line();
		void _quoted_char(char);

	public:

		using Result   = Attempt<size_t, Buffer_error>;
		using Tag_name = String<64>;

		/**
		 * Write the document with top-level node 'tag', whose content 'fn'
		 * adds by 'fn(Hid_generator &)'
		 *
		 * \return  bytes written, EXCEEDED if the document did not fit
		 */
		static Result generate(Byte_range_ptr const &buffer, Tag_name const &tag,
		                       auto const &fn)
		{
			Hid_generator hid(buffer);
			hid._node_fn(tag.string(), Node_fn::Fn { [&] { fn(hid); } });
			hid._end();

			if (hid._exceeded)
				return Buffer_error::EXCEEDED;

			return hid._used;
		}

		void node(char const *name, auto const &fn) { _node_fn(name, Node_fn::Fn { fn }); }

		void node(char const *name) { node(name, [] { }); }

		/**
		 * Write the nodes of 'fn' as a table
		 *
		 * The layout is the one of 'node', which reads the same.
		 */
		void tabular(auto const &fn) { fn(); }

		void attribute(char const *name, char const *str, size_t str_len)
		{
			_attribute(name, str, str_len);
		}

		void attribute(char const *name, char const *str) { attribute(name, str, strlen(str)); }

		template <size_t N>
		void attribute(char const *name, String<N> const &str)
		{
			attribute(name, str.string());
		}

		void attribute(char const *name, bool value)
		{
			attribute(name, value ? "true" : "false");
		}

		void attribute(char const *name, long long value)
		{
			attribute(name, String<64>(value));
		}

		void attribute(char const *name, long value)
		{
			attribute(name, static_cast<long long>(value));
		}

		void attribute(char const *name, int value)
		{
			attribute(name, static_cast<long long>(value));
		}

		void attribute(char const *name, unsigned long long value)
		{
			attribute(name, String<64>(value));
		}

		void attribute(char const *name, unsigned long value)
		{
			attribute(name, static_cast<unsigned long long>(value));
		}

		void attribute(char const *name, unsigned value)
		{
			attribute(name, static_cast<unsigned long long>(value));
		}

		void attribute(char const *name, double value);

		/**
		 * Append quoted content, one line ': text' per line of 's'
		 *
		 * No attribute may follow.
		 */
		void append_quoted(char const *s, size_t len) { _append_quoted({ s, len }); }

		void append_quoted(char const *str) { append_quoted(str, strlen(str)); }

		template <size_t N>
		void append_quoted(String<N> const &s)
		{
			s.with_span([&] (Const_byte_range_ptr const &span) {
				append_quoted(span.start, span.num_bytes); });
		}

		/**
		 * Copy all attributes of a 'Node'
		 */
		void node_attributes(auto const &node)
		{
			node.for_each_attribute([&] (auto const &attr) {
				attribute(attr.name.string(), attr.value.start, attr.value.num_bytes); });
		}

		/**
		 * Copy all attributes of an XML node, their values as written
		 */
		void node_attributes(Xml_node const &node);

		struct Max_depth { unsigned value; };

		/**
		 * Append the quoted content or else the sub nodes of 'node'
		 *
		 * \return  false if the node is nested deeper than 'max_depth'
		 */
		[[nodiscard]] bool append_node_content(auto const &node, Max_depth max_depth)
		{
			if (!max_depth.value)
				return false;

			if (_try_append_quoted(node))
				return true;

			bool ok = true;
			node.for_each_sub_node([&] (auto const &sub_node) {
				if (ok)
					ok = append_node(sub_node, { max_depth.value - 1 }); });
			return ok;
		}

		/**
		 * Append the content of a HID node, however deep
		 */
		void append_node_content(Hid_node const &node);

		/**
		 * Append a copy of 'node'
		 *
		 * \return  false if the node is nested deeper than 'max_depth'
		 */
		[[nodiscard]] bool append_node(auto const &node, Max_depth max_depth)
		{
			bool result = true;
			this->node(node.type().string(), [&] {
				node_attributes(node);
				result = append_node_content(node, max_depth);
			});
			return result;
		}

		/**
		 * Append a copy of a HID node, however deep
		 */
		void append_node(Hid_node const &node);
};

#endif /* _INCLUDE__UTIL__HID_H_ */
