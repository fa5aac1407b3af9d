/*
 * \brief  Fuzz target: 'Genode::Hid_node' on arbitrary bytes, and documents
 *         of 'Genode::Hid_generator' read back
 *
 * Each input is read twice. As a document: every node, attribute and quoted
 * line that a valid document hands out must lie within the document (and a
 * sub node within its parent), read the same through 'Genode::Node', in a
 * copy of its own and when written out again by the generator and read
 * back. As a program of generator calls: nodes with types, attributes and
 * quoted lines that HID can hold, whose document must fit exactly the size
 * the generator reports and read back to the same tree.
 */

/* Genode includes */
#include <base/node.h>
#include <util/hid.h>

/* standard includes */
#include <cstring>
#include <string>
#include <vector>

/* local includes */
#include <tests/fuzz/fuzz.h>

using Genode::Hid_node;
using Genode::Hid_generator;
using Genode::Node;
using Genode::Byte_range_ptr;
using Genode::Const_byte_range_ptr;
using Genode::Buffer_error;
using Fuzz::check;
using Fuzz::Range;

namespace {

	/* a tree as written or as read, for comparing the two */
	struct Tree
	{
		std::string              type;
		std::vector<std::string> attributes;  /* "tag=value" in order */
		std::vector<std::string> quoted;
		std::vector<Tree>        sub_nodes;

		bool operator == (Tree const &) const = default;

		std::string text(unsigned depth = 0) const
		{
			std::string s = std::string(2*depth, ' ') + type;
			for (std::string const &a : attributes) s += " [" + a + "]";
			for (std::string const &q : quoted)     s += " {" + q + "}";
			s += "\n";
			for (Tree const &t : sub_nodes) s += t.text(depth + 1);
			return s;
		}
	};

	/* tags and types longer than 63 characters are read cut by the writer */
	std::string cut(Const_byte_range_ptr const &s)
	{
		return std::string(s.start, s.num_bytes < 63 ? s.num_bytes : 63);
	}

	std::string text_of(Const_byte_range_ptr const &s) { return std::string(s.start, s.num_bytes); }

	std::string printed(auto const &printable) { return std::string(Genode::String<4096>(printable).string()); }

	/*
	 * Where a node's bytes are: its 'print' hands them to 'out_string' as
	 * they are
	 */
	Range bytes_of(Hid_node const &node)
	{
		struct Capture : Genode::Output
		{
			Range range { nullptr, 0 };
			void out_char(char) override { }
			void out_string(char const *s, std::size_t n) override {
				if (!range.start) range = { s, n }; }
		} capture;
		node.print(capture);
		return capture.range;
	}

	Tree tree_of(Hid_node const &node)
	{
		Tree t { node.type().string(), { }, { }, { } };
		node.for_each_attribute([&] (Hid_node::Attribute const &a) {
			t.attributes.push_back(cut(a.tag) + "=" + text_of(a.value)); });
		node.for_each_quoted_line([&] (Hid_node::Quoted_line const &line) {
			t.quoted.push_back(text_of(line.bytes)); });
		node.for_each_sub_node([&] (Hid_node const &sub) { t.sub_nodes.push_back(tree_of(sub)); });
		return t;
	}

	Tree tree_of(Node const &node)
	{
		Tree t { node.type().string(), { }, { }, { } };
		node.for_each_attribute([&] (Node::Attribute const &a) {
			t.attributes.push_back(std::string(a.name.string()) + "=" + text_of(a.value)); });
		node.for_each_quoted_line([&] (Node::Quoted_line const &line) {
			t.quoted.push_back(printed(line)); });
		node.for_each_sub_node([&] (Node const &sub) { t.sub_nodes.push_back(tree_of(sub)); });
		return t;
	}

	/* the document written by 'fn', in a buffer just large enough */
	std::string generated(char const *type, auto const &fn, std::size_t &attempts)
	{
		std::vector<char> buffer;
		for (std::size_t capacity = 64; ; capacity *= 2) {
			attempts++;
			buffer.assign(capacity, 0);
			std::string result;
			bool const fits = Hid_generator::generate(Byte_range_ptr(buffer.data(), capacity),
			                                          type, fn).template convert<bool>(
				[&] (std::size_t used) { result.assign(buffer.data(), used); return true; },
				[&] (Buffer_error)     { return false; });
			if (fits)
				return result;
		}
	}
}


/*
 * The input as a document
 */

static Tree without_trailing_cr(Tree t)
{
	for (std::string &line : t.quoted)
		while (!line.empty() && line.back() == '\r')
			line.pop_back();
	for (Tree &sub : t.sub_nodes)
		sub = without_trailing_cr(sub);
	return t;
}

