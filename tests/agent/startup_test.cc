/*
 * \brief  Component tests of cloudlink: start-up and settings
 */

/* Genode includes */
#include <libc/component.h>

/* local includes */
#include <agent/core/azure.h>
#include <tests/agent/agent.h>

using namespace Agent_test;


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
	                "Error: 'identity' not valid" }),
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
	struct Case { char const *config, *error; } const cases[] = {
		{ "<config arch=\"a\" iot_hub_hostname=\"h\" iot_dps_id_scope=\"\"/>",
		  "Error: Azure: failed to initialize IoT Provisioning client: "
		  "error code 0xffffffff80010001" },
		{ "<config arch=\"a\" iot_hub_hostname=\"\" iot_dps_id_scope=\"s\"/>",
		  "Error: Azure: failed to initialize IoT Hub client: "
		  "error code 0xffffffff80010001" },
	};
	for (Case const &c : cases) isolated([&] (Agent &agent) {

		EXPECT_THROW(Libc::Component::construct(agent.env), Azure::Exception);
		EXPECT_EQ(c.error, agent.new_log().back());

		agent.advance(10 * SECOND);
		EXPECT_EQ(Lines { }, agent.new_log());
		EXPECT_TRUE(Recording::clients().empty());
		EXPECT_EQ(Lines { }, agent.new_timer_log());
	}, c.config);
}


struct Identity { char const *what; string rom; string id; };

class Registration_id : public ::testing::TestWithParam<Identity> { };

TEST_P(Registration_id, is_the_identity_verbatim_up_to_nul_or_256_characters)
{
	Identity const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.start();

		Lines const log = agent.new_log();
		ASSERT_LE(3u, log.size());
		EXPECT_EQ("IoT Hub is 'hub.example.net'", log[0]);
		EXPECT_EQ("registration ID is '" + c.id + "'", log[1]);
		EXPECT_EQ("connecting to IoT DPS", log[2]);

		ASSERT_EQ(1u, Recording::clients().size());
		EXPECT_EQ(c.id, Recording::clients()[0].client_id);
	}, CONFIG, c.rom);
}

INSTANTIATE_TEST_SUITE_P(Start_up, Registration_id, ::testing::Values(
	Identity { "plain",        "device-1",                   "device-1" },
	Identity { "line_break",   "device-1\n",                 "device-1\n" },
	Identity { "nul_ends_it",  string("dev\0junk", 8),       "dev" },
	Identity { "zero_padded",  string("device-1") + string(4088, '\0'), "device-1" },
	Identity { "cut_to_256",   string(300, 'd'),             string(256, 'd') },
	Identity { "utf8",         "ger\xc3\xa4t",               "ger\xc3\xa4t" }),
	case_name);


TEST(Start_up, overlong_registration_id_fails_the_dps_user_name_but_keeps_running)
{
	isolated([] (Agent &agent) {

		agent.start();
		EXPECT_TRUE(contains(agent.new_log(), "Error: Azure: failed to get IoT Provisioning "
		                                      "MQTT username: error code 0xffffffff80010002"));

		/* the state stays, so each tick tries again */
		agent.tick();
		Lines const log = agent.new_log();
		EXPECT_TRUE(contains(log, "connecting to IoT DPS"));
		EXPECT_TRUE(contains(log, "MQTT username"));
		EXPECT_TRUE(agent.calls().empty());
	}, CONFIG, string(300, 'd'));
}
