/*
 * \brief  Component tests of cloudlink: the reported properties within IoT
 *         Hub's limits, and a refused patch that costs only its own keys
 */

/* local includes */
#include <json/tokenizer.h>
#include <agent/reporting/reported_limits.h>
#include <tests/agent/agent.h>

using namespace Agent_test;


namespace {

	string const REPORTED = "$iothub/twin/PATCH/properties/reported/";

	/* the payloads of the reported-properties patches from call 'from' on */
	Lines patches(Agent const &agent, size_t from = 0)
	{
		Lines payloads;
		for (size_t i = from; i < agent.calls().size(); i++) {
			Call const &call = agent.calls()[i];
			if (call.kind == Call::PUBLISH && call.topic.starts_with(REPORTED))
				payloads.push_back(call.text);
		}
		return payloads;
	}

	JSON::Object parsed(string const &text) {
		return JSON::Tokenizer().parse(text.c_str(), text.size() + 1); }

	bool is(JSON::Object const &value, char const *type) {
		return string(value.type_name()) == type; }

	/*
	 * What IoT Hub refuses in a reported document, as its documentation
	 * says it, arrays counted as levels as the agent promises: empty when
	 * the document keeps every limit
	 */
	string breach(JSON::Object const &value, unsigned level = 0)
	{
		if (is(value, "string") && value.string_length() > 4096)
			return "a string of " + std::to_string(value.string_length()) + " bytes";
		if ((is(value, "object") || is(value, "array")) && level > 10)
			return "a container at level " + std::to_string(level);

		string found;
		if (is(value, "array"))
			for (size_t i = 0; i < value.length() && found.empty(); i++)
				found = breach(value.at(i), level + 1);
		if (is(value, "object"))
			value.for_each_member([&] (char const *key, JSON::Object const &member) {
				if (!found.empty())
					return;
				string const k = key;
				bool forbidden = k.size() > 1024;
				for (size_t i = 0; i < k.size(); i++) {
					unsigned char const c = k[i], next = i + 1 < k.size() ? k[i + 1] : 0;
					forbidden |= c < 0x20 || c == '.' || c == '$' || c == ' '
					          || (c == 0xc2 && next >= 0x80 && next <= 0x9f);
				}
				if (forbidden)
					found = "the key '" + k + "'";
				if (found.empty())
					found = breach(member, level + 1);
			});
		return found;
	}

	/*
	 * The reported section as IoT Hub's documentation counts it, apart from
	 * the agent's own count: a key's UTF-8 length and its value's, a string
	 * its length, a number 8, a boolean 4, a container the sum of its members
	 */
	size_t hub_size(JSON::Object const &value)
	{
		if (is(value, "string"))  return value.string_length();
		if (is(value, "boolean")) return 4;
		if (is(value, "int") || is(value, "double")) return 8;

		size_t sum = 0;
		if (is(value, "array"))
			for (size_t i = 0; i < value.length(); i++)
				sum += hub_size(value.at(i));
		if (is(value, "object"))
			value.for_each_member([&] (char const *key, JSON::Object const &member) {
				sum += string(key).size() + hub_size(member); });
		return sum;
	}

	/* the patch 'n' since call 'from', the last one, is 'expected' (a JSON text) */
	void expect_patch(Agent const &agent, size_t from, size_t n, string const &expected)
	{
		Lines const sent = patches(agent, from);
		ASSERT_EQ(n + 1, sent.size());
		EXPECT_EQ(string(parsed(expected).text()), string(parsed(sent[n]).text()));
	}

	string repeated(string const &text, unsigned times)
	{
		string out;
		while (times--) out += text;
		return out;
	}

	string nested(unsigned levels) {
		return repeated("<n>", levels) + repeated("</n>", levels); }

	/* the reported document as the hub merges the patches */
	JSON::Object merged(Agent const &agent)
	{
		JSON::Object twin;
		for (string const &patch : patches(agent))
			parsed(patch).for_each_member([&] (char const *key, JSON::Object const &value) {
				twin.set(key, value); });
		return twin;
	}

	struct Bad_rom
	{
		char const *what;
		char const *rom;
		string      content;
		char const *written;   /* what the patch holds of it */
	};

	string const CERTIFICATES = "<certificates>"
		+ repeated("<certificate pem=\"" + string(1000, 'c') + "\"/>", 40) + "</certificates>";
}


struct Bad_roms : ::testing::TestWithParam<Bad_rom> { };


/*
 * Each ROM goes out in a form within IoT Hub's limits, what gave way is
 * logged once for the content, and a change of another ROM goes out in the
 * next patch all the same
 */
