/*
 * \brief  Component tests of cloudlink: state ROMs in the reported properties,
 *         and telemetry
 */

/* local includes */
#include <json/tokenizer.h>
#include <tests/agent/agent.h>

using namespace Agent_test;


// Checks what the agent tells the hub about itself, as patches of the reported properties and as
// telemetry. The tests set ROMs through agent.env, let the agent handle the change, and pick the
// messages out of the recorded calls with patches() and telemetry(). The two paths differ in time:
// a patch goes out with a timer of one second, takes the latest content and waits for a lost
// connection, while telemetry is sent as soon as a change is handled and is dropped when offline.
static string const PLATFORM_STATE =
	"<state><child name=\"nic\" binary=\"nic_drv\" version=\"2\" ram=\"8\"/><report/></state>";

// This is PLATFORM_STATE as the twin reports it: the ram attribute and the report node are left
// out and binary comes before name, while telemetry carries the ROM in full.
static string const PLATFORM_REPORTED =
	"{\"@type\":\"state\",\"@content\":[{\"@type\":\"child\",\"binary\":\"nic_drv\","
	"\"name\":\"nic\",\"version\":\"2\"}]}";


/* a JSON text in the form json-c writes it, so that member order counts */
static string json(string const &text)
{
	// The size includes the terminating NUL, which lets the json-c tokener see the end of the
	// text.
	return JSON::Tokenizer().parse(text.c_str(), text.size() + 1).text();
}


static string dynamic_state(string const &app) {
	return "<state><child name=\"" + app + "\" binary=\"" + app + "\" version=\"1\"/></state>"; }


/* its JSON form as resource consumption sends it */
static string dynamic_rom(string const &app)
{
	// Telemetry keeps the attribute order of the XML and an empty "@content". The reported form of
	// a child has binary before name and no "@content".
	return "{\"@type\":\"state\",\"@content\":[{\"@type\":\"child\",\"name\":\"" + app
	       + "\",\"binary\":\"" + app + "\",\"version\":\"1\",\"@content\":[]}]}";
}


static string consumption(char const *exec_env, string const &rom)
{
	return json("{\"type\":\"resource_consumption\",\"value\":{\"exec_env\":\""
	            + string(exec_env) + "\",\"rom\":" + rom + "}}");
}


/* telemetry texts of 'client' from call 'from' on */
static Lines telemetry(Agent const &agent, size_t from = 0, unsigned client = HUB)
{
	Lines texts;
	// 'from' is an index into all recorded calls, not into the telemetry, so a test can pass the
	// number of calls it noted before a step.
	for (size_t i = from; i < agent.calls().size(); i++) {
		Call const &call = agent.calls()[i];
		if (call.client == client && call.kind == Call::PUBLISH && call.topic == TELEMETRY)
			texts.push_back(call.text);
	}
	return texts;
}


/* payloads of the reported-properties patches, in order */
static Lines patches(Agent const &agent)
{
	// Each patch has its own request number at the end of the topic, so the comparison stops at
	// the prefix.
	string const topic = "$iothub/twin/PATCH/properties/reported/";

	Lines payloads;
	for (Call const &call : agent.calls())
		if (call.kind == Call::PUBLISH && call.topic.starts_with(topic))
			payloads.push_back(call.text);
	return payloads;
}


/* whether 'text' has the form "YYYY-MM-DDThh:mm:ss.0000000Z" */
static bool timestamp_form(string const &text)
{
	string const form = "####-##-##T##:##:##.0000000Z";

	// This comes first because the loop reads text at each index of form, which has 28 characters.
	if (text.size() != form.size())
		return false;
	for (size_t i = 0; i < form.size(); i++)
		if (form[i] == '#' ? (text[i] < '0' || text[i] > '9') : text[i] != form[i])
			return false;
	return true;
}


