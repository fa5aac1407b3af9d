/*
 * \brief  Node of either syntax, and the component's choice of syntax for writing
 */

/* Genode includes */
#include <base/node.h>
#include <host/generate_xml.h>

using namespace Genode;


// Presents XML and HID text through one node interface. The syntax is picked once from the
// content, and the queries then dispatch on it via _with or _process, with a separate branch for a
// node that holds neither. Input that parses as neither raises no Invalid_syntax here but yields
// such an empty node. The end of the unit keeps the process-wide flag by which generators choose
// their output syntax.
void Node::_init(Const_byte_range_ptr const &bytes)
{
	if (!bytes.start || !bytes.num_bytes)
		return;

	size_t i = 0;
	for (; i < bytes.num_bytes && (is_whitespace(bytes.start[i]) || bytes.start[i] == '\r'); i++);
	if (i == bytes.num_bytes || !bytes.start[i])
		return;

	auto try_xml = [&] {
		try { _construct_xml(Xml_node(bytes)); }
		catch (Xml_node::Invalid_syntax) { } };

	// A HID document has to open with a lower-case letter, so a leading '<' rules it out and a
	// failed XML parse is final.
	if (bytes.start[i] == '<') {
		try_xml();
		return;
	}

	Hid_node const hid(bytes);
	if (hid.valid()) {
		_construct_hid(hid);
		return;
	}

	/* XML after leading text, which 'Xml_node' skips as 'xml()' does */
	try_xml();
}


// The new node refers to the bytes in dst, not to those of the other node, so dst must stay in
// place as long as the node is used. If dst is too small, say 64 bytes for a 100-byte node,
// nothing is copied and the node stays empty.
Node::Node(Node const &other, Byte_range_ptr const &dst)
{
	other._with(
		[&] (Xml_node const &xml) {
			xml.with_raw_node([&] (char const *start, size_t len) {
				if (len > dst.num_bytes)
					return;
				memcpy(dst.start, start, len);
				try { _construct_xml(Xml_node(Const_byte_range_ptr(dst.start, len))); }
				catch (Xml_node::Invalid_syntax) { }
			});
		},
		[&] (Hid_node const &hid) {
			Hid_node const copy(hid, dst);
			if (copy.valid())
				_construct_hid(copy);
		},
		[&] { });
}


unsigned Node::num_sub_nodes() const
{
	return _process([&] { return 0u; }, [&] (auto const &node) {
		return unsigned(node.num_sub_nodes()); });
}


bool Node::has_type(char const *type) const { return this->type() == type; }


bool Node::has_sub_node(char const *type) const
{
	bool result = false;
	for_each_sub_node(type, [&] (Node const &) { result = true; });
	return result;
}


Node::Type Node::type() const
{
	return _process([&] { return Type("empty"); }, [&] (auto const &node) {
		return node.type(); });
}


bool Node::has_attribute(char const *attr) const
{
	bool result = false;
	for_each_attribute([&] (Attribute const &a) {
		// A null name matches whichever attribute comes up, which makes the call ask whether there
		// are attributes at all.
		if (!attr || a.name == attr)
			result = true; });
	return result;
}


size_t Node::num_bytes() const
{
	return _with(
		[&] (Xml_node const &xml) {
			size_t n = 0;
			xml.with_raw_node([&] (char const *, size_t len) { n = len; });
			return n; },
		[&] (Hid_node const &hid) { return hid.num_bytes(); },
		[&] { return size_t(0); });
}


bool Node::differs_from(Node const &other) const
{
	// Equal content in different syntaxes counts as a difference. Past this check, the other node
	// is known to hold XML whenever this one does, which the direct _xml() access relies on.
	if (_syntax != other._syntax)
		return true;

	return _with(
		[&] (Xml_node const &xml) { return xml.differs_from(other._xml()); },
		[&] (Hid_node const &hid) {
			return other._with([&] (Xml_node const &) { return true; },
			                   [&] (Hid_node const &o) { return hid.differs_from(o); },
			                   [&] { return true; }); },
		[&] { return false; });
}


void Node::Quoted_content::print(Output &out) const
{
	_node.for_each_quoted_line([&] (Quoted_line const &line) {
		line.print(out);
		// Line breaks go between lines only, so the lines "a" and "b" print as "a\nb".
		if (!line.last)
			out.out_char('\n');
	});
}


void Node::print(Output &out) const
{
	_with([&] (Xml_node const &xml) {
	      	xml.with_raw_node([&] (char const *start, size_t len) {
	      		out.out_string(start, len); }); },
	      [&] (Hid_node const &hid) { hid.print(out); },
	      [&] { out.out_string("<empty/>"); });
}


/*
 * The component's configuration for XML, see host/generate_xml.h
 */

static bool &generate_xml_configured()
{
	// Being local to the function, the flag is initialised at its first use, whatever the order of
	// static constructors.
	static bool configured = false;
	return configured;
}


void Host::generate_xml(bool xml) { generate_xml_configured() = xml; }


bool Host::generate_xml() { return generate_xml_configured(); }


bool Generator::_generate_xml() { return Host::generate_xml(); }