TEST_P(Bad_roms, keep_the_limits_and_hold_back_no_other_rom)
{
	Bad_rom const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.env.rom("version", "<version value=\"1.0\"/>");
		agent.reach_loop();
		agent.advance(SECOND);
		size_t const before = agent.calls().size();
		agent.new_log();

		agent.env.rom(c.rom, c.content);
		agent.advance(SECOND);
		Lines const sent = patches(agent, before);
		ASSERT_EQ(1u, sent.size());
		JSON::Object const patch = parsed(sent[0]);
		ASSERT_TRUE(patch.has(c.rom)) << sent[0];
		EXPECT_EQ("", breach(patch));
		EXPECT_LE(hub_size(merged(agent)), 32u * 1024);
		EXPECT_NE(string::npos, sent[0].find(c.written)) << sent[0].substr(0, 2000);

		Lines const log = agent.new_log();
		ASSERT_EQ(1u, log.size());
		EXPECT_TRUE(log[0].starts_with(string("Warning: reported '") + c.rom
		                               + "' kept within IoT Hub's limits: ")) << log[0];

		/* the same content again: nothing to tell, nothing to send */
		agent.env.rom(c.rom, c.content);
		agent.advance(SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_EQ(1u, patches(agent, before).size());

		/* another ROM's change goes out alone in the next patch */
		agent.env.rom("version", "<version value=\"2.0\"/>");
		agent.advance(SECOND);
		expect_patch(agent, before, 1, "{\"version\":[{\"@type\":\"version\",\"value\":\"2.0\","
		                               "\"@content\":[]}]}");
	});
}

INSTANTIATE_TEST_SUITE_P(Reported_limits, Bad_roms, ::testing::Values(
	Bad_rom { "forbidden_key_character", "nic_router_config",
	          "<config ver.major=\"1\"/>",
	          "\"ver%2Emajor\": \"1\"" },
	Bad_rom { "twelve_levels", "nic_router_config", "<config>" + nested(11) + "</config>",
	          "\"@content\": \"@elided: deeper than 10 levels\"" },
	Bad_rom { "forty_kilobytes", "dynamic_certificates", CERTIFICATES,
	          "\"dynamic_certificates\": [ \"@elided: " },
	Bad_rom { "string_of_five_kilobytes", "management_deploy_config",
	          "<config note=\"" + string(5 * 1024, 'n') + "\"/>",
	          "\"note\": \"@elided: a string of 5120 bytes\"" }),
	case_name);


TEST(Reported_limits, the_largest_rom_gives_way_when_together_they_pass_32_kilobytes)
{
	isolated([] (Agent &agent) {

		/* three of 12 KB each, every one within the limits on its own */
		string const twelve = "<state>" + repeated("<child name=\"" + string(1000, 'x')
		                      + "\" binary=\"b\" version=\"1\"/>", 12) + "</state>";
		for (char const *rom : { "platform_state", "management_state", "dynamic_state" })
			agent.env.rom(rom, twelve);
		agent.reach_loop();
		agent.advance(SECOND);

		/* told once, though other ROMs change */
		agent.env.rom("version", "<version value=\"2.0\"/>");
		agent.advance(SECOND);
		unsigned told = 0;
		for (string const &line : agent.new_log())
			told += line.find("kept within IoT Hub's limits") != string::npos;
		EXPECT_EQ(1u, told);

		JSON::Object const twin = merged(agent);
		EXPECT_LE(hub_size(twin), 32u * 1024);
		unsigned elided = 0;
		for (char const *rom : { "platform_state", "management_state", "dynamic_state" })
			elided += string(twin.member(rom).text()).find("@elided") != string::npos;
		EXPECT_EQ(1u, elided) << "one gives way, the other two fit";
	});
}


/* a reported patch the hub refuses */
static void refuse(Agent &agent, unsigned patch, unsigned status)
{
	agent.receive(HUB, "$iothub/twin/res/" + std::to_string(status) + "/?$rid=twin_patch_"
	                   + std::to_string(patch),
	              "{\"errorCode\":" + std::to_string(status) + "004,\"message\":\"no\"}");
}


static void take(Agent &agent, unsigned patch)
{
	agent.receive(HUB, "$iothub/twin/res/204/?$rid=twin_patch_" + std::to_string(patch)
	                   + "&$version=" + std::to_string(patch + 1), "");
}


