/*
 * \brief  Fuzz target: the application of a desired document through the
 *         agent's twin handler
 *
 * The first byte chooses how the document arrives: as a desired-properties
 * patch or as the desired part of the twin document the agent asked for.
 * The rest is the payload as the hub sends it. Then the download manager
 * reports every requested archive as done, so that the deploy file is
 * written with the applications, and the twin-update timer ticks. The
 * agent's reports stay well-formed, a deploy file written for the document
 * starts only installed packages (one that a report cannot hold leaves the
 * previous file), its log stays printable and it goes on publishing its
 * reported properties.
 */

/* Genode includes */
#include <util/xml_node.h>

/* standard includes */
#include <set>
#include <string>

/* local includes */
#include <json/tokenizer.h>
#include <tests/fuzz/agent.h>
#include <tests/fuzz/fuzz.h>

using Genode::Xml_node;
using Fuzz::check;
using std::string;


static void with_xml(string const &label, string const &text,
                     auto const &fn)
{
	if (text.empty())
		return;
	try { fn(Xml_node(text.data(), text.size())); }
	catch (Xml_node::Invalid_syntax) {
		Fuzz::fail("a report is well-formed", label + ": " + text); }
}


/* the download manager's state with every requested archive done */
static string all_done(string const &installation, std::set<string> &packages)
{
	string state = "<download_state>";
	with_xml("installation", installation, [&] (Xml_node const &node) {
		node.for_each_sub_node([&] (Xml_node const &archive) {
			string const path = archive.attribute_value("path", Genode::String<100>()).string();
			if (archive.has_type("archive"))
				packages.insert(path);
			state += "<" + string(archive.type().string()) + " path=\"" + path
			       + "\" state=\"done\"/>";
		});
	});
	return state + "</download_state>";
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Fuzz::Agent &agent = Fuzz::agent();
	Fuzz::Input  input { data, size };

	size_t const deploy_writes = agent.run.env.reports("dynamic_deploy").size();
	string const topic = (input.byte() & 1) ? "$iothub/twin/res/200/?$rid=twin_document_2"
	                                        : "$iothub/twin/PATCH/properties/desired/?$version=2";
	agent.receive(topic, input.rest());

	std::set<string> packages;
	agent.run.env.rom("download_state", all_done(agent.report("installation"), packages));
	agent.run.env.run_until_idle();

	bool const written = agent.run.env.reports("dynamic_deploy").size() > deploy_writes;
	with_xml("dynamic_deploy", agent.report("dynamic_deploy"), [&] (Xml_node const &config) {
		config.for_each_sub_node("start", [&] (Xml_node const &start) {
			string const pkg = start.attribute_value("pkg", Genode::String<100>()).string();
			check(!written || packages.count(pkg),
			      "the deploy file starts installed packages only", pkg);
		});
	});
	for (char const *label : { "nic_router_config", "management_deploy" })
		with_xml(label, agent.report(label), [] (Xml_node const &) { });

	/* the reported document goes out whole on a new connection */
	std::optional<string> const patch = agent.publish_reported();
	check(patch.has_value(), "the agent goes on publishing its reported properties");
	bool object = false;
	JSON::Tokenizer().with_document(patch->c_str(), patch->size(),
		[&] (JSON::Object const &reported) {
			object = !Genode::strcmp(reported.type_name(), "object"); }, [] { });
	check(object, "the reported properties are a JSON object", *patch);

	agent.conclude();
	return 0;
}
