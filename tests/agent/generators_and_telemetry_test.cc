/*
 * \brief  Tests of the device state reporting: reported-property generators
 *         and telemetry on the test environment
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/reporting/connect_telemetry.h>
#include <agent/reporting/lastboot_telemetry.h>
#include <agent/reporting/reported_generators.h>
#include <agent/reporting/resource_consumption_telemetry.h>
#include <json/tokenizer.h>
#include <mqtt/recording.h>

/* test includes */
#include <gtest/gtest.h>

/* standard includes */
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
/* of the AddressSanitizer's runtime, whose allocator stands in for malloc's */
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace Recording = MQTT::Recording;

using namespace Azure_iot_agent;
using Lines = std::vector<std::string>;
using std::string;


/* a JSON text in the form json-c writes it, so that member order counts */
static string json(string const &text)
{
	// The size passed includes the terminating zero. Expected and actual text both come out of the
	// same writer, so the spacing in a test's literals does not matter.
	return JSON::Tokenizer().parse(text.c_str(), text.size() + 1).text();
}


/* JSON form of a node without attributes, text or sub nodes */
static string empty_form(string const &type) {
	return "{\"@type\":\"" + type + "\",\"@content\":[]}"; }


/* 'levels' nodes, each the only sub node of the one before */
static string nested(unsigned levels)
{
	// Opens all nodes first and closes them afterwards: nested(2) gives "<n><n></n></n>". The
	// result is well-formed, so a refusal of nested(100'000), 700,000 bytes long, is due to its
	// depth and not to its syntax.
	string xml;
	for (unsigned i = 0; i < levels; i++) xml += "<n>";
	for (unsigned i = 0; i < levels; i++) xml += "</n>";
	return xml;
}


/* a state of several megabytes: 'count' children of about 100 bytes each */
static string big_state(unsigned count)
{
	// Children are numbered from 0, so the last one is "app-" followed by count - 1. Tests rely on
	// this to find the end of the list.
	string xml = "<state>";
	for (unsigned i = 0; i < count; i++)
		xml += "<child name=\"app-" + std::to_string(i) + "\" binary=\"app\""
		       " version=\"2024-05-28\" ram=\"1048576\" caps=\"300\"/>";
	return xml + "</state>";
}


/* bytes the process holds in allocations */
static size_t allocated_bytes()
{
#if defined(__SANITIZE_ADDRESS__)
	return __sanitizer_get_current_allocated_bytes();
#else
	// mallinfo2() has size_t fields, whereas the int fields of mallinfo() wrap around once the
	// heap outgrows them.
	return mallinfo2().uordblks;
#endif
}


/*
 * The eight generators on a twin of their own
 */
struct Reporting
{
	Host_test::Env     env  { };
	Azure::Device_twin twin { };

	// Stays empty until build(), so that a test can provide ROMs beforehand and see what
	// construction alone reports. Declared after env and twin, which it is constructed from, so
	// that it is destroyed before them.
	Genode::Constructible<Reported_generators> generators { };

	void build() { generators.construct(env, twin); }

	// Returns after the environment has become idle, so the generators have already reacted and
	// the caller can check the twin and the log at once.
	void change(string const &rom, string const &content)
	{
		env.rom(rom, content);
		env.run_until_idle();
	}

	string reported(char const *key) const { return twin.reported.member(key).text(); }

	bool has(char const *key) const { return twin.reported.has(key); }

	Lines new_log()
	{
		// The lines are copied before the log is cleared. Each call thus yields what was logged
		// since the previous one, and an empty result means that nothing was logged in between.
		Lines const lines = env.log();
		env.clear_log();
		return lines;
	}
};


/*********************************
 ** Reported-property generators **
 *********************************/

struct Reported_case
{
	// Becomes the last part of the test's name, for which googletest accepts letters, digits and
	// underscores and which must be unique within the suite.
	char const *what;
	// Serves both as the name of the ROM and as the key in the reported document, which are the
	// same for all generators tested here.
	char const *rom;
	string      content;
	string      value;    /* the one element of the key's array, empty if refused */
};

class Reported_value : public ::testing::TestWithParam<Reported_case> { };