/* the "connect" message has the retries and a timestamp of the agreed form */
static void expect_connect(string const &text, unsigned long retries)
{
	JSON::Object const message = JSON::Tokenizer().parse(text.c_str(), text.size() + 1);
	string const timestamp = message.member("value").string<64>("timestamp").string();

	// The message's own timestamp goes into the expected text, so the comparison covers the rest
	// of the message and also fails on an additional member. The timestamp is then judged by its
	// form alone.
	EXPECT_EQ(json("{\"type\":\"connect\",\"value\":{\"retries\":" + std::to_string(retries)
	               + ",\"timestamp\":\"" + timestamp + "\"}}"), text);
	EXPECT_TRUE(timestamp_form(timestamp)) << timestamp;
}


TEST(Reporting, first_patch_holds_the_state_roms_that_had_content_at_start_up)
{
	isolated([] (Agent &agent) {

		agent.env.rom("version", "<version value=\"1.0\"/>");
		agent.env.rom("platform_state", PLATFORM_STATE);
		agent.reach_loop();
		agent.advance(SECOND);

		/* the second patch holds only the download state that the twin answer reported */
		string const start_up = "\"version\":[{\"@type\":\"version\",\"value\":\"1.0\","
		                        "\"@content\":[]}],\"platform_state\":[" + PLATFORM_REPORTED + "]";
		string const empty = "\"download_state\":[{\"@type\":\"empty\"}]";
		EXPECT_EQ((Lines { json("{" + start_up + "}"), json("{" + empty + "}") }),
		          patches(agent));
	});
}


/* content of a state ROM in XML and the same in HID */
struct State_rom { char const *label; string xml, hid; };

static State_rom const STATE_ROMS[] = {
	{ "version", "<version value=\"1.0\"/>", "version\n  value: 1.0\n-\n" },
	{ "platform_state", PLATFORM_STATE,
	  "state\n  + child nic\n    binary: nic_drv\n    version: 2\n    ram: 8\n  + report\n-\n" },
	{ "dynamic_state", dynamic_state("a"),
	  "state\n  + child a | binary: a | version: 1\n-\n" },
	{ "management_state", "<state><child name=\"m\" binary=\"m\" version=\"3\"/></state>",
	  "state | + child m | binary: m | version: 3\n-\n" },
	{ "download_state", "<state><archive path=\"u/pkg/a/1\" state=\"done\"/></state>",
	  "state\n  + archive\n    path: u/pkg/a/1\n    state: done\n-\n" },
	{ "nic_router_config",
	  "<config><domain name=\"uplink\" interface=\"10.0.2.15/24\">"
	  "<nat domain=\"default\" tcp-ports=\"1000\"/></domain></config>",
	  "config\n  + domain uplink\n    interface: 10.0.2.15/24\n"
	  "    + nat | domain: default | tcp-ports: 1000\n-\n" },
	{ "management_deploy_config", "<config><start name=\"x\" pkg=\"u/pkg/x/1\"/></config>",
	  "config\n  . the start nodes\n  + start x\n    pkg: u/pkg/x/1\n-\n" },
	{ "dynamic_certificates", "<certificates><ca name=\"root\" valid=\"yes\"/></certificates>",
	  "certificates\n  + ca root | valid: yes\n-\n" },
};

TEST(Reporting, state_roms_in_hid_give_what_they_give_in_xml)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(SECOND);

		/*
		 * Every ROM in one syntax, then the reported document as the patches
		 * built it and the telemetry it sent. Between the two syntaxes each
		 * ROM holds other content, since content that reads as before is not
		 * sent again.
		 */
		JSON::Object reported = JSON::Tokenizer().parse("{}", 3);
		auto written = [&] (auto const &content) {
			size_t const before = agent.calls().size();
			for (State_rom const &rom : STATE_ROMS)
				agent.env.rom(rom.label, content(rom));
			agent.env.run_until_idle();
			agent.advance(SECOND);
			for (size_t i = before; i < agent.calls().size(); i++) {
				Call const &call = agent.calls()[i];
				if (call.kind != Call::PUBLISH
				 || !call.topic.starts_with("$iothub/twin/PATCH/properties/reported/"))
					continue;
				JSON::Object const patch = JSON::Tokenizer().parse(call.text.c_str(),
				                                                   call.text.size() + 1);
				patch.for_each_member([&] (char const *key, JSON::Object const &value) {
					reported.set(key, value); });
			}
			return std::pair { string(reported.text()), telemetry(agent, before) };
		};

		auto const xml = written([] (State_rom const &rom) { return rom.xml; });
		written([] (State_rom const &) { return string("<other/>"); });
		auto const hid = written([] (State_rom const &rom) { return rom.hid; });

		EXPECT_EQ(xml.first, hid.first);
		EXPECT_EQ(xml.second, hid.second);

		/* each ROM made it into the document and the environments into telemetry */
		JSON::Object const document = JSON::Tokenizer().parse(hid.first.c_str(),
		                                                     hid.first.size() + 1);
		for (State_rom const &rom : STATE_ROMS)
			EXPECT_TRUE(document.has(rom.label)) << rom.label << ": " << hid.first;
		EXPECT_EQ(3u, hid.second.size());
		EXPECT_EQ(consumption("dynamic", dynamic_rom("a")), hid.second[1]);
	});
}


