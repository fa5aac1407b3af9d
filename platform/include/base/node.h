/*
 * \brief  Structured data read and written the same whether it is XML or HID
 *
 * A 'Node' over a buffer reads XML when the first character other than
 * whitespace is '<', and HID otherwise (XML still when the buffer is no HID
 * document but holds XML after some text, as 'Xml_node' skips such text). A
 * buffer that holds neither gives a node of the type "empty". A 'Generator' writes HID, or XML when the
 * component is configured for XML (see 'Generator::generate').
 */

#ifndef _INCLUDE__BASE__NODE_H_
#define _INCLUDE__BASE__NODE_H_

/* Genode includes */
#include <util/callable.h>
#include <util/hid.h>
#include <util/reconstructible.h>
#include <util/xml_generator.h>
#include <util/xml_node.h>

/* standard-library includes */
#include <new>

namespace Genode {

	class Node;
	class Generator;
}


class Genode::Node : Noncopyable
{
	public:

		struct Attribute
		{
			using Name = String<64>;
			Name const name;
			Const_byte_range_ptr value;
		};

		class Quoted_line
		{
			private:

				Node const &_node;
				Const_byte_range_ptr _bytes;

				friend class Node;

				Quoted_line(Node const &node, char const *start, size_t len, bool last)
				: _node(node), _bytes(start, len), last(last) { }

			public:

				bool const last;

				void print(Output &out) const { _node._print_quoted_line(out, _bytes); }
		};

	private:

		friend class Generator;

		enum class Syntax { EMPTY, XML, HID };

		Syntax _syntax { Syntax::EMPTY };

		/* the XML node, built in place since an 'Xml_node' is copied by friends only */
		alignas(Xml_node) unsigned char _xml_space[sizeof(Xml_node)];

		/* the HID node */
		char const *_hid_start  { nullptr };
		size_t      _hid_len    { 0 };
		unsigned    _hid_column { 0 };

		Xml_node const &_xml() const { return *reinterpret_cast<Xml_node const *>(_xml_space); }

		void _construct_xml(Xml_node const &xml)
		{
			new (_xml_space) Xml_node(xml);
			_syntax = Syntax::XML;
		}

		void _construct_hid(Hid_node const &hid)
		{
			_hid_start  = hid._bytes.start;
			_hid_len    = hid._bytes.num_bytes;
			_hid_column = hid._column;
			_syntax     = Syntax::HID;
		}

		Node(Xml_node const &xml) { _construct_xml(xml); }
		Node(Hid_node const &hid) { _construct_hid(hid); }

		auto _with(auto const &xml_fn, auto const &hid_fn,
		           auto const &empty_fn) const -> decltype(empty_fn())
		{
			switch (_syntax) {
			case Syntax::XML: return xml_fn(_xml());
			case Syntax::HID:
				{
					Hid_node const hid(_hid_column,
					                   Const_byte_range_ptr(_hid_start, _hid_len));
					return hid_fn(hid);
				}
			case Syntax::EMPTY: break;
			}
			return empty_fn();
		}

		auto _process(auto const &empty_fn, auto const &fn) const -> decltype(empty_fn())
		{
			return _with([&] (Xml_node const &n) { return fn(n); },
			             [&] (Hid_node const &n) { return fn(n); },
			             [&]                     { return empty_fn(); });
		}

		void _print_quoted_line(Output &out, Const_byte_range_ptr const &bytes) const
		{
			_with([&] (Xml_node const &) { Xml_node::print_quoted_line(out, bytes); },
			      [&] (Hid_node const &) { Hid_node::print_quoted_line(out, bytes); },
			      [&] { });
		}

		void _init(Const_byte_range_ptr const &bytes);

	public:

		/**
		 * Node of the type "empty"
		 */
		Node() { }

		/**
		 * Node of the XML or HID document in 'bytes'
		 */
		Node(Const_byte_range_ptr const &bytes) { _init(bytes); }

		template <size_t N>
		Node(String<N> const &s)
		: Node(Const_byte_range_ptr(s.string(), max(s.length(), 1ul) - 1ul)) { }

		/**
		 * Copy of 'other' with its bytes in 'dst', empty if they do not fit
		 */
		Node(Node const &other, Byte_range_ptr const &dst);

		~Node()
		{
			if (_syntax == Syntax::XML)
				_xml().~Xml_node();
		}

		void for_each_sub_node(char const *type, auto const &fn) const
		{
			_process_if_valid([&] (auto const &node) {
				node.for_each_sub_node([&] (auto const &sub_node) {
					if (!type || sub_node.has_type(type)) {
						Node const n(sub_node);
						fn(n);
					} }); });
		}

