/*
 * \brief  Deploy configuration merged from a template and the applications
 */

/* local includes */
#include <agent/management/deploy_file.h>
#include <text/outside_text.h>

using namespace Genode;


/* sub nodes of the template nested deeper than this are not copied */
enum { MAX_TEMPLATE_DEPTH = 32 };


static bool nested_within(Node const &node, unsigned depth)
{
	bool result = (depth > 0);
	if (result)
		node.for_each_sub_node([&] (Node const &sub_node) {
			result = result && nested_within(sub_node, depth - 1); });
	return result;
}


bool Management::Deploy_file::_template_fits() const
{
	Node const config = _rom.node();

	bool fits = true;
	config.for_each_attribute([&] (Node::Attribute const &attribute) {
		fits &= Outside_text::value_fits(attribute.name.string(), attribute.value.start,
		                                 attribute.value.num_bytes); });

	config.for_each_sub_node([&] (Node const &node) {
		if (node.has_type("start"))
			return;
		fits &= Outside_text::node_fits(node);
		if (!nested_within(node, MAX_TEMPLATE_DEPTH)) {
			warning("refusing deploy template '", _name, "' nested deeper than ",
			        (unsigned)MAX_TEMPLATE_DEPTH, " levels");
			fits = false;
		}
	});
	return fits;
}


void Management::Deploy_file::_copy_template(Xml_generator &xml) const
{
	/* without content or well-formed XML or HID the template is empty */
	Node const config = _rom.node();

	xml.node_attributes(config);

	/* the applications come from the desired properties only */
	config.for_each_sub_node([&] (Node const &node) {
		if (!node.has_type("start"))
			(void)xml.append_node(node, { MAX_TEMPLATE_DEPTH }); });
}


void Management::Deploy_file::write_start_node(Xml_generator &xml, Slice const &slice)
{
	xml.node("start", [&] {
		xml.attribute("name",    slice.name);
		xml.attribute("pkg",     slice.pkg);
		xml.attribute("version", slice.version);
	});
}
