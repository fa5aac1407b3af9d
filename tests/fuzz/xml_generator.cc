/*
 * \brief  Fuzz target: documents of 'Genode::Xml_generator' read back by
 *         'Genode::Xml_node'
 *
 * The input is a program of generator calls: nodes, attributes of every
 * type, sanitized text, and sub nodes whose function throws, which leave
 * nothing behind. The document must fit exactly the size the generator
 * reports, and parse back to the same node types, attribute names and
 * values, sub nodes and text. A text value is copied as it is, as Genode
 * does: one that holds a '"' stands in the document as written, and such a
 * document is not read back, since the '"' ends the value early.
 */

/* Genode includes */
#include <util/xml_generator.h>
#include <util/xml_node.h>

/* standard includes */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

/* local includes */
#include <tests/fuzz/fuzz.h>

using Genode::Xml_generator;
using Genode::Xml_node;
using Genode::Xml_attribute;
using Fuzz::check;

namespace {

	struct Attribute
	{
		enum Kind { TEXT, SIGNED, UNSIGNED, REAL, BOOLEAN } kind;

		std::string        name;
		std::string        text;      /* TEXT, up to its first NUL */
		long long          integer;   /* SIGNED */
		unsigned long long natural;   /* UNSIGNED */
		double             real;      /* REAL, finite */
		bool               boolean;

		void generate(Xml_generator &xml) const
		{
			switch (kind) {
			case TEXT:     xml.attribute(name.c_str(), text.c_str()); break;
			case SIGNED:   xml.attribute(name.c_str(), integer);      break;
			case UNSIGNED: xml.attribute(name.c_str(), natural);      break;
			case REAL:     xml.attribute(name.c_str(), real);         break;
			case BOOLEAN:  xml.attribute(name.c_str(), boolean);      break;
			}
		}
	};

	struct Node;

	/* what a node holds, in the order of the generator calls */
	struct Item
	{
		enum Kind { ATTRIBUTE, TEXT, SUB_NODE } kind;

		Attribute         attribute;
		std::string       text;        /* with any byte, NUL included */
		std::vector<Node> node;        /* the one sub node */
		bool              throws;      /* the sub node's function throws at its end */
	};

	struct Node
	{
		std::string       name;
		std::vector<Item> items;
	};

	struct Rollback { };

	enum { MAX_DEPTH = 16, MAX_ITEMS = 64 };
}


static std::uint64_t bytes(Fuzz::Input &input, unsigned count)
{
	std::uint64_t value = 0;
	for (unsigned i = 0; i < count; i++)
		value = (value << 8) | input.byte();
	return value;
}