		void for_each_sub_node(auto const &fn) const { for_each_sub_node(nullptr, fn); }

		auto with_sub_node(char const *type, auto const &fn, auto const &missing_fn) const
		-> decltype(missing_fn())
		{
			return _process(missing_fn, [&] (auto const &node) {
				return node.with_sub_node(type,
					[&] (auto const &sub_node) { return fn(Node(sub_node)); },
					[&]                        { return missing_fn(); }); });
		}

		auto with_sub_node(unsigned n, auto const &fn, auto const &missing_fn) const
		-> decltype(missing_fn())
		{
			return _process(missing_fn, [&] (auto const &node) {
				return node.with_sub_node(n,
					[&] (auto const &sub_node) { return fn(Node(sub_node)); },
					[&]                        { return missing_fn(); }); });
		}

		unsigned num_sub_nodes() const;

		void with_optional_sub_node(char const *type, auto const &fn) const
		{
			with_sub_node(type, fn, [] { });
		}

		/**
		 * Call 'fn(Attribute const &)' for each attribute in document order
		 *
		 * The values are as written, entities of XML not decoded.
		 */
		void for_each_attribute(auto const &fn) const
		{
			_with([&] (Xml_node const &xml) {
				xml.for_each_attribute([&] (Xml_attribute const &a) {
					a.with_raw_value([&] (char const *start, size_t len) {
						Attribute const attr { .name  = a.name(),
						                       .value = { start, len } };
						fn(attr); }); }); },
			      [&] (Hid_node const &hid) {
				hid.for_each_attribute([&] (Hid_node::Attribute const &a) {
					Attribute const attr { .name  = Attribute::Name(Cstring(a.tag.start,
					                                                         a.tag.num_bytes)),
					                       .value = { a.value.start, a.value.num_bytes } };
					fn(attr); }); },
			      [&] { });
		}

		template <typename T>
		T attribute_value(char const *attr, T const default_value) const
		{
			return _process([&] { return default_value; }, [&] (auto const &node) {
				return node.attribute_value(attr, default_value); });
		}

		bool has_type(char const *type) const;

		/**
		 * Whether a sub node of 'type' exists, of any type for nullptr
		 */
		bool has_sub_node(char const *type) const;

		using Type = Xml_node::Type;

		/**
		 * Type of the node, "empty" for an empty node
		 */
		Type type() const;

		bool has_attribute(char const *attr) const;

		/**
		 * Bytes of the node as written
		 */
		size_t num_bytes() const;

		bool differs_from(Node const &other) const;

		/**
		 * Call 'fn(Quoted_line const &)' for each line of quoted content
		 */
		void for_each_quoted_line(auto const &fn) const
		{
			_process_if_valid([&] (auto const &node) {
				node.for_each_quoted_line([&] (auto const &line) {
					Quoted_line const l(*this, line.bytes.start, line.bytes.num_bytes,
					                    line.last);
					fn(l); }); });
		}

		/**
		 * Utility for printing all quoted lines of a node
		 */
		struct Quoted_content
		{
			Node const &_node;

			void print(Output &out) const;
		};

		void print(Output &out) const;

	private:

		void _process_if_valid(auto const &fn) const { _process([&] { }, fn); }
};


/**
 * Writer of HID or XML, as the component is configured
 */
class Genode::Generator : Noncopyable
{
	private:

		Xml_generator *_xml_ptr = nullptr;
		Hid_generator *_hid_ptr = nullptr;

		Generator(Xml_generator &xml) : _xml_ptr(&xml) { }
		Generator(Hid_generator &hid) : _hid_ptr(&hid) { }

		/*
		 * Whether the component is configured for XML
		 *
		 * On Genode, the dynamic linker's config 'generate_xml="yes"'. On
		 * the host, the component binary's option '--generate-xml' or the
		 * test environment's 'generate_xml(true)' (host/generate_xml.h).
		 */
		static bool _generate_xml();

		using Node_fn = Callable<void>;

		void _node(char const *name, Node_fn::Ft const &fn)
		{
			if (_xml_ptr) _xml_ptr->node(name, [&] { fn(); });
			if (_hid_ptr) _hid_ptr->node(name, [&] { fn(); });
		}

	public:

		using Result = Attempt<size_t, Buffer_error>;
		using Type   = String<64>;

		/**
		 * Write the document of 'fn(Generator &)' into 'buffer'
		 *
		 * \return  bytes written, EXCEEDED if the document did not fit
		 */
		static Result generate(Byte_range_ptr const &buffer, Type const &type,
		                       auto const &fn)
		{
			if (_generate_xml())
				return Xml_generator::generate(buffer, type, [&] (Xml_generator &xml) {
					Generator g(xml);
					fn(g); });

			return Hid_generator::generate(buffer, type, [&] (Hid_generator &hid) {
				Generator g(hid);
				fn(g); });
		}

