/*
 * \brief  Whether the component's 'Genode::Generator' writes XML (used by the runtimes)
 *
 * On Genode, a component's 'Generator' (and with it the reports of
 * 'Reporter::generate' and 'Expanding_reporter::generate') writes HID unless
 * the dynamic linker's config of the component says 'generate_xml="yes"'.
 * On the host this switch is that config, one for the process: the
 * component binary sets it from its option '--generate-xml', a test from
 * 'Host_test::Env::generate_xml'. It is off (HID) by default, as on Genode.
 * 'generate_xml' and 'Xml_generator' write XML whatever it says.
 */

#ifndef _INCLUDE__HOST__GENERATE_XML_H_
#define _INCLUDE__HOST__GENERATE_XML_H_

namespace Genode::Host {

	void generate_xml(bool);

	bool generate_xml();
}

#endif /* _INCLUDE__HOST__GENERATE_XML_H_ */
