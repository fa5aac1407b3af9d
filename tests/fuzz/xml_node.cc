/*
 * \brief  Fuzz target: 'Genode::Xml_node' on arbitrary bytes
 *
 * Every node and attribute of a document that parses is walked, its raw and
 * its decoded content read. What a node hands out must lie within the
 * document, each sub node must read the same when parsed on its own, and
 * 'Genode::Node' must read the document as 'Xml_node' does.
 */

/* Genode includes */
#include <base/node.h>
#include <util/xml_node.h>

/* standard includes */
#include <string>
#include <vector>

/* local includes */
#include <tests/fuzz/fuzz.h>

using Genode::Xml_attribute;
using Genode::Xml_node;
using Fuzz::check;
using Fuzz::Range;

namespace {

	struct Shape
	{
		Xml_node::Type type;
		unsigned       attributes, sub_nodes;

		bool operator == (Shape const &other) const {
			return type == other.type && attributes == other.attributes
			    && sub_nodes == other.sub_nodes; }
	};
}


static void read_attribute(Xml_node const &node, Xml_attribute const &attribute,
                           Range const &tag)
{
	std::string raw;
	attribute.with_raw_value([&] (char const *value, std::size_t length) {
		check(tag.holds(value, length), "a raw attribute value lies within its node");
		raw.assign(value, length); });

	/* a longer name comes out cut, and no attribute has the cut name */
	Xml_attribute::Name const name = attribute.name();
	if (name.length() == Xml_attribute::Name::capacity())
		return;
	check(node.has_attribute(name.string()), "a node has each attribute it lists");

	/* the first attribute of a name is the one read by name */
	bool found = false, first = false;
	node.for_each_attribute([&] (Xml_attribute const &other) {
		if (!found && other.has_type(name.string())) {
			found = true;
			other.with_raw_value([&] (char const *value, std::size_t length) {
				first = std::string(value, length) == raw; });
		}
	});
	using Value = Genode::String<4096>;
	Value const value = node.attribute_value(name.string(), Value());
	if (first)
		check(raw.substr(0, Value::capacity() - 1) == value.string(),
		      "a value read by name is the raw value", raw);

	/* every conversion, for what the sanitizers make of it */
	(void)node.attribute_value(name.string(), 0UL);
	(void)node.attribute_value(name.string(), -1L);
	(void)node.attribute_value(name.string(), false);
	(void)node.attribute_value(name.string(), 0.0);
	unsigned u = 0;
	(void)attribute.value(u);
}


static Shape shape(Xml_node const &node)
{
	unsigned attributes = 0, sub_nodes = 0;
	node.for_each_attribute([&] (Xml_attribute const &) { attributes++; });
	node.for_each_sub_node([&] (Xml_node const &) { sub_nodes++; });
	return { node.type(), attributes, sub_nodes };
}


