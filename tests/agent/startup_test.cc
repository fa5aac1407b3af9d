/*
 * \brief  Component tests of cloudlink: start-up and settings
 */

/* Genode includes */
#include <libc/component.h>

/* local includes */
#include <agent/core/azure.h>
#include <tests/agent/agent.h>

using namespace Agent_test;


// Checks how the agent starts from its config and identity ROMs, which isolated() takes after the
// test body. Start-up can fail in three ways. A missing setting or identity logs one error and
// arms no timer. A client that the SDK refuses lets an Azure::Exception leave construct(). A
// registration ID that fails later, when connecting, leaves the state timer running, so each tick
// tries again and the log is limited to one report a minute.
struct Refused_start { char const *what; string config, identity; char const *error; };

class Start_refused : public ::testing::TestWithParam<Refused_start> { };

TEST_P(Start_refused, logs_one_error_and_arms_nothing)
{
	Refused_start const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.start();
		EXPECT_EQ(Lines { c.error }, agent.new_log());

		/* nothing is armed: later changes and time bring no tick */
		agent.env.rom("identity", "device-2");
		agent.change_certificate("certificate 2");
		// In 10 s the state timer would tick 50 times, had it been armed.
		agent.advance(10 * SECOND);

		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_TRUE(Recording::clients().empty());
		EXPECT_EQ(Lines { }, agent.new_timer_log());
	}, c.config, c.identity);
}

INSTANTIATE_TEST_SUITE_P(Start_up, Start_refused, ::testing::Values(
	Refused_start { "no_id_scope",
	                "<config arch=\"a\" iot_hub_hostname=\"h\"/>", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "no_arch",
	                "<config iot_hub_hostname=\"h\" iot_dps_id_scope=\"s\"/>", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "no_hub_hostname",
	                "<config arch=\"a\" iot_dps_id_scope=\"s\"/>", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "config_without_content", "", "device-1",
	                "Error: missing config attribute" },
	Refused_start { "config_not_well_formed",
	                "<config arch=\"a\" iot_hub_hostname=\"h\" iot_dps_id_scope=\"s\">",
	                "device-1", "Error: missing config attribute" },
	Refused_start { "identity_without_content", CONFIG, "",
	                "Error: 'identity' not valid" },

	/* HID holds a '"' in a value; every "installation" report would break on it */
	Refused_start { "arch_that_a_report_cannot_hold",
	                "config\n  arch: arm\"v8a\n  iot_hub_hostname: h\n  iot_dps_id_scope: s\n-\n",
	                "device-1", "Warning: refusing the value of 'arch': it holds a '\"', which "
	                "a report in XML cannot hold as written" }),
	case_name);


TEST(Start_up, identity_without_content_is_reported_after_the_settings_were_read)
{
	/* a missing setting is reported first, the identity is not looked at */
	isolated([] (Agent &agent) {
		agent.start();
		EXPECT_EQ(Lines { "Error: missing config attribute" }, agent.new_log());
	}, "<config/>", "");
}


TEST(Start_up, client_rejected_by_the_sdk_ends_the_start_up)
{
	// An empty attribute counts as given, so it passes the check for missing ones and is refused
	// later, by the SDK.
	struct Case { char const *config, *error; } const cases[] = {
		{ "<config arch=\"a\" iot_hub_hostname=\"h\" iot_dps_id_scope=\"\"/>",
		  "Error: Azure: failed to initialize IoT Provisioning client: "
		  "error code 0xffffffff80010001" },
		{ "<config arch=\"a\" iot_hub_hostname=\"\" iot_dps_id_scope=\"s\"/>",
		  "Error: Azure: failed to initialize IoT Hub client: "
		  "error code 0xffffffff80010001" },
	};
	for (Case const &c : cases) isolated([&] (Agent &agent) {

		// construct() is called directly here so that the exception reaches the test.
		EXPECT_THROW(Libc::Component::construct(agent.env), Azure::Exception);
		EXPECT_EQ(c.error, agent.new_log().back());

		agent.advance(10 * SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_TRUE(Recording::clients().empty());
		EXPECT_EQ(Lines { }, agent.new_timer_log());
	}, c.config);
}


/* 'shown' is the ID as the log writes it, control characters escaped */
struct Identity { char const *what; string rom; string id; string shown; };

class Registration_id : public ::testing::TestWithParam<Identity> { };

TEST_P(Registration_id, is_the_identity_verbatim_up_to_nul_or_256_characters)
{
	Identity const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.start();

		Lines const log = agent.new_log();
		ASSERT_LE(3u, log.size());
		EXPECT_EQ("IoT Hub is 'hub.example.net'", log[0]);
		EXPECT_EQ("registration ID is '" + c.shown + "'", log[1]);
		EXPECT_EQ("connecting to IoT DPS", log[2]);

		/* the MQTT client takes no ID with a control character, as libmosquitto */
		if (c.id.find('\n') != string::npos) {
			EXPECT_TRUE(Recording::clients().empty());
			// The refused client is not recorded, so the log is the one trace of it. at() throws
			// if the line is missing instead of reading past the end.
			EXPECT_EQ("Error: MQTT: failed to create client '" + c.shown
			          + "': Malformed UTF-8", log.at(3));
			return;
		}
		ASSERT_EQ(1u, Recording::clients().size());
		EXPECT_EQ(c.id, Recording::clients()[0].client_id);
	}, CONFIG, c.rom);
}