TEST(Reporting, changes_within_one_second_give_one_patch_of_the_changed_key)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(SECOND);
		size_t const published = patches(agent).size();

		for (string const app : { "a", "b", "c" }) {
			agent.env.rom("dynamic_state", dynamic_state(app));
			agent.env.run_until_idle();
			agent.advance(RUN);
		}
		agent.advance(SECOND);

		/* the patch holds the changed key alone, the others the hub has */
		Lines const sent = patches(agent);
		ASSERT_EQ(published + 1, sent.size());
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(unsigned(published + 1))));
		EXPECT_EQ(json("{\"dynamic_state\":[{\"@type\":\"state\",\"@content\":[{\"@type\":"
		               "\"child\",\"binary\":\"c\",\"name\":\"c\",\"version\":\"1\"}]}]}"),
		          sent.back());

		/* nothing new, nothing sent, nor for the same content again */
		agent.advance(3 * SECOND);
		EXPECT_EQ(published + 1, patches(agent).size());

		agent.env.rom("dynamic_state", dynamic_state("c"));
		agent.advance(SECOND);
		EXPECT_EQ(published + 1, patches(agent).size());

		/* a new connection sends the whole document */
		agent.disconnected(HUB);
		agent.connected(HUB, 1);
		agent.advance(SECOND);
		Lines const again = patches(agent);
		ASSERT_EQ(published + 2, again.size());
		JSON::Object const whole = JSON::Tokenizer().parse(again.back().c_str(),
		                                                   again.back().size() + 1);
		EXPECT_TRUE(whole.has("download_state") && whole.has("dynamic_state")) << again.back();
	});
}


TEST(Reporting, first_connection_sends_lastboot_the_environments_with_state_then_connect)
{
	isolated([] (Agent &agent) {

		agent.env.rom("platform_state", PLATFORM_STATE);
		agent.env.rom("dynamic_state", dynamic_state("shell"));
		agent.provision();
		size_t const before = agent.calls().size();
		agent.new_log();
		agent.connected(HUB, 2);

		/* right after the last subscription of the session's set-up */
		ASSERT_LE(before + 5, agent.calls().size());
		// The connection makes two subscriptions, requests the twin and subscribes to the desired
		// properties, which are the calls before to before + 3. Telemetry thus starts at before +
		// 4, and the assertion above keeps the index in range.
		EXPECT_EQ("$iothub/twin/PATCH/properties/desired/#", agent.calls()[before + 3].topic);

		Lines const sent = telemetry(agent, before + 4);
		ASSERT_EQ(4u, sent.size());
		EXPECT_EQ(json("{\"type\":\"lastboot\",\"value\":\"2026-12-20T22:00:00Z\"}"), sent[0]);
		// The environments follow in the order platform, dynamic. Nothing is sent for management,
		// whose ROM was not set.
		EXPECT_EQ(consumption("platform", json(
			"{\"@type\":\"state\",\"@content\":[{\"@type\":\"child\",\"name\":\"nic\","
			"\"binary\":\"nic_drv\",\"version\":\"2\",\"ram\":\"8\",\"@content\":[]},"
			"{\"@type\":\"report\",\"@content\":[]}]}")), sent[1]);
		EXPECT_EQ(consumption("dynamic", dynamic_rom("shell")), sent[2]);
		expect_connect(sent[3], 2);
		EXPECT_EQ(Lines { "connected to IoT Hub" }, agent.new_log());
	});
}


