/*
 * \brief  Generator of XML documents into a caller-provided buffer
 *
 * Each sub node starts on a new line, indented by one tab per level. Content
 * appended as text goes inline. The document ends with '\n' and a NUL, both
 * counted by 'used()'.
 */

#ifndef _INCLUDE__UTIL__XML_GENERATOR_H_
#define _INCLUDE__UTIL__XML_GENERATOR_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/string.h>
#include <util/xml_node.h>

namespace Genode { class Xml_generator; }


class Genode::Xml_generator : Noncopyable
{
	public:

		/**
		 * The document does not fit into the buffer
		 *
		 * Deliberately not a 'Genode::Exception': callers that grow their
		 * buffer catch it on its own.
		 */
		class Buffer_exceeded { };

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
		size_t       _used { 0 };
		Node_state   _node { };

		class Sanitizing_output : public Output
		{
			private:

				Xml_generator &_generator;

			public:

				Sanitizing_output(Xml_generator &generator) : _generator(generator) { }

				void out_char(char c) override { _generator.append_sanitized(&c, 1); }

				/* stops at the NUL, unlike a plain copy of 'n' bytes */
				void out_string(char const *str, size_t n) override
				{
					_generator.append_sanitized(str, Cstring(str, n).length());
				}
		};

		void _write(char const *str, size_t len);
		void _write_indent(unsigned level);
		void _begin_content();
		/* start the node, returning the state of its parent */
		Node_state _open(char const *name);
		void _close();

		/* insert ' name="value"' into the current start tag */
		void _insert_attribute(char const *name, size_t name_len,
		                       char const *value, size_t value_len);

	public:

		/**
		 * Generate the document with root node 'name', whose content 'fn' adds
		 *
		 * A null 'dst' generates nothing and leaves 'fn' uncalled.
		 *
		 * \throw Buffer_exceeded
		 */
		template <typename FN>
		Xml_generator(char *dst, size_t dst_len, char const *name, FN const &fn)
		:
			_dst(dst), _capacity(dst_len)
		{
			if (!_dst)
				return;

			node(name, fn);
			_write("\n", 2);  /* the newline and its NUL */
		}

		/**
		 * Add a sub node whose attributes and content 'fn' adds
		 *
		 * When 'fn' throws, the sub node is taken out again before the
		 * exception propagates.
		 */
		template <typename FN>
		void node(char const *name, FN const &fn)
		{
			Node_state const saved       = _node;
			size_t     const used_before = _used;
			try {
				Node_state const parent = _open(name);
				fn();
				_close();
				_node = parent;
				_node.last_was_sub_node = true;
			} catch (...) {
				_node = saved;
				_used = used_before;
				throw;
			}
		}

		void node(char const *name) { node(name, [] { }); }

		/**
		 * Add an attribute to the current node, also after its sub nodes
		 *
		 * A '"' in the value is written as "&quot;" so the document stays
		 * well-formed. Other characters and the name are taken as they are.
		 */
		void attribute(char const *name, char const *value);

		template <size_t N>
		void attribute(char const *name, String<N> const &value)
		{
			attribute(name, value.string());
		}

		void attribute(char const *name, bool value);
		void attribute(char const *name, int value);
		void attribute(char const *name, unsigned value);
		void attribute(char const *name, long value);
		void attribute(char const *name, unsigned long value);
		void attribute(char const *name, long long value);
		void attribute(char const *name, unsigned long long value);
		void attribute(char const *name, double value);

		/**
		 * Copy all attributes of 'node' with their values as written
		 */
		void node_attributes(Xml_node const &node);

		/**
		 * Append 'len' bytes of content verbatim, up to the NUL by default
		 */
		void append(char const *str, size_t len = ~0UL);

		/**
		 * Append content with NUL, '>', '<', '&', '"' and ''' as entities
		 */
		void append_sanitized(char const *str, size_t len = ~0UL);

		/**
		 * Append the printed arguments as sanitized content
		 */
		template <typename... ARGS>
		void append_content(ARGS &&... args)
		{
			_begin_content();
			Sanitizing_output output(*this);
			Output::out_args(output, args...);
		}

		size_t used() const { return _used; }
};

#endif /* _INCLUDE__UTIL__XML_GENERATOR_H_ */