TEST_P(Reported_value, mirrors_the_rom_as_one_element_array)
{
	Reported_case const c = GetParam();
	Reporting r;
	r.build();
	// Set by hand, as if the document had been published already. An accepted report has to clear
	// the flag, a refused one has to leave it set, so both outcomes are visible.
	r.twin.reported_published = true;

	r.change(c.rom, c.content);

	if (c.value.empty()) {
		EXPECT_FALSE(r.has(c.rom));
		EXPECT_TRUE(r.twin.reported_published);
		// Looks at the last line alone because the reason of the refusal may be logged before it,
		// such as the missing key of a child without 'version'.
		EXPECT_EQ("Error: Failed to report malformed '" + string(c.rom) + "' ROM",
		          r.new_log().back());
		return;
	}
	EXPECT_EQ(json("[" + c.value + "]"), r.reported(c.rom));
	EXPECT_FALSE(r.twin.reported_published);
	EXPECT_EQ(Lines { }, r.new_log());
}

// Two forms are covered. The plain form keeps all attributes and sub nodes. The form of the
// platform, management and dynamic state keeps just the 'child' nodes, reduced to binary, name and
// version in this order: the child "nic" loses ram, caps and its <ram> sub node, and the state
// loses its own version. Text that is not well-formed is still reported, as a node of type
// "empty", whereas a child lacking an attribute or too deep a nesting is refused.
INSTANTIATE_TEST_SUITE_P(Reporting, Reported_value, ::testing::Values(
	Reported_case { "rom_form", "version", "<version value=\"1.0.0\"/>",
	                "{\"@type\":\"version\",\"value\":\"1.0.0\",\"@content\":[]}" },
	Reported_case { "rom_form_keeps_everything", "nic_router_config",
	                "<config verbose=\"no\"><domain name=\"uplink\"><nat domain=\"d\"/>"
	                "</domain><policy/></config>",
	                "{\"@type\":\"config\",\"verbose\":\"no\",\"@content\":["
	                "{\"@type\":\"domain\",\"name\":\"uplink\",\"@content\":["
	                "{\"@type\":\"nat\",\"domain\":\"d\",\"@content\":[]}]},"
	                + empty_form("policy") + "]}" },
	Reported_case { "rom_not_well_formed", "download_state", "<state><archive></state>",
	                empty_form("empty") },
	Reported_case { "every_rom_is_a_key", "management_deploy_config", "<config/>",
	                empty_form("config") },
	Reported_case { "certificates", "dynamic_certificates", "<certificates/>",
	                empty_form("certificates") },
	Reported_case { "exec_env_keeps_children", "platform_state",
	                "<state version=\"3\"><child name=\"nic\" binary=\"nic_drv\" ram=\"8\""
	                " version=\"1.2\" caps=\"100\"><ram quota=\"1\"/></child>"
	                "<report/><child version=\"2\" name=\"fs\" binary=\"vfs\"/></state>",
	                "{\"@type\":\"state\",\"@content\":["
	                "{\"@type\":\"child\",\"binary\":\"nic_drv\",\"name\":\"nic\","
	                "\"version\":\"1.2\"},"
	                "{\"@type\":\"child\",\"binary\":\"vfs\",\"name\":\"fs\",\"version\":\"2\"}"
	                "]}" },
	Reported_case { "exec_env_without_children", "management_state",
	                "<state><report/><default/></state>", empty_form("state") },
	Reported_case { "exec_env_child_type_is_exact", "dynamic_state",
	                "<state><Child name=\"a\" binary=\"b\" version=\"1\"/>"
	                "<children name=\"a\" binary=\"b\" version=\"1\"/>"
	                "<childx/></state>", empty_form("state") },
	Reported_case { "exec_env_not_well_formed", "dynamic_state", "<state>",
	                empty_form("empty") },
	Reported_case { "exec_env_child_without_version", "platform_state",
	                "<state><child name=\"a\" binary=\"b\" version=\"1\"/>"
	                "<child name=\"c\" binary=\"d\"/></state>", "" },
	Reported_case { "exec_env_child_without_binary", "management_state",
	                "<state><child name=\"a\" version=\"1\"/></state>", "" },
	Reported_case { "rom_nested_too_deep", "version", nested(100'000), "" },
	Reported_case { "exec_env_nested_too_deep", "dynamic_state", nested(100'000), "" }),
	[] (auto const &info) { return string(info.param.what); });


TEST(Reporting, roms_with_content_are_reported_while_the_generators_are_built)
{
	Reporting r;
	r.env.rom("version", "<version value=\"1\"/>");
	r.env.rom("platform_state", "<state><child name=\"a\" binary=\"b\" version=\"1\""
	                            " ram=\"4\"/></state>");
	r.twin.reported_published = true;

	// There is no run_until_idle() between this call and the checks, so the values must have been
	// reported by the constructors themselves, not by a later signal.
	r.build();

	/* the exec-env form from the first report on, keys in the order built */
	EXPECT_EQ(json("{\"version\":[{\"@type\":\"version\",\"value\":\"1\",\"@content\":[]}],"
	               "\"platform_state\":[{\"@type\":\"state\",\"@content\":[{\"@type\":"
	               "\"child\",\"binary\":\"b\",\"name\":\"a\",\"version\":\"1\"}]}]}"),
	          r.twin.reported.text());
	EXPECT_FALSE(r.twin.reported_published);
}


TEST(Reporting, rom_without_content_adds_no_key_until_it_has_content)
{
	Reporting r;
	r.build();
	// json-c writes an object without members with a space between the braces.
	EXPECT_EQ("{ }", string(r.twin.reported.text()));

	r.change("download_state", "<state/>");
	EXPECT_EQ(json("[" + empty_form("state") + "]"), r.reported("download_state"));
}


TEST(Reporting, identical_content_is_reported_again)
{
	Reporting r;
	r.env.rom("version", "<version value=\"1\"/>");
	r.build();
	string const before = r.reported("version");

	r.twin.reported_published = true;
	// The content is not compared with the previous one: any accepted update clears the flag and
	// so makes the document due for publication again, even if its text stays the same.
	r.change("version", "<version value=\"1\"/>");

	EXPECT_FALSE(r.twin.reported_published);
	EXPECT_EQ(before, r.reported("version"));
}


TEST(Reporting, newer_report_replaces_the_one_entry_of_its_key)
{
	Reporting r;
	r.build();
	r.change("version", "<version value=\"1\"/>");
	r.change("version", "<version value=\"2\"/>");

	// Compares the whole document instead of one key, so that a second array element or a leftover
	// key would show up as well.
	EXPECT_EQ(json("{\"version\":[{\"@type\":\"version\",\"value\":\"2\",\"@content\":[]}]}"),
	          r.twin.reported.text());
}


TEST(Reporting, refused_state_keeps_the_previous_value_and_the_generator_watching)
{
	Reporting r;
	r.build();
	r.change("platform_state", "<state><child name=\"a\" binary=\"b\" version=\"1\"/></state>");
	string const before = r.reported("platform_state");
	r.twin.reported_published = true;
	// Drops what was logged so far, so that the comparison below covers the refused update alone.
	r.new_log();

	r.change("platform_state", "<state><child name=\"a\" binary=\"b\"/></state>");
	EXPECT_EQ(before, r.reported("platform_state"));
	EXPECT_TRUE(r.twin.reported_published);
	// Two lines belong to one refusal: the failed lookup of the attribute names the reason, then
	// the generator names the ROM.
	EXPECT_EQ((Lines { "Error: JSON: no such key: 'version'",
	                   "Error: Failed to report malformed 'platform_state' ROM" }),
	          r.new_log());

	r.change("platform_state", "<state/>");
	EXPECT_EQ(json("[" + empty_form("state") + "]"), r.reported("platform_state"));
}


TEST(Reporting, rom_that_appears_and_vanishes_keeps_its_last_value)
{
	Reporting r;
	r.build();
	for (unsigned i = 0; i < 100; i++) {
		r.change("dynamic_state", "<state><child name=\"" + std::to_string(i) + "\""
		                          " binary=\"b\" version=\"1\"/></state>");
		// Set after the round's accepted change, so it stays true only if neither the removal of
		// the ROM nor the ROM without content touches the twin. The next round's change clears it
		// again, hence the check after the loop speaks for the last round.
		r.twin.reported_published = true;
		r.env.remove_rom("dynamic_state");
		r.env.run_until_idle();
		r.change("dynamic_certificates", "");
	}
	EXPECT_TRUE(r.twin.reported_published);
	EXPECT_EQ(json("[{\"@type\":\"state\",\"@content\":[{\"@type\":\"child\",\"binary\":"
	               "\"b\",\"name\":\"99\",\"version\":\"1\"}]}]"), r.reported("dynamic_state"));
	EXPECT_FALSE(r.has("dynamic_certificates"));
	EXPECT_EQ(Lines { }, r.new_log());
}


TEST(Reporting, state_of_megabytes_is_reported_whole)
{
	Reporting r;
	r.build();
	string const state = big_state(50'000);
	// Guards the size the test is about: 50,000 children plus the enclosing node come to about 4.2
	// million bytes.
	ASSERT_LT(4'000'000u, state.size());

	r.change("dynamic_state", state);

	JSON::Object const value = r.twin.reported.member("dynamic_state").at(0);
	// An assertion rather than an expectation, because the next line accesses index 49'999 and
	// needs the array to be complete.
	ASSERT_EQ(50'000u, value.array("@content").length());
	EXPECT_EQ("app-49999", (value.array("@content").at(49'999).string<16>("name")));
	EXPECT_EQ(Lines { }, r.new_log());
}


TEST(Reporting, memory_stays_flat_over_ten_thousand_changes)
{
	Reporting r;
	r.build();

	// One round changes three ROMs. The version alternates between "0" and "1", so successive
	// rounds differ, while download_state has no content in every third round and text that is not
	// well-formed in the other two. The pattern repeats after six rounds.
	auto change = [&] (unsigned i) {
		string const version = std::to_string(i % 2);
		r.change("version",       "<version value=\"" + version + "\"/>");
		r.change("dynamic_state", "<state><child name=\"a\" binary=\"b\" version=\""
		                          + version + "\"/><ram/></state>");
		r.change("download_state", i % 3 ? "<state>" : "");
	};

	/* the first changes settle what is allocated once */
	for (unsigned i = 0; i < 100; i++) change(i);
	size_t const before = allocated_bytes();

	for (unsigned i = 0; i < 10'000; i++) change(i);

	// The margin of 16,384 bytes absorbs small fluctuations but not a steady leak: two bytes lost
	// per round would already add up to 20,000.
	EXPECT_LT(allocated_bytes(), before + 16 * 1024);
}


/***************
 ** Telemetry **
 ***************/

static char const * const TOPIC = "devices/device-1/messages/events/";

/*
 * A connected hub client in its slot, with the test environment
 */
struct Telemetry
{
	Host_test::Env env { };

	Device_telemetry::Client client { };

	Telemetry()
	{
		// The recording is shared by all tests of the process. It must be reset before the client
		// is created, as client indices and recorded calls are counted from there.
		Recording::reset();
		connect();
	}

	/* a new, connected client in the slot */
	void connect()
	{
		client.construct(env, "device-1", "ca", "cert", "key");
		client->connect("hub.example.net", "user", [] (unsigned long) { });
		// The newest client has the highest index, so this addresses the one just constructed,
		// also when connect() is called again. Code 0 reports a successful connection.
		Recording::fire_connect(unsigned(Recording::clients().size() - 1), 0);
		client->run();
	}

	void change(string const &rom, string const &content)
	{
		env.rom(rom, content);
		env.run_until_idle();
	}

	/* payloads published since the last call */
	size_t _seen = 0;

	Lines sent()
	{
		Lines payloads;
		// The position is kept across calls and connect() does not reset the recording, so no
		// payload is returned twice, even after the client was replaced.
		for (; _seen < Recording::calls().size(); _seen++) {
			Recording::Call const &call = Recording::calls()[_seen];
			// Other kinds of recorded calls are skipped, but still count as seen.
			if (call.kind == Recording::Call::PUBLISH) {
				EXPECT_EQ(TOPIC, call.topic);
				payloads.push_back(call.text);
			}
		}
		return payloads;
	}

	Lines new_log()
	{
		Lines const lines = env.log();
		env.clear_log();
		return lines;
	}
};


// The value is inserted as JSON, not as a string. A caller with plain text has to put it in quotes
// first.
static string message(char const *type, string const &value) {
	return json("{\"type\":\"" + string(type) + "\",\"value\":" + value + "}"); }


// Adds the quotes but escapes nothing, so it suits text without quotes, backslashes or control
// characters.
static string quoted(string const &text) { return "\"" + text + "\""; }


// The ROM is a std::string and not a char pointer, as one case contains a zero byte.
struct Lastboot_case { char const *what; string rom; string value; };

class Lastboot : public ::testing::TestWithParam<Lastboot_case> { };

TEST_P(Lastboot, sends_at_most_32_characters_without_one_line_feed)
{
	Lastboot_case const c = GetParam();
	Telemetry t;
	t.env.rom("lastboot", c.rom);
	Device_lastboot_telemetry lastboot { t.env, t.client, TOPIC };
	// Construction alone sends nothing, although the ROM already has content. Sending is left to
	// send().
	EXPECT_EQ(Lines { }, t.sent());

	lastboot.send();

	EXPECT_EQ(Lines { message("lastboot", c.value) }, t.sent());
}

// At most 32 characters are sent, and a single line feed at the end is dropped. With 31 characters
// and a feed, 31 remain; with 32 and a feed, the 32 characters are sent whole. "boot\n\n" keeps
// its first feed. The length 9 is given explicitly for "boot\0junk", since the string would
// otherwise be built up to the zero byte and the case would not cover it.
INSTANTIATE_TEST_SUITE_P(Telemetry, Lastboot, ::testing::Values(
	Lastboot_case { "date_and_line_feed", "2026-12-20T22:00:00Z\n", "\"2026-12-20T22:00:00Z\"" },
	Lastboot_case { "no_line_feed",       "2026-12-20T22:00:00Z",   "\"2026-12-20T22:00:00Z\"" },
	Lastboot_case { "cut_to_32",          string(40, 'x'),          quoted(string(32, 'x')) },
	Lastboot_case { "feed_beyond_32",     string(32, 'x') + "\n",   quoted(string(32, 'x')) },
	Lastboot_case { "feed_at_32",         string(31, 'x') + "\n",   quoted(string(31, 'x')) },
	Lastboot_case { "one_feed_removed",   "boot\n\n",               "\"boot\\n\"" },
	Lastboot_case { "carriage_return",    "boot\r\n",               "\"boot\\r\"" },
	Lastboot_case { "only_a_feed",        "\n",                     "\"\"" },
	Lastboot_case { "up_to_nul",          string("boot\0junk", 9),  "\"boot\"" },
	Lastboot_case { "quotes_escaped",     "say \"hi\"\n",           "\"say \\\"hi\\\"\"" }),
	[] (auto const &info) { return string(info.param.what); });


TEST(Telemetry, lastboot_without_content_sends_nothing_and_warns)
{
	Telemetry t;
	Device_lastboot_telemetry lastboot { t.env, t.client, TOPIC };
	lastboot.send();

	EXPECT_EQ(Lines { }, t.sent());
	EXPECT_EQ(Lines { "Warning: 'lastboot' ROM has no content, no 'lastboot' telemetry sent" },
	          t.new_log());

	/* the text is read when sent, not when built */
	t.env.rom("lastboot", "later\n");
	lastboot.send();
	EXPECT_EQ(Lines { message("lastboot", "\"later\"") }, t.sent());
}


// The ROM's JSON form is nested in the value directly, without the one-element array that the
// reported properties use.
static string consumption(char const *exec_env, string const &rom) {
	return message("resource_consumption",
	               "{\"exec_env\":\"" + string(exec_env) + "\",\"rom\":" + rom + "}"); }


TEST(Telemetry, resource_consumption_at_build_and_on_every_change)
{
	Telemetry t;
	t.env.rom("platform_state", "<state/>");
	Device_resource_consumption_telemetry platform {
		t.env, "platform", "platform_state", t.client, TOPIC };
	Device_resource_consumption_telemetry dynamic {
		t.env, "dynamic", "dynamic_state", t.client, TOPIC };

	/* the ROM without content sends nothing yet */
	EXPECT_EQ(Lines { consumption("platform", empty_form("state")) }, t.sent());

	// Four changes, three messages: the identical state is sent twice, the text that is not
	// well-formed is sent as an "empty" node, and the ROM without content sends nothing.
	t.change("dynamic_state", "<state><child name=\"a\"/></state>");
	t.change("dynamic_state", "<state><child name=\"a\"/></state>");
	t.change("dynamic_state", "<state");
	t.change("dynamic_state", "");

	// The child has neither binary nor version, which the reported dynamic state would refuse.
	// Telemetry carries the plain form with all nodes, so it is sent as it is.
	string const state = "{\"@type\":\"state\",\"@content\":"
	                     "[{\"@type\":\"child\",\"name\":\"a\",\"@content\":[]}]}";
	EXPECT_EQ((Lines { consumption("dynamic", state), consumption("dynamic", state),
	                   consumption("dynamic", empty_form("empty")) }), t.sent());
	EXPECT_EQ(Lines { }, t.new_log());
}


TEST(Telemetry, resource_consumption_nested_too_deep_is_an_error_and_the_next_is_sent)
{
	Telemetry t;
	Device_resource_consumption_telemetry management {
		t.env, "management", "management_state", t.client, TOPIC };

	t.change("management_state", nested(100'000));
	EXPECT_EQ(0u, t.sent().size());
	EXPECT_EQ("Error: Failed to parse malformed resource consumption ROM", t.new_log().back());

	t.change("management_state", "<state/>");
	EXPECT_EQ(Lines { consumption("management", empty_form("state")) }, t.sent());
}


TEST(Telemetry, failed_publication_is_dropped_with_one_warning_and_not_retried)
{
	Telemetry t;
	Device_resource_consumption_telemetry dynamic {
		t.env, "dynamic", "dynamic_state", t.client, TOPIC };
	Device_connect_telemetry connect { t.client, TOPIC };

	// Affects one publication, so it is armed again before the second one.
	Recording::fail_next_publish();
	t.change("dynamic_state", "<state/>");
	Recording::fail_next_publish();
	connect.send(0);

	/* the stand-in fails as libmosquitto does when it runs out of memory */
	string const failed =
		"Error: MQTT: failed to publish to '" + string(TOPIC) + "': Out of memory.";
	// Each failure yields two lines, the first from the MQTT side with the reason and the second
	// naming the telemetry that was lost.
	EXPECT_EQ((Lines { failed,
	                   "Warning: 'resource_consumption' telemetry dropped",
	                   failed,
	                   "Warning: 'connect' telemetry dropped" }), t.new_log());

	/* nothing is kept for later */
	t.env.advance_us(10'000'000);
	// This is the first call of sent() in this test, so it also shows that the two failed
	// publications left no record.
	EXPECT_EQ(Lines { }, t.sent());

	t.change("dynamic_state", "<state/>");
	EXPECT_EQ(Lines { consumption("dynamic", empty_form("state")) }, t.sent());
}


TEST(Telemetry, goes_to_the_client_in_the_slot_and_survives_an_empty_slot)
{
	Telemetry t;
	Device_resource_consumption_telemetry dynamic {
		t.env, "dynamic", "dynamic_state", t.client, TOPIC };

	/* a rebuild that failed leaves the slot empty */
	t.client.destruct();
	// Without a client there is no attempt to publish, hence a single warning and no MQTT error
	// before it.
	t.change("dynamic_state", "<state/>");
	EXPECT_EQ(Lines { "Warning: 'resource_consumption' telemetry dropped: no IoT Hub client" },
	          t.new_log());

	// Fills the slot with a second client. The telemetry object is not rebuilt, so the message can
	// reach the new client only if the slot is looked up at the time of sending.
	t.connect();
	t.change("dynamic_state", "<state/>");
	ASSERT_EQ(2u, Recording::clients().size());
	Recording::Call const &last = Recording::calls().back();
	// Indices start at 0 for the client of the fixture's constructor, so 1 is the one that
	// replaced it.
	EXPECT_EQ(1u, last.client);
	EXPECT_EQ(consumption("dynamic", empty_form("state")), last.text);
}