TEST(Reporting, reconnection_sends_only_connect_with_its_retries)
{
	isolated([] (Agent &agent) {

		// This gives the agent an environment state that it could send again, so its absence after
		// the reconnection means something.
		agent.env.rom("management_state", "<state/>");
		agent.reach_loop();
		size_t const before = agent.calls().size();

		agent.disconnected(HUB);
		agent.connected(HUB, 3);
		agent.advance(5 * SECOND);

		Lines const sent = telemetry(agent, before);
		ASSERT_EQ(1u, sent.size());
		expect_connect(sent[0], 3);
	});
}


TEST(Reporting, every_change_of_an_environment_state_sends_its_resource_consumption)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		size_t const before = agent.calls().size();

		agent.env.rom("dynamic_state", dynamic_state("a"));
		agent.env.run_until_idle();
		agent.env.rom("dynamic_state", dynamic_state("a"));
		agent.env.run_until_idle();
		// Three ROMs change before the agent handles any of them, and just the management state
		// leads to telemetry: version and download_state describe no execution environment.
		agent.env.rom("management_state", "<state/>");
		agent.env.rom("version", "<version/>");
		agent.env.rom("download_state", "<state/>");
		agent.env.run_until_idle();

		EXPECT_EQ((Lines { consumption("dynamic", dynamic_rom("a")),
		                   consumption("dynamic", dynamic_rom("a")),
		                   consumption("management", "{\"@type\":\"state\",\"@content\":[]}") }),
		          telemetry(agent, before));
	});
}


TEST(Reporting, lastboot_without_content_is_a_warning_and_the_session_goes_on)
{
	isolated([] (Agent &agent) {

		agent.env.remove_rom("lastboot");
		agent.reach_loop();

		EXPECT_TRUE(contains(agent.new_log(), "Warning: 'lastboot' ROM has no content, "
		                                      "no 'lastboot' telemetry sent"));
		Lines const sent = telemetry(agent);
		ASSERT_EQ(1u, sent.size());
		expect_connect(sent[0], 0);
		// The second twin request is sent after the hub connection was set up, so the sequence did
		// not stop at the missing ROM.
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_get(2)));
	});
}


TEST(Reporting, change_while_disconnected_is_dropped_from_telemetry_but_reaches_the_twin)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(SECOND);
		size_t const before = agent.calls().size();
		size_t const published = patches(agent).size();
		agent.new_log();

		agent.disconnected(HUB);
		agent.env.rom("dynamic_state", dynamic_state("offline"));
		agent.env.run_until_idle();
		EXPECT_TRUE(contains(agent.new_log(),
		                     "Warning: 'resource_consumption' telemetry dropped"));

		/* the patch waits for the connection, the telemetry is gone */
		agent.advance(3 * SECOND);
		EXPECT_EQ(published, patches(agent).size());
		agent.connected(HUB, 1);
		agent.advance(SECOND);

		Lines const sent = telemetry(agent, before);
		ASSERT_EQ(1u, sent.size());
		expect_connect(sent[0], 1);
		ASSERT_EQ(published + 1, patches(agent).size());
		EXPECT_NE(string::npos, patches(agent).back().find("\"offline\""));
	});
}


TEST(Reporting, client_built_after_a_certificate_change_carries_the_telemetry)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.change_certificate("certificate 2");
		agent.tick();
		// Client 2 is the new DPS client. Once it is connected, one tick leaves the waiting state
		// and the next builds client 3 for the hub.
		agent.connected(2);
		agent.ticks(2);
		ASSERT_EQ(4u, Recording::clients().size());
		agent.connected(3, 4);

		agent.env.rom("dynamic_state", dynamic_state("new"));
		agent.env.run_until_idle();

		/* no second lastboot: the session is set up once */
		Lines const sent = telemetry(agent, 0, 3);
		ASSERT_EQ(2u, sent.size());
		expect_connect(sent[0], 4);
		EXPECT_EQ(consumption("dynamic", dynamic_rom("new")), sent[1]);
	});
}
