/*
 * \brief  Writer of XML documents into a caller-provided buffer
 *
 * Each sub node starts on a new line, indented by one tab per level. Content
 * appended as text goes inline. The document ends with '\n' and a NUL, both
 * counted in the size that 'generate' returns. Attribute values are copied
 * as they are, as Genode's writer does: a '"' in a value breaks the document.
 */

#ifndef _INCLUDE__UTIL__XML_GENERATOR_H_
#define _INCLUDE__UTIL__XML_GENERATOR_H_

/* Genode includes */
#include <util/attempt.h>
#include <util/callable.h>
#include <util/string.h>

namespace Genode {

	class Xml_node;
	class Xml_generator;
}


class Genode::Xml_generator
{
	private:

		struct Node_state
		{
			char const *name              { nullptr };
			size_t      attr_end          { 0 };  /* where the next attribute goes */
			unsigned    level             { 0 };
			bool        open              { false };
			bool        has_content       { false };
			bool        last_was_sub_node { false };
		};

		char * const _dst;
		size_t const _capacity;
		size_t       _used     { 0 };
		bool         _exceeded { false };
		Node_state   _node     { };

		Xml_generator(Xml_generator const &) = delete;
		Xml_generator &operator = (Xml_generator const &) = delete;

		Xml_generator(Byte_range_ptr const &buffer)
		: _dst(buffer.start), _capacity(buffer.start ? buffer.num_bytes : 0) { }

		class Sanitizing_output : public Output
		{
			private:

				Xml_generator &_generator;

			public:

				Sanitizing_output(Xml_generator &generator) : _generator(generator) { }

				void out_char(char c) override { _generator._write_sanitized(&c, 1); }

				/* stops at the NUL, unlike a plain copy of 'n' bytes */
				void out_string(char const *str, size_t n) override
				{
					_generator._write_sanitized(str, Cstring(str, n).length());
				}
		};

		void _write(char const *str, size_t len);
		void _write_sanitized(char const *str, size_t len);
		void _write_indent(unsigned level);
		void _begin_content();

		/* insert ' name="value"' into the current start tag */
		void _insert_attribute(char const *name, size_t name_len,
		                       char const *value, size_t value_len);

		using Node_fn = Callable<void>;

		void _node_fn(char const *name, Node_fn::Ft const &);

	public:

		using Result   = Attempt<size_t, Buffer_error>;
		using Tag_name = String<64>;

		/**
		 * Write the document with root node 'tag', whose content 'fn' adds by
		 * 'fn(Xml_generator &)'
		 *
		 * \return  bytes written, the closing '\n' and NUL included, or
		 *          EXCEEDED if the document did not fit
		 */
		static Result generate(Byte_range_ptr const &buffer, Tag_name const &tag,
		                       auto const &fn)
		{
			Xml_generator xml(buffer);

			/* no buffer, as of a disabled reporter: nothing to write */
			if (!xml._dst)
				return size_t(0);

			xml._node_fn(tag.string(), Node_fn::Fn { [&] { fn(xml); } });
			xml._write("\n", 2);  /* the newline and its NUL */

			if (xml._exceeded)
				return Buffer_error::EXCEEDED;

			return xml._used;
		}

		/**
		 * Add a sub node whose attributes and content 'fn' adds
		 *
		 * When 'fn' throws, the sub node is taken out again before the
		 * exception propagates.
		 */
		void node(char const *name, auto const &fn = [] { })
		{
			_node_fn(name, Node_fn::Fn { fn });
		}

		void node(char const *name) { node(name, [] { }); }

		/**
		 * Add an attribute to the current node, also after its sub nodes
		 *
		 * The value is copied as it is.
		 */
		void attribute(char const *name, char const *str, size_t str_len)
		{
			_insert_attribute(name, strlen(name), str, str_len);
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

		void attribute(char const *name, double value)
		{
			attribute(name, String<64>(value));
		}

		/**
		 * Append 'str_len' bytes of content verbatim, up to the NUL by default
		 *
		 * No attribute may follow.
		 */
		void append(char const *str, size_t str_len = ~0UL);

		/**
		 * Append content with NUL, '>', '<', '&', '"' and ''' as entities
		 *
		 * No attribute may follow.
		 */
		void append_sanitized(char const *str, size_t str_len = ~0UL);

		template <size_t N>
		void append_sanitized(String<N> const &s)
		{
			s.with_span([&] (Const_byte_range_ptr const &span) {
				append_sanitized(span.start, span.num_bytes); });
		}

		/**
		 * Append the printed arguments as sanitized content
		 *
		 * No attribute may follow.
		 */
		void append_content(auto &&... args)
		{
			_begin_content();
			Sanitizing_output output(*this);
			Output::out_args(output, args...);
		}

		/**
		 * Copy all attributes of a 'Node', their values as they are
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

			bool quoted = false;
			node.for_each_quoted_line([&] (auto const &line) {
				quoted = true;
				append_content(line);
				if (!line.last) append_sanitized("\n");
			});
			if (quoted)
				return true;

			bool ok = true;
			node.for_each_sub_node([&] (auto const &sub_node) {
				if (ok)
					ok = append_node(sub_node, { max_depth.value - 1 }); });
			return ok;
		}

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
};

#endif /* _INCLUDE__UTIL__XML_GENERATOR_H_ */
