/*
 * \brief  Forms of the Genode API that 26.02 does not have, each refused by the host layer
 *
 * Compiled once per form, with -DFORM_<name> (see CMakeLists.txt): each form
 * must fail to compile with the error its test expects. Compiled without a
 * form, the file is the control: the same uses in 26.02's forms compile, so
 * a failure of a form comes from the form, not from the rest of the file.
 */

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/node.h>
#include <depot/archive.h>
#include <os/reporter.h>
#include <util/reconstructible.h>
#include <util/xml_generator.h>
#include <util/xml_node.h>

#ifdef FORM_avl_string
#include <util/avl_string.h>
#endif

using namespace Genode;


void xml_node_uses(Xml_node const &node)
{
#if defined(FORM_xml_attribute_by_name)
	(void)node.attribute("name");                    /* up to 24.05 */
#elif defined(FORM_xml_attribute_by_index)
	(void)node.attribute(0u);                        /* up to 24.05 */
#elif defined(FORM_nonexistent_attribute)
	try { } catch (Xml_node::Nonexistent_attribute) { }
#elif defined(FORM_xml_node_copy)
	Xml_node copy = node;                            /* private copy from 24.08 on */
	(void)copy;
#elif defined(FORM_xml_node_addr)
	(void)node.addr();                               /* our host layer's own */
#elif defined(FORM_with_sub_node_without_missing_fn)
	node.with_sub_node("a", [] (Xml_node const &) { });
#elif defined(FORM_attribute_string_value_as_bool)
	node.for_each_attribute([] (Xml_attribute const &a) {
		String<8> s { };
		bool const ok = a.value(s);                  /* 'void' in 26.02 */
		(void)ok; });
#else
	node.for_each_attribute([] (Xml_attribute const &a) {
		String<8> s { };
		a.value(s);
		(void)a.name(); });
	node.with_sub_node("a", [] (Xml_node const &) { }, [] { });
	node.with_optional_sub_node("a", [] (Xml_node const &) { });
	(void)node.attribute_value("name", String<8>());
#endif
}


void xml_generator_uses(char *buf, size_t size)
{
#if defined(FORM_xml_generator_constructor)
	Xml_generator xml(buf, size, "a", [&] { });       /* up to 25.02 */
#elif defined(FORM_xml_generator_buffer_exceeded)
	try { } catch (Xml_generator::Buffer_exceeded) { }
#elif defined(FORM_xml_generator_used)
	(void)Xml_generator::generate(Byte_range_ptr(buf, size), "a", [&] (Xml_generator &xml) {
		(void)xml.used(); });
#else
	Xml_generator::Result const result =
		Xml_generator::generate(Byte_range_ptr(buf, size), "a", [&] (Xml_generator &xml) {
			xml.attribute("v", "1");
			xml.node("b", [&] { xml.append_sanitized("text"); });
		});
	(void)(result == Buffer_error::EXCEEDED);
#endif
}


void reporter_uses(Reporter &reporter, Expanding_reporter &expanding,
                   Attached_rom_dataspace const &rom)
{
#if defined(FORM_reporter_report)
	reporter.report("x", 1);                         /* up to 25.02 */
#elif defined(FORM_reporter_xml_generator)
	Reporter::Xml_generator xml(reporter, [&] { }); /* up to 25.02 */
#elif defined(FORM_reporter_write_failed)
	try { } catch (Reporter::Write_failed) { }       /* our host layer's own */
#elif defined(FORM_expanding_generate_with_xml_generator)
	expanding.generate([&] (Xml_generator &xml) { xml.node("a"); });   /* up to 25.05 */
#elif defined(FORM_expanding_generate_with_xml_node)
	expanding.generate(rom.xml());                   /* up to 25.05 */
#else
	(void)reporter.generate(Const_byte_range_ptr("x", 1));
	(void)reporter.generate([&] (Generator &g) { g.attribute("v", 1); });
	(void)reporter.generate_xml([&] (Xml_generator &xml) { xml.attribute("v", 1); });
	expanding.generate([&] (Generator &g) { g.node("a"); });
	expanding.generate_xml([&] (Xml_generator &xml) {
		Node const node = rom.node();
		xml.node_attributes(node);
		(void)xml.append_node_content(node, { 10 });
	});
#endif
}


void depot_uses(Depot::Archive::Path const &path)
{
	using Depot::Archive;

#if defined(FORM_archive_name_as_value)
	Archive::Name const name = Archive::name(path);  /* up to 25.08 */
	(void)name;
#elif defined(FORM_archive_type_as_value)
	Archive::Type const type = Archive::type(path);  /* up to 25.08 */
	(void)type;
#elif defined(FORM_archive_user_string)
	(void)Archive::user(path).string();              /* up to 25.08 */
#elif defined(FORM_unknown_archive_type)
	try { } catch (Archive::Unknown_archive_type) { }
#else
	Archive::name(path).with_result([] (Archive::Name const &) { },
	                                [] (Archive::Unknown)      { });
	(void)Archive::type(path).convert<bool>([] (Archive::Type t)  { return t == Archive::PKG; },
	                                        [] (Archive::Unknown) { return false; });
#endif
}


void reconstructible_uses(Constructible<int> &slot)
{
#if defined(FORM_deref_unconstructed_object)
	try { (void)*slot; }
	catch (Constructible<int>::Deref_unconstructed_object) { }   /* up to 25.02 */
#else
	try { (void)*slot; }
	catch (Access_unconstructed_obj) { }
#endif
}


void string_uses(char const *text)
{
	char buffer[8] { };
#if defined(FORM_string_of_mutable_buffer)
	Genode::String<32> const s("text '", text, "' in '", buffer, "'");  /* never allowed */
#else
	Genode::String<32> const s("text '", text, "' in '", Genode::Cstring(buffer), "'");
#endif
	(void)s;
}