static void walk(Xml_node const &node, Range const &document)
{
	Range whole { nullptr, 0 };
	node.with_raw_node([&] (char const *start, std::size_t length) {
		check(document.holds(start, length), "a node lies within its document");
		check(length >= 3 && start[0] == '<' && start[length - 1] == '>',
		      "a node is written from '<' to '>'", std::string(start, length));
		whole = { start, length }; });

	Xml_node::Type const type = node.type();
	if (type.length() < Xml_node::Type::capacity())
		check(node.has_type(type.string()), "a node has its own type");

	std::size_t const content_size = node.content_size();
	node.with_raw_content([&] (char const *start, std::size_t length) {
		check(length == content_size && whole.holds(start, length),
		      "the raw content lies within its node"); });

	/* decoded content fits its buffer of any size, and writes nothing past it */
	for (std::size_t const size : { content_size, std::size_t(8), std::size_t(1) }) {
		std::vector<char> buffer(size + 1, 'x');
		std::size_t const length = node.decoded_content(buffer.data(), size);
		check(length <= size && buffer[size] == 'x', "decoded content ends within its buffer");
	}

	/* the attributes walked are the ones chained by 'next' */
	unsigned attributes = 0;
	std::vector<std::string> names;
	node.for_each_attribute([&] (Xml_attribute const &attribute) {
		read_attribute(node, attribute, whole);
		names.emplace_back(attribute.name().string());
		attributes++; });
	node.for_each_attribute([&] (Xml_attribute const &first) {
		if (attributes == 0 || names.empty())
			return;
		check(first.name() == names[0].c_str(), "the first attribute is walked first");
		try {
			std::size_t i = 1;
			for (Xml_attribute a = first.next(); ; a = a.next(), i++)
				check(i < names.size() && a.name() == names[i].c_str(),
				      "'next' chains the attributes in order");
		} catch (Xml_attribute::Invalid_syntax) { }
		names.clear();
	});

	/* the nth sub node and the sub nodes walked are the same */
	std::vector<char const *> walked;
	node.for_each_sub_node([&] (Xml_node const &sub) {
		sub.with_raw_node([&] (char const *start, std::size_t) { walked.push_back(start); }); });
	for (unsigned i = 0; i < walked.size() && i < 8; i++)
		check(node.with_sub_node(i, [&] (Xml_node const &sub) {
			char const *start = nullptr;
			sub.with_raw_node([&] (char const *s, std::size_t) { start = s; });
			return start == walked[i]; }, [] { return false; }),
		      "the nth sub node is the one walked nth");
	check(!node.with_sub_node(unsigned(walked.size()), [] (Xml_node const &) { return true; },
	                          [] { return false; }), "no sub node follows the last one walked");

	/* 'last' and 'next' of the sub nodes follow the walk */
	unsigned index = 0;
	node.for_each_sub_node([&] (Xml_node const &sub) {
		bool const last = (index + 1 == walked.size());
		if (index < 8) {
			check(sub.last() == last, "only the last sub node walked is the last");
			if (!last) {
				try {
					char const *start = nullptr;
					sub.next().with_raw_node([&] (char const *s, std::size_t) { start = s; });
					check(start == walked[index + 1], "'next' is the sub node walked next");
				} catch (Xml_node::Nonexistent_sub_node) {
					Fuzz::fail("a sub node before the last has a next one");
				}
			}
		}
		index++;
	});

	node.for_each_sub_node([&] (Xml_node const &sub) {
		check(node.has_sub_node(sub.type().string())
		      || sub.type().length() == Xml_node::Type::capacity(),
		      "a node has each sub node it lists");

		sub.with_raw_node([&] (char const *start, std::size_t length) {
			try {
				Xml_node const alone(start, length);
				check(shape(alone) == shape(sub), "a sub node reads the same on its own",
				      std::string(start, length));
			}
			catch (Xml_node::Invalid_syntax) {
				Fuzz::fail("a sub node is a document of its own", std::string(start, length));
			}
		});
		walk(sub, whole);
	});
}


/* what 'Genode::Node' makes of a node, and 'Xml_node' of it, in the same words */
static std::string structure(auto const &node)
{
	std::string s = node.type().string();
	node.for_each_attribute([&] (auto const &a) {
		s += " " + std::string(a.name().string()) + "=";
		a.with_raw_value([&] (char const *v, std::size_t n) { s.append(v, n); }); });
	s += " [";
	node.for_each_sub_node([&] (auto const &sub) { s += structure(sub) + ","; });
	return s + "]";
}


static std::string structure_of_node(Genode::Node const &node)
{
	std::string s = node.type().string();
	node.for_each_attribute([&] (Genode::Node::Attribute const &a) {
		s += " " + std::string(a.name.string()) + "=" + std::string(a.value.start, a.value.num_bytes); });
	s += " [";
	node.for_each_sub_node([&] (Genode::Node const &sub) { s += structure_of_node(sub) + ","; });
	return s + "]";
}


static unsigned depth(Xml_node const &node)
{
	unsigned deepest = 0;
	node.for_each_sub_node([&] (Xml_node const &sub) {
		unsigned const d = depth(sub);
		if (d > deepest) deepest = d; });
	return deepest + 1;
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	char const *text = reinterpret_cast<char const *>(data);
	bool parsed = false;
	try {
		Xml_node const node(text, size);
		walk(node, { text, size });
		parsed = true;

		/* a document that starts with its first tag reads the same through Node */
		if (size && text[0] == '<' && depth(node) < 64) {
			Genode::Node const as_node(Genode::Const_byte_range_ptr(text, size));
			check(structure_of_node(as_node) == structure(node),
			      "Node reads an XML document as Xml_node does", std::string(text, size));
		}
	}
	catch (Xml_node::Invalid_syntax) { }

	if (!parsed && size && text[0] == '<') {
		Genode::Node const as_node(Genode::Const_byte_range_ptr(text, size));
		check(as_node.type() == "empty", "Node refuses what Xml_node refuses",
		      std::string(text, size));
	}
	return 0;
}