		void tabular(auto const &fn)
		{
			if (_xml_ptr) fn();
			if (_hid_ptr) _hid_ptr->tabular(fn);
		}

		void node(char const *name, auto const &fn) { _node(name, Node_fn::Fn { fn }); }

		void tabular_node(char const *name, auto const &fn)
		{
			node(name, [&] { tabular(fn); });
		}

		void node(char const *name) { node(name, [] { }); }

		void attribute(char const *name, char const *str, size_t str_len)
		{
			if (_xml_ptr) _xml_ptr->attribute(name, str, str_len);
			if (_hid_ptr) _hid_ptr->attribute(name, str, str_len);
		}

		void attribute(char const *name, char const *str) { attribute(name, str, strlen(str)); }

		void attribute(char const *name, bool value)
		{
			attribute(name, value ? "true" : "false");
		}

		void attribute(char const *name, long long value)
		{
			attribute(name, String<64>(value));
		}

		void attribute(char const *name, unsigned long long value)
		{
			attribute(name, String<64>(value));
		}

		void attribute(char const *name, double value)
		{
			if (_xml_ptr) _xml_ptr->attribute(name, value);
			if (_hid_ptr) _hid_ptr->attribute(name, value);
		}

		template <size_t N>
		void attribute(char const *name, String<N> const &str)
		{
			attribute(name, str.string());
		}

		void attribute(char const *name, long value)
		{
			attribute(name, static_cast<long long>(value));
		}

		void attribute(char const *name, int value)
		{
			attribute(name, static_cast<long long>(value));
		}

		void attribute(char const *name, unsigned long value)
		{
			attribute(name, static_cast<unsigned long long>(value));
		}

		void attribute(char const *name, unsigned value)
		{
			attribute(name, static_cast<unsigned long long>(value));
		}

		/**
		 * Append quoted content: sanitized text in XML, ': ' lines in HID
		 */
		void append_quoted(auto &&... args)
		{
			if (_xml_ptr) _xml_ptr->append_sanitized(args...);
			if (_hid_ptr) _hid_ptr->append_quoted(args...);
		}

		struct Max_depth { unsigned value; };

		/**
		 * Copy all attributes of 'node', their values as they are
		 */
		void node_attributes(Node const &node)
		{
			if (_xml_ptr) _xml_ptr->node_attributes(node);
			if (_hid_ptr) _hid_ptr->node_attributes(node);
		}

		/**
		 * Append a copy of 'node'
		 *
		 * \return  false if the node is nested deeper than 'max_depth'
		 */
		[[nodiscard]] bool append_node(Node const &node, Max_depth const &max_depth)
		{
			if (_xml_ptr) return _xml_ptr->append_node(node, { max_depth.value });
			if (_hid_ptr)
				return node._with(
					[&] (Xml_node const &) {
						return _hid_ptr->append_node(node, { max_depth.value }); },
					[&] (Hid_node const &hid) {
						return _hid_ptr->append_node(hid), true; },
					[&] {
						return true; });
			return false;
		}

		/**
		 * Append the quoted content or else the sub nodes of 'node'
		 *
		 * \return  false if the node is nested deeper than 'max_depth'
		 */
		[[nodiscard]] bool append_node_content(Node const &node, Max_depth const &max_depth)
		{
			if (_xml_ptr) return _xml_ptr->append_node_content(node, { max_depth.value });
			if (_hid_ptr)
				return node._with(
					[&] (Xml_node const &) {
						return _hid_ptr->append_node_content(node, { max_depth.value }); },
					[&] (Hid_node const &hid) {
						return _hid_ptr->append_node_content(hid), true; },
					[&] {
						return true; });
			return false;
		}

		/**
		 * Append a copy of an XML node
		 *
		 * \deprecated  for components not converted to 'Node' yet
		 */
		[[nodiscard]] bool append_node(Xml_node const &node, Max_depth const &max_depth)
		{
			if (_xml_ptr) return _xml_ptr->append_node(node, { max_depth.value });
			if (_hid_ptr) return _hid_ptr->append_node(node, { max_depth.value });
			return false;
		}

		/**
		 * Append the content of an XML node
		 *
		 * \deprecated  for components not converted to 'Node' yet
		 */
		[[nodiscard]] bool append_node_content(Xml_node const &node, Max_depth const &max_depth)
		{
			if (_xml_ptr) return _xml_ptr->append_node_content(node, { max_depth.value });
			if (_hid_ptr) return _hid_ptr->append_node_content(node, { max_depth.value });
			return false;
		}
};

#endif /* _INCLUDE__BASE__NODE_H_ */