// The length 8 keeps the NUL inside "dev\0junk", where the string would otherwise end.
// "zero_padded" gives a ROM of 8 + 4088 = 4096 bytes. Unlike control characters, the bytes of
// "utf8" are logged as they are.
INSTANTIATE_TEST_SUITE_P(Start_up, Registration_id, ::testing::Values(
	Identity { "plain",       "device-1",             "device-1",       "device-1" },
	Identity { "line_break",  "device-1\n",           "device-1\n",     "device-1\\n" },
	Identity { "nul_ends_it", string("dev\0junk", 8), "dev",            "dev" },
	Identity { "zero_padded", string("device-1") + string(4088, '\0'), "device-1", "device-1" },
	Identity { "cut_to_256",  string(300, 'd'),       string(256, 'd'), string(256, 'd') },
	Identity { "utf8",        "ger\xc3\xa4t",         "ger\xc3\xa4t",   "ger\xc3\xa4t" }),
	case_name);


// failure holds the lines that one attempt logs after "connecting to IoT DPS".
struct Refused_id { char const *what; string identity; Lines failure; };

class Refused_registration_id : public ::testing::TestWithParam<Refused_id> { };

TEST_P(Refused_registration_id, is_tried_on_every_tick_and_logged_once_a_minute)
{
	Refused_id const c = GetParam();
	isolated([&] (Agent &agent) {

		Lines once { "connecting to IoT DPS" };
		once.insert(once.end(), c.failure.begin(), c.failure.end());

		agent.start();
		Lines const start = agent.new_log();
		// The first two lines, the hub's name and the registration ID, belong to the start-up and
		// are not repeated by later attempts.
		ASSERT_EQ(2 + once.size(), start.size());
		EXPECT_EQ(once, Lines(start.begin() + 2, start.end()));

		/* every tick tries again, each attempt fails alike and is held back */
		Lines expected { };
		// A tick takes 0.2 s, so 300 ticks make the minute. The attempts of ticks 1 to 299 fail
		// without a line in the log.
		for (unsigned tick = 1; tick < 300; tick++) {
			agent.tick();
			EXPECT_EQ(Lines { }, agent.new_log()) << tick;
		}

		/* a minute after it was written, it is written again with the count */
		agent.tick();
		// The count covers the 299 attempts held back; the 300th is written out itself. The count
		// then starts again, which is why the same text is expected at tick 600.
		expected = { "Error: last failure repeated 299 times" };
		expected.insert(expected.end(), once.begin(), once.end());
		EXPECT_EQ(expected, agent.new_log());

		agent.ticks(299);
		EXPECT_EQ(Lines { }, agent.new_log());
		agent.tick();
		EXPECT_EQ(expected, agent.new_log());

		/* no message of the platform for an exception that left the tick */
		EXPECT_FALSE(contains(agent.env.log(), "left a signal handler"));
		EXPECT_TRUE(agent.calls().empty());
		// Just the state timer runs: without a client there is no run timer to arm.
		EXPECT_EQ((Armed_timers { { "state", periodic(TICK) } }), agent.armed());
	}, CONFIG, c.identity);
}

// The overlong identity is cut to 256 characters and accepted as registration ID, but then fails
// in the SDK, before an MQTT client is created. That is why its error begins with "Azure" and not
// with "MQTT".
INSTANTIATE_TEST_SUITE_P(Start_up, Refused_registration_id, ::testing::Values(

	/* the identity as certforge's file ends, when a ROM server keeps the line break */
	Refused_id { "line_break", "device-1\n",
	             { "Error: MQTT: failed to create client 'device-1\\n': Malformed UTF-8" } },
	Refused_id { "escape_sequence", "dev\x1b[2Jice",
	             { "Error: MQTT: failed to create client 'dev\\x1b[2Jice': Malformed UTF-8" } },

	/* too long for the DPS user name */
	Refused_id { "overlong", string(300, 'd'),
	             { "Error: Azure: failed to get IoT Provisioning MQTT username: "
	               "error code 0xffffffff80010002" } }),
	case_name);