/* an XML name of 1 to 80 characters, longer than what 'Xml_node' reads whole */
static std::string name(Fuzz::Input &input)
{
	static char const first[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:";
	static char const other[] =
		"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:-.0123456789";

	std::size_t const length = 1 + input.byte() % 80;
	std::string result(1, first[input.byte() % (sizeof(first) - 1)]);
	while (result.size() < length && !input.empty())
		result += other[input.byte() % (sizeof(other) - 1)];
	return result;
}


static std::string text(Fuzz::Input &input)
{
	std::size_t const length = input.byte();
	std::string result;
	while (result.size() < length && !input.empty())
		result += char(input.byte());
	return result;
}


static Attribute attribute(Fuzz::Input &input, unsigned kind)
{
	Attribute a { Attribute::Kind(kind % 5), name(input), "", 0, 0, 0.0, false };
	switch (a.kind) {
	case Attribute::TEXT:     a.text = text(input).c_str(); break;
	case Attribute::SIGNED:   a.integer = (long long)bytes(input, 8); break;
	case Attribute::UNSIGNED: a.natural = bytes(input, 8); break;
	case Attribute::REAL: {
		std::uint64_t const bits = bytes(input, 8);
		std::memcpy(&a.real, &bits, sizeof(a.real));
		if (!std::isfinite(a.real))
			a.real = double(bits >> 12);
		break; }
	case Attribute::BOOLEAN:  a.boolean = input.byte() & 1; break;
	}
	return a;
}


static Node node(Fuzz::Input &input, unsigned depth)
{
	Node result { name(input), { } };
	while (!input.empty() && result.items.size() < MAX_ITEMS) {
		std::uint8_t const op = input.byte();
		switch (op % 4) {
		case 0:
			return result;
		case 1:
			result.items.push_back({ Item::ATTRIBUTE, attribute(input, op / 4), "", { }, false });
			break;
		case 2:
			result.items.push_back({ Item::TEXT, { }, text(input), { }, false });
			break;
		case 3:
			if (depth < MAX_DEPTH)
				result.items.push_back({ Item::SUB_NODE, { }, "",
				                         { node(input, depth + 1) }, bool(op & 4) });
			break;
		}
	}
	return result;
}


static void generate(Xml_generator &xml, Node const &node)
{
	for (Item const &item : node.items) {
		switch (item.kind) {
		case Item::ATTRIBUTE: item.attribute.generate(xml); break;
		case Item::TEXT:      xml.append_sanitized(item.text.data(), item.text.size()); break;
		case Item::SUB_NODE:
			try {
				xml.node(item.node[0].name.c_str(), [&] {
					generate(xml, item.node[0]);
					if (item.throws)
						throw Rollback();
				});
			} catch (Rollback) { }
			break;
		}
	}
}


/* the generated document, or none if it does not fit into 'size' bytes */
static bool generated(std::vector<char> &buffer, std::size_t size, Node const &root,
                      std::size_t &used)
{
	buffer.assign(size, 0);
	return Xml_generator::generate(Genode::Byte_range_ptr(buffer.data(), buffer.size()),
	                               root.name.c_str(), [&] (Xml_generator &xml) {
		generate(xml, root); }).convert<bool>(
			[&] (std::size_t n)        { used = n; return true; },
			[&] (Genode::Buffer_error) { return false; });
}


static bool rolls_back(Node const &node)
{
	for (Item const &item : node.items)
		if (item.kind == Item::SUB_NODE && (item.throws || rolls_back(item.node[0])))
			return true;
	return false;
}


/* whether a text attribute that is in the document holds a '"' */
static bool quotes(Node const &node)
{
	for (Item const &item : node.items) {
		if (item.kind == Item::ATTRIBUTE && item.attribute.kind == Attribute::TEXT
		 && item.attribute.text.find('"') != std::string::npos)
			return true;
		if (item.kind == Item::SUB_NODE && !item.throws && quotes(item.node[0]))
			return true;
	}
	return false;
}


/* each text attribute in the document stands in it as it was written */
static void check_copied_as_is(Node const &node, std::string const &doc)
{
	for (Item const &item : node.items) {
		if (item.kind == Item::ATTRIBUTE && item.attribute.kind == Attribute::TEXT) {
			std::string const written = " " + item.attribute.name + "=\""
			                          + item.attribute.text + "\"";
			check(doc.find(written) != std::string::npos,
			      "a text attribute is copied as it is", doc);
		}
		if (item.kind == Item::SUB_NODE && !item.throws)
			check_copied_as_is(item.node[0], doc);
	}
}


static void compare(Xml_attribute const &read, Attribute const &written, std::string const &doc)
{
	check(read.has_type(written.name.c_str()), "an attribute keeps its name", doc);

	std::string value;
	read.with_raw_value([&] (char const *start, std::size_t length) {
		value.assign(start, length); });

	switch (written.kind) {
	case Attribute::TEXT:
		check(value == written.text, "a text attribute keeps its value", doc);
		break;
	case Attribute::SIGNED: {
		long parsed = 0;  /* 26.02 reads no 'long long', 'long' is as wide here */
		check(value == std::to_string(written.integer) && read.value(parsed)
		      && parsed == written.integer, "a signed attribute keeps its value", doc);
		break; }
	case Attribute::UNSIGNED: {
		unsigned long long parsed = 0;
		check(value == std::to_string(written.natural) && read.value(parsed)
		      && parsed == written.natural, "an unsigned attribute keeps its value", doc);
		break; }
	case Attribute::REAL: {
		/* printed into a String<64>, as Genode does, so a long number is cut */
		std::string const printed = Genode::String<64>(written.real).string();
		check(value == printed, "a double attribute is its printed text", doc);
		if (printed.size() == 63)
			break;

		/* printed with up to six fractional digits, truncated */
		double parsed = 0;
		check(read.value(parsed), "a double attribute reads back whole", doc);
		double const error = std::fabs(parsed - written.real);
		check(error <= 1e-6 + 1e-9*std::fabs(written.real),
		      "a double attribute keeps its value", doc);
		break; }
	case Attribute::BOOLEAN:
		check(value == (written.boolean ? "true" : "false"),
		      "a boolean attribute keeps its value", doc);
		break;
	}
}


static void compare(Xml_node const &read, Node const &written, std::string const &doc)
{
	check(read.has_type(written.name.c_str()), "a node keeps its type", doc);

	std::vector<Attribute const *> attributes;
	std::vector<Node const *>      sub_nodes;
	std::string                    text;
	for (Item const &item : written.items) {
		if (item.kind == Item::ATTRIBUTE) attributes.push_back(&item.attribute);
		if (item.kind == Item::TEXT)      text += item.text;
		if (item.kind == Item::SUB_NODE && !item.throws) sub_nodes.push_back(&item.node[0]);
	}

	std::size_t i = 0;
	read.for_each_attribute([&] (Xml_attribute const &attribute) {
		check(i < attributes.size(), "no attribute is added", doc);
		compare(attribute, *attributes[i++], doc); });
	check(i == attributes.size(), "no attribute is lost", doc);

	i = 0;
	read.for_each_sub_node([&] (Xml_node const &sub) {
		check(i < sub_nodes.size(), "no sub node is added", doc);
		compare(sub, *sub_nodes[i++], doc); });
	check(i == sub_nodes.size(), "no sub node is lost", doc);

	if (sub_nodes.empty()) {
		std::vector<char> decoded(read.content_size() + 1);
		std::size_t const length = read.decoded_content(decoded.data(), decoded.size());
		check(std::string(decoded.data(), length) == text, "text keeps its bytes", doc);
	}
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Fuzz::Input input { data, size };
	Node root = node(input, 0);

	/* the root's type is a 'Tag_name', a String<64>, as on Genode */
	if (root.name.size() > 63)
		root.name.resize(63);

	std::vector<char> buffer;
	std::size_t used = 0, capacity = 64;
	while (!generated(buffer, capacity, root, used))
		capacity *= 2;

	std::string const document(buffer.data(), used);
	check(used >= 2 && document.substr(used - 2) == std::string("\n", 2),
	      "a document ends in a line feed and a NUL", document);

	/*
	 * The size reported is exactly what it takes, unless a sub node that
	 * was taken out again needed room while it was generated
	 */
	if (!rolls_back(root)) {
		std::vector<char> exact;
		std::size_t again = 0;
		check(generated(exact, used, root, again) && again == used
		      && std::string(exact.data(), used) == document,
		      "a document fits into the size it reported", document);
		check(!generated(exact, used - 1, root, again),
		      "a document does not fit into less than the size it reported", document);
	}

	check_copied_as_is(root, document);
	if (quotes(root))
		return 0;

	try {
		compare(Xml_node(document.data(), document.size()), root, document);
	}
	catch (Xml_node::Invalid_syntax) { Fuzz::fail("a generated document parses", document); }
	return 0;
}