static void walk(Hid_node const &node, Range const &parent, unsigned depth)
{
	Hid_node::Type const type = node.type();
	check(type != "invalid", "a node of a valid document has a type");
	if (type.length() < Hid_node::Type::capacity())
		check(node.has_type(type.string()), "a node has its own type");

	Range const whole = bytes_of(node);
	check(whole.size == node.num_bytes() && parent.holds(whole.start, whole.size),
	      "a node lies within its parent");

	node.for_each_attribute([&] (Hid_node::Attribute const &a) {
		check(a.tag.num_bytes > 0 && a.tag.start[0] >= 'a' && a.tag.start[0] <= 'z',
		      "a tag starts with a lower-case letter");
		/* the tag of a name after the type is no part of the document */
		if (text_of(a.tag) != "name")
			check(whole.holds(a.tag.start, a.tag.num_bytes), "a tag lies within its node");
		check(whole.holds(a.value.start, a.value.num_bytes) || a.value.num_bytes == 0,
		      "a value lies within its node");
		for (std::size_t i = 0; i < a.value.num_bytes; i++)
			check(a.value.start[i] != '|' && a.value.start[i] != '\n'
			      && (unsigned char)a.value.start[i] >= 0x20,
			      "a value holds no '|', line break or control character", text_of(a.value));
		check(a.value.num_bytes == 0 || (a.value.start[0] != ' '
		      && a.value.start[a.value.num_bytes - 1] != ' '),
		      "a value has no spaces around it", text_of(a.value));

		std::string const tag = text_of(a.tag);
		check(node.has_attribute(tag.c_str()), "a node has each attribute it lists");

		/* the first attribute of a tag is the one read by tag */
		std::string first;
		bool found = false;
		node.for_each_attribute([&] (Hid_node::Attribute const &other) {
			if (!found && text_of(other.tag) == tag) { found = true; first = text_of(other.value); } });
		using Value = Genode::String<4096>;
		check(first.substr(0, Value::capacity() - 1)
		      == node.attribute_value(tag.c_str(), Value()).string(),
		      "a value read by tag is the first value of the tag");

		(void)node.attribute_value(tag.c_str(), 0UL);
		(void)node.attribute_value(tag.c_str(), -1L);
		(void)node.attribute_value(tag.c_str(), false);
		(void)node.attribute_value(tag.c_str(), 0.0);
	});

	node.for_each_quoted_line([&] (Hid_node::Quoted_line const &line) {
		check(whole.holds(line.bytes.start, line.bytes.num_bytes) || line.bytes.num_bytes == 0,
		      "a quoted line lies within its node"); });

	unsigned count = 0;
	node.for_each_sub_node([&] (Hid_node const &) { count++; });
	check(count == node.num_sub_nodes(), "a node counts the sub nodes it lists");

	unsigned index = 0;
	node.for_each_sub_node([&] (Hid_node const &sub) {
		Range const bytes = bytes_of(sub);
		if (index < 8) {
			bool const same = node.with_sub_node(index, [&] (Hid_node const &nth) {
				Range const r = bytes_of(nth);
				return r.start == bytes.start && r.size == bytes.size; }, [] { return false; });
			check(same, "the nth sub node is the one walked nth");
			check(node.with_sub_node(sub.type().string(), [] (Hid_node const &) { return true; },
			                         [] { return false; }),
			      "a node has each sub node type it lists");
		}
		index++;
		if (depth < 64)
			walk(sub, whole, depth + 1);
	});
}


static void read_document(std::string const &document)
{
	Const_byte_range_ptr const bytes(document.data(), document.size());
	Hid_node const node(bytes);
	if (!node.valid()) {
		check(node.type() == "invalid" && node.num_sub_nodes() == 0,
		      "an invalid document has no content");
		return;
	}

	Range const whole { document.data(), document.size() };
	walk(node, whole, 0);

	Tree const read = tree_of(node);

	/* 'Node' reads a HID document as 'Hid_node' does */
	Node const as_node(bytes);
	check(tree_of(as_node) == read, "Node reads a HID document as Hid_node does", document);

	/* a copy reads the same */
	std::vector<char> buffer(node.num_bytes());
	Hid_node const copy(node, Byte_range_ptr(buffer.data(), buffer.size()));
	check(copy.valid() && tree_of(copy) == read, "a copy reads the same", document);

	/* what the writer makes of it reads back the same */
	std::size_t attempts = 0;
	std::string const written = generated("copy", [&] (Hid_generator &g) {
		g.append_node(node); }, attempts);
	Hid_node const back(Const_byte_range_ptr(written.data(), written.size()));
	check(back.valid(), "a written copy is a valid document", written);
	check(back.num_sub_nodes() == 1, "a written copy holds the node", written);
	back.with_sub_node(0u, [&] (Hid_node const &copied) {
		/* a quoted line cannot end in CR, which ends a line too */
		Tree const expected = without_trailing_cr(read);
		Tree const copy     = without_trailing_cr(tree_of(copied));
		check(copy == expected, "a written copy reads back the same",
		      document + "\n=> " + written + "\n" + copy.text() + "\nvs\n" + expected.text());
	}, [] { });
}


/*
 * The input as a program of generator calls
 */

namespace {

