/*
 * \brief  Fuzz target: the ROMs of the device as the agent reads them
 *
 * The first byte chooses a ROM: one of the state ROMs that the reported
 * properties mirror (three of them also feed telemetry), the download
 * manager's state or the template of the deploy file. The second byte
 * says whether the ROM vanishes or gets the rest of the input as content.
 * Then the agent writes its deploy file and publishes its reported
 * properties: each of their members stays a one-element array, the
 * telemetry stays JSON, the reports stay well-formed and the log printable.
 */

/* Genode includes */
#include <util/xml_node.h>

/* library includes */
#include <json-c/json.h>

/* standard includes */
#include <string>

/* local includes */
#include <json/tokenizer.h>
#include <tests/fuzz/agent.h>
#include <tests/fuzz/fuzz.h>

using Fuzz::check;
using std::string;

static char const * const ROMS[] = {
	"version", "nic_router_config", "download_state", "platform_state",
	"management_deploy_config", "management_state", "dynamic_state",
	"dynamic_certificates", "dynamic_deploy" };


/* call 'fn' with the JSON value of 'text', fail if it is none */
static void with_json(string const &text, char const *what, auto const &fn)
{
	bool json = false;
	JSON::Tokenizer().with_document(text.c_str(), text.size(),
		[&] (JSON::Object const &value) { json = true; fn(value); }, [] { });
	check(json, what, text);
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Fuzz::Agent &agent = Fuzz::agent();
	Fuzz::Input  input { data, size };

	string const rom    = ROMS[input.byte() % (sizeof(ROMS)/sizeof(ROMS[0]))];
	bool   const vanish = input.byte() & 1;
	if (vanish) agent.run.env.remove_rom(rom);
	else        agent.run.env.rom(rom, input.rest());
	agent.run.env.run_until_idle();

	/* the deploy file from the template */
	size_t const calls = agent.run.calls().size();
	agent.receive("$iothub/twin/PATCH/properties/desired/?$version=2",
	              "{\"dynamic\":{\"deploy\":[{\"start\":{\"name\":\"app\","
	              "\"pkg\":\"genodelabs/pkg/app/1\"}}]}}");
	string const deploy = agent.report("dynamic_deploy");
	try {
		Genode::Xml_node const config(deploy.data(), deploy.size());
		check(config.has_type("config"), "the deploy file is a config", deploy);
	}
	catch (Genode::Xml_node::Invalid_syntax) {
		Fuzz::fail("the deploy file is well-formed", deploy); }

	for (size_t i = calls; i < agent.run.calls().size(); i++) {
		Agent_test::Call const &call = agent.run.calls()[i];
		if (call.topic.find("/messages/events/") != string::npos)
			with_json(call.text, "telemetry is JSON", [] (JSON::Object const &) { });
	}

	std::optional<string> const patch = agent.publish_reported();
	check(patch.has_value(), "the agent goes on publishing its reported properties");

	/* a state lies two levels below the document: in its member, in an array */
	json_tokener *tokener  = json_tokener_new_ex(JSON::MAX_DEPTH + 2);
	json_object  *reported = json_tokener_parse_ex(tokener, patch->c_str(),
	                                               int(patch->size() + 1));
	json_tokener_free(tokener);
	check(json_object_is_type(reported, json_type_object),
	      "the reported properties are a JSON object", *patch);
	for (char const *key : ROMS) {
		json_object *state = nullptr;
		if (json_object_object_get_ex(reported, key, &state))
			check(json_object_is_type(state, json_type_array)
			      && json_object_array_length(state) == 1,
			      "a reported state is a one-element array", *patch);
	}
	json_object_put(reported);

	agent.conclude();
	return 0;
}
