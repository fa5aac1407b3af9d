/*
 * \brief  Fuzz target: 'Genode::Xml_node' on arbitrary bytes
 *
 * Every node and attribute of a document that parses is walked, its raw and
 * its decoded content read. What a node hands out must lie within the
 * document, and each sub node must read the same when parsed on its own.
 */

/* Genode includes */
#include <util/xml_node.h>

/* standard includes */
#include <string>
#include <vector>

/* local includes */
#include <tests/fuzz/fuzz.h>

using Genode::Xml_attribute;
using Genode::Xml_node;
using Fuzz::check;

namespace {

	struct Range
	{
		char const *start;
		std::size_t size;

		bool holds(char const *begin, std::size_t length) const {
			return begin >= start && length <= size && begin - start <= long(size - length); }
	};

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

	/* decoded content fits and is terminated, in a buffer of any size */
	for (std::size_t const size : { content_size + 1, std::size_t(8), std::size_t(1) }) {
		std::vector<char> buffer(size, 'x');
		std::size_t const length = node.decoded_content(buffer.data(), buffer.size());
		check(length < size && buffer[length] == 0, "decoded content ends within its buffer");
	}

	unsigned attributes = 0;
	node.for_each_attribute([&] (Xml_attribute const &attribute) {
		read_attribute(node, attribute, whole);
		attributes++; });
	try {
		(void)node.attribute(attributes);
		Fuzz::fail("an attribute past the last one does not exist");
	} catch (Xml_node::Nonexistent_attribute) { }

	for (unsigned i = 0; i < node.num_sub_nodes() && i < 8; i++) {
		try { (void)node.sub_node(i).type(); }
		catch (Xml_node::Nonexistent_sub_node) { }
	}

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


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	char const *text = reinterpret_cast<char const *>(data);
	try {
		Xml_node const node(text, size);
		walk(node, { text, size });
	}
	catch (Xml_node::Invalid_syntax) { }
	return 0;
}