	struct Program_node
	{
		std::string              type;
		std::vector<std::pair<std::string, std::string>> attributes;
		std::vector<std::string> quoted;
		std::vector<Program_node> sub_nodes;
	};

	enum { MAX_DEPTH = 12, MAX_ITEMS = 32 };

	std::string ident(Fuzz::Input &input)
	{
		static char const first[] = "abcdefghijklmnopqrstuvwxyz";
		static char const other[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
		std::size_t const length = 1 + input.byte() % 70;
		std::string result(1, first[input.byte() % (sizeof(first) - 1)]);
		while (result.size() < length && !input.empty())
			result += other[input.byte() % (sizeof(other) - 1)];
		return result;
	}

	/* what HID can hold in a value: printable bytes but '|', no spaces around */
	std::string value(Fuzz::Input &input)
	{
		std::size_t const length = input.byte() % 64;
		std::string result;
		while (result.size() < length && !input.empty()) {
			unsigned char c = input.byte();
			if (c < 0x20 || c == 0x7f || c == '|')
				c = 'a' + c % 26;
			result += char(c);
		}
		while (!result.empty() && result.back() == ' ')  result.pop_back();
		while (!result.empty() && result.front() == ' ') result.erase(0, 1);
		return result;
	}

	/* a quoted line: any byte but NUL and line breaks, CR not at its end */
	std::string line(Fuzz::Input &input)
	{
		std::size_t const length = input.byte() % 64;
		std::string result;
		while (result.size() < length && !input.empty()) {
			char c = char(input.byte());
			if (c == 0 || c == '\n')
				c = '.';
			result += c;
		}
		while (!result.empty() && result.back() == '\r')
			result.pop_back();
		return result;
	}

	Program_node program(Fuzz::Input &input, unsigned depth)
	{
		Program_node node { ident(input), { }, { }, { } };
		for (unsigned i = 0; i < MAX_ITEMS && !input.empty(); i++) {
			std::uint8_t const op = input.byte();
			switch (op % 5) {
			case 0: return node;
			case 1: node.attributes.push_back({ ident(input), value(input) }); break;
			case 2: node.attributes.push_back({ "name", value(input) }); break;
			case 3: if (node.sub_nodes.empty()) node.quoted.push_back(line(input)); break;
			case 4:
				if (depth < MAX_DEPTH && node.quoted.empty())
					node.sub_nodes.push_back(program(input, depth + 1));
				break;
			}
		}
		return node;
	}

	void generate(Hid_generator &g, Program_node const &node)
	{
		for (auto const &a : node.attributes)
			g.attribute(a.first.c_str(), a.second.c_str(), a.second.size());
		for (Program_node const &sub : node.sub_nodes)
			g.node(sub.type.c_str(), [&] { generate(g, sub); });
		if (!node.quoted.empty()) {
			std::string text;
			for (std::string const &q : node.quoted)
				text += q + "\n";
			g.append_quoted(text.data(), text.size());
		}
	}

	Tree tree_of(Program_node const &node)
	{
		Tree t { node.type.substr(0, 63), { }, node.quoted, { } };
		for (auto const &a : node.attributes)
			t.attributes.push_back(a.first.substr(0, 63) + "=" + a.second);
		for (Program_node const &sub : node.sub_nodes)
			t.sub_nodes.push_back(tree_of(sub));
		return t;
	}
}


static void run_program(Fuzz::Input &input)
{
	Program_node const root = program(input, 0);

	std::size_t attempts = 0;
	std::string const document = generated(root.type.substr(0, 63).c_str(), [&] (Hid_generator &g) {
		generate(g, root); }, attempts);

	check(document.size() >= 3 && document.substr(document.size() - 3) == "\n-\n",
	      "a document ends with its line '-'", document);

	/* the size reported is exactly what it takes */
	std::vector<char> exact(document.size());
	auto const again = Hid_generator::generate(Byte_range_ptr(exact.data(), exact.size()),
	                                           root.type.substr(0, 63).c_str(),
	                                           [&] (Hid_generator &g) { generate(g, root); });
	check(again == document.size() && std::string(exact.data(), exact.size()) == document,
	      "a document fits into the size it reported", document);
	auto const less = Hid_generator::generate(Byte_range_ptr(exact.data(), exact.size() - 1),
	                                          root.type.substr(0, 63).c_str(),
	                                          [&] (Hid_generator &g) { generate(g, root); });
	check(less == Buffer_error::EXCEEDED,
	      "a document does not fit into less than the size it reported", document);

	Hid_node const node(Const_byte_range_ptr(document.data(), document.size()));
	check(node.valid(), "a generated document is valid", document);
	Tree const expected = tree_of(root);
	Tree const read = tree_of(node);
	check(read == expected, "a generated document reads back the same",
	      document + "\n" + read.text() + "\nvs\n" + expected.text());
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	read_document(std::string(reinterpret_cast<char const *>(data), size));

	Fuzz::Input input { data, size };
	run_program(input);
	return 0;
}
