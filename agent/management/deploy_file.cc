/*
 * \brief  Deploy configuration merged from a template and the applications
 */

/* local includes */
#include <agent/management/deploy_file.h>

using namespace Genode;


void Management::Deploy_file::_copy_template(Xml_generator &xml) const
{
	/* without content or well-formed XML the template is '<empty/>' */
	Xml_node const config = _rom.xml();

	xml.node_attributes(config);

	/* the applications come from the desired properties only */
	config.for_each_sub_node([&] (Xml_node const &node) {
		if (node.has_type("start"))
			return;

		xml.node(node.type().string(), [&] {
			xml.node_attributes(node);
			node.with_raw_content([&] (char const *start, size_t length) {
				xml.append(start, length); });
		});
	});
}


void Management::Deploy_file::write_start_node(Xml_generator &xml, Slice const &slice)
{
	xml.node("start", [&] {
		xml.attribute("name",    slice.name);
		xml.attribute("pkg",     slice.pkg);
		xml.attribute("version", slice.version);
	});
}