TEST(Reported_publication, a_refused_key_costs_only_itself)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(SECOND);
		take(agent, 1);
		agent.new_log();
		size_t const before = agent.calls().size();

		/* two changes in one patch, which the hub refuses */
		agent.env.rom("version", "<version value=\"bad\"/>");
		agent.env.rom("platform_state", "<state/>");
		agent.advance(SECOND);
		ASSERT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(2)));
		refuse(agent, 2, 400);
		EXPECT_EQ((Lines { "Error: reported patch 'twin_patch_2' refused with status 400: "
		                   "'version', 'platform_state'" }), agent.new_log());

		/* each goes out alone: the hub takes one and refuses the other */
		agent.advance(SECOND);
		Lines const alone = patches(agent, before);
		ASSERT_EQ(3u, alone.size());
		EXPECT_TRUE(parsed(alone[1]).has("version") && !parsed(alone[1]).has("platform_state"));
		EXPECT_TRUE(parsed(alone[2]).has("platform_state") && !parsed(alone[2]).has("version"));
		refuse(agent, 3, 400);
		take(agent, 4);
		EXPECT_EQ((Lines { "Error: reported patch 'twin_patch_3' refused with status 400: "
		                   "'version'" }), agent.new_log());

		/* the refused value is not sent again, the other ROMs go on */
		agent.advance(3 * SECOND);
		EXPECT_EQ(3u, patches(agent, before).size());
		agent.env.rom("dynamic_state", "<state/>");
		agent.advance(SECOND);
		expect_patch(agent, before, 3, "{\"dynamic_state\":[{\"@type\":\"state\","
		                               "\"@content\":[]}]}");

		/* a new value of the refused ROM goes out again */
		agent.env.rom("version", "<version value=\"good\"/>");
		agent.advance(SECOND);
		Lines const again = patches(agent, before);
		ASSERT_EQ(5u, again.size());
		EXPECT_NE(string::npos, again[4].find("good"));
	});
}


TEST(Reported_publication, a_throttled_patch_goes_out_again_as_it_was)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.advance(SECOND);
		size_t const before = agent.calls().size();

		agent.env.rom("version", "<version value=\"1\"/>");
		agent.env.rom("platform_state", "<state/>");
		agent.advance(SECOND);
		refuse(agent, 2, 429);
		agent.new_log();
		agent.advance(SECOND);

		Lines const sent = patches(agent, before);
		ASSERT_EQ(2u, sent.size());
		EXPECT_EQ(sent[0], sent[1]);
		EXPECT_EQ(1u, agent.count(Call::PUBLISH, twin_patch(3)));
	});
}


TEST(Reported_publication, an_answer_to_another_request_is_no_patch_of_its_own)
{
	isolated([] (Agent &agent) {

		agent.reach_loop();
		agent.new_log();
		agent.receive(HUB, "$iothub/twin/res/400/?$rid=twin_patch_99", "{}");
		EXPECT_EQ(Lines { "Error: Azure: invalid IoT status code: 400" }, agent.new_log());
	});
}


namespace {

	struct Key_case { char const *what; string key, written; };

	/* "%XX" back to its byte */
	string decoded(string const &written)
	{
		string out;
		for (size_t i = 0; i < written.size(); i++)
			if (written[i] == '%' && i + 2 < written.size()) {
				out += char(std::stoi(written.substr(i + 1, 2), nullptr, 16));
				i += 2;
			} else
				out += written[i];
		return out;
	}
}


struct Reported_keys : ::testing::TestWithParam<Key_case> { };


TEST_P(Reported_keys, are_written_reversibly_within_the_limits)
{
	Key_case const c = GetParam();

	JSON::Object node;
	node.set(c.key.c_str(), JSON::Object::new_string("v"));
	JSON::Object rom = JSON::Object::new_array();
	rom.append(node);
	JSON::Object reported;
	reported.set("version", rom);

	JSON::Object cuts;
	JSON::Object const document = Azure_iot_agent::Reported_limits::document(reported, cuts);
	JSON::Object const written  = document.member("version").at(0);

	if (c.written.empty()) {
		EXPECT_EQ("{ }", string(written.text()));
		EXPECT_TRUE(cuts.has("version"));
		return;
	}
	EXPECT_TRUE(written.has(c.written.c_str())) << written.text();
	EXPECT_EQ(c.key, decoded(c.written));
	EXPECT_EQ("", breach(written));
	EXPECT_EQ(c.key != c.written, cuts.has("version"));
}

INSTANTIATE_TEST_SUITE_P(Reported_limits, Reported_keys, ::testing::Values(
	Key_case { "dot",           "a.b",          "a%2Eb" },
	Key_case { "percent",       "50%",          "50%25" },
	Key_case { "dollar_space",  "$x y",         "%24x%20y" },
	Key_case { "c0_and_del",    "a\x01\x7f",    "a%01%7F" },
	Key_case { "c1",            "a\xc2\x85" "b", "a%C2%85b" },
	Key_case { "other_utf8",    "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9" },
	Key_case { "at_sign",       "@type",        "@type" },
	Key_case { "1024_bytes",    string(1024, 'k'), string(1024, 'k') },
	Key_case { "too_long",      string(1025, 'k'), "" },
	Key_case { "too_long_escaped", string(342, '.'), "" }),
	case_name);
