/*
 * \brief  Recording MQTT client: records, scripted events, routing
 *
 * What it promises as a client, the same as the real one, is checked by the
 * contract cases (contract_test.cc).
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <json/object.h>
#include <mqtt/recording.h>
#include <mqtt/subscriptions.h>
#include <tests/readable_name.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <string>
#include <vector>

namespace Recording = MQTT::Recording;
using Call = Recording::Call;


/* what the callbacks saw, as "<callback> <topic> <type> <text>" */
static std::vector<std::string> seen;

// The leading word tells which callback ran, which is how the routing cases tell this one from
// on_twin.
static void on_method(MQTT::Topic const &topic, JSON::Object const &payload)
{
	seen.push_back(std::string("method ") + topic.string() + " " + payload.type_name()
	               + " " + payload.text());
}

static void on_twin(MQTT::Topic const &topic, JSON::Object const &payload)
{
	seen.push_back(std::string("twin ") + topic.string() + " " + payload.type_name()
	               + " " + payload.text());
}

// Adds nothing to 'seen', so a message that is routed here shows up as a missing line.
static void on_failing(MQTT::Topic const &, JSON::Object const &)
{
	throw JSON::Exception();
}

// The connect callback receives only the retry count, so a test that connects with on_connect must
// set this before it runs the client.
static MQTT::Client *client_in_callback = nullptr;

// Uses the client from within its own run(), which requires that the client already counts as
// connected when the callback is called, as publishing throws otherwise.
static void on_connect(unsigned long retries)
{
	seen.push_back("connect " + std::to_string(retries));
	client_in_callback->subscribe("$iothub/methods/POST/#", on_method);
	client_in_callback->publish("$iothub/twin/GET/?$rid=1");
}


// The recording and 'seen' are global to the process, so both are cleared before each case. Client
// numbers therefore start at 0 in each case.
struct Recording_client : testing::Test
{
	Host_test::Env env { };

	Recording_client() { Recording::reset(); seen.clear(); }

	// Clients are locals of the test bodies and are gone by now, so the reset does not pull the
	// recording from under a live client.
	~Recording_client() { Recording::reset(); }

	/* let 'client', recorded as 'number', connect at its next run */
	static void connected(MQTT::Client &client, unsigned number)
	{
		// The order matters: a scripted connect has an effect only after the client has asked for
		// a connection, and it is only queued until run() takes it. The null callback keeps 'seen'
		// free of a connect line.
		client.connect("hub.example", "user", nullptr);
		Recording::fire_connect(number, 0);
		client.run();
	}
};


TEST_F(Recording_client, records_clients_and_calls_in_order)
{
	std::string payload_text;
	{
		MQTT::Client client { env, "device-1", "/ca", "/cert", "/key" };
		client.connect("hub.example", "hub.example/device-1", nullptr);
		Recording::fire_connect(0, 0);
		client.run();
		client.subscribe("$iothub/twin/res/#", on_twin);
		client.publish("$iothub/twin/GET/?$rid=1");

		JSON::Object payload;
		payload.set("a", JSON::Object::new_integer(1));
		payload_text = payload.text();
		client.publish("devices/device-1/messages/events/", payload);

		// Clients are numbered in order of construction, and this number is what fire_connect()
		// and inject() take.
		ASSERT_EQ(Recording::clients().size(), 1u);
		EXPECT_TRUE(Recording::clients()[0].alive);
	}
	// Gets number 1 although the first client is destroyed, because the entry of a dead client
	// stays in the list with 'alive' cleared.
	MQTT::Client second { env, "device-2", "/ca2", "/cert2", "/key2" };

	ASSERT_EQ(Recording::clients().size(), 2u);
	Recording::Client_info const &first = Recording::clients()[0];
	EXPECT_EQ(first.client_id, "device-1");
	EXPECT_EQ(first.ca_path,   "/ca");
	EXPECT_EQ(first.cert_path, "/cert");
	EXPECT_EQ(first.key_path,  "/key");
	EXPECT_FALSE(first.alive);
	EXPECT_TRUE(Recording::clients()[1].alive);

	// The scripted connect and run() leave no entry of their own: the four calls are connect,
	// subscribe and two publications. A connect is recorded with the host as topic and the user
	// name as text.
	std::vector<Call> const &calls = Recording::calls();
	ASSERT_EQ(calls.size(), 4u);
	EXPECT_EQ(calls[0].kind, Call::CONNECT);
	EXPECT_EQ(calls[0].topic, "hub.example");
	EXPECT_EQ(calls[0].text,  "hub.example/device-1");
	EXPECT_EQ(calls[1].kind, Call::SUBSCRIBE);
	EXPECT_EQ(calls[1].topic, "$iothub/twin/res/#");
	EXPECT_EQ(calls[2].kind, Call::PUBLISH);
	// A publication without payload is recorded with empty text, not with an empty JSON object.
	EXPECT_EQ(calls[2].text, "");
	EXPECT_EQ(calls[3].topic, "devices/device-1/messages/events/");
	EXPECT_EQ(calls[3].text, payload_text);
	for (Call const &call : calls)
		EXPECT_EQ(call.client, 0u);
}


TEST_F(Recording_client, scripted_events_arrive_only_inside_run_in_order)
{
	MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
	client_in_callback = &client;
	client.connect("hub", "user", on_connect);

	// Both events are queued before any subscription exists. The message can be delivered only
	// because the connect event ahead of it runs on_connect, which subscribes.
	Recording::fire_connect(0, 3);
	Recording::inject(0, "$iothub/methods/POST/echo/?$rid=7", R"({"x": 1})");
	EXPECT_TRUE(seen.empty());

	client.run();

	/* the connect callback subscribed before the message was routed */
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0], "connect 3");
	// The text is the parsed object printed again, hence the blanks inside the braces that the
	// injected text lacks.
	EXPECT_EQ(seen[1], "method $iothub/methods/POST/echo/?$rid=7 object { \"x\": 1 }");

	std::vector<Call> const &calls = Recording::calls();
	// calls[0] is the connect made by the test itself, the other two come from within on_connect.
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[1].kind, Call::SUBSCRIBE);
	EXPECT_EQ(calls[2].kind, Call::PUBLISH);

	// Events are consumed by the run that handles them, so a second run delivers nothing again.
	client.run();
	EXPECT_EQ(seen.size(), 2u);
}


TEST_F(Recording_client, forgotten_calls_leave_the_client_scripted)
{
	MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
	connected(client, 0);
	client.subscribe("$iothub/methods/POST/#", on_method);

	// Clears the list of calls only. The connection and the subscription survive, as the delivery
	// and the publication below show.
	Recording::forget_calls();
	EXPECT_TRUE(Recording::calls().empty());

	Recording::inject(0, "$iothub/methods/POST/echo/?$rid=1", "{}");
	client.run();
	client.publish("$iothub/methods/res/200/?$rid=1");

	ASSERT_EQ(seen.size(), 1u);
	ASSERT_EQ(Recording::calls().size(), 1u);
	EXPECT_EQ(Recording::calls()[0].topic, "$iothub/methods/res/200/?$rid=1");
}


TEST_F(Recording_client, messages_go_to_the_first_matching_subscription_only)
{
	MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
	connected(client, 0);
	client.subscribe("$iothub/methods/POST/#", on_method);
	client.subscribe("$iothub/twin/res/#",     on_twin);
	// This filter matches both $iothub messages below too. As its callback records nothing, 'seen'
	// would fall short of two lines if it took either message in place of the earlier
	// subscriptions.
	client.subscribe("$iothub/#",              on_failing);

	Recording::inject(0, "$iothub/twin/res/200/?$rid=1", "{}");
	Recording::inject(0, "$iothub/methods/POST/reboot/?$rid=2", "{}");
	// Matches none of the three filters, so it is dropped with a warning.
	Recording::inject(0, "$dps/registrations/res/202/?$rid=3", "{}");
	client.run();

	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0], "twin $iothub/twin/res/200/?$rid=1 object { }");
	EXPECT_EQ(seen[1], "method $iothub/methods/POST/reboot/?$rid=2 object { }");
	EXPECT_TRUE(env.logged("Warning: MQTT: dropping message on unsubscribed topic "
	                       "'$dps/registrations/res/202/?$rid=3'"));
}


TEST_F(Recording_client, subscribing_again_replaces_the_callback)
{
	MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
	connected(client, 0);
	client.subscribe("$iothub/twin/res/#", on_failing);
	// Same filter as before, other callback. Had the first entry stayed in front, on_failing would
	// get the message and 'seen' would remain empty.
	client.subscribe("$iothub/twin/res/#", on_twin);

	Recording::inject(0, "$iothub/twin/res/200/?$rid=1", "{}");
	client.run();

	EXPECT_EQ(seen.size(), 1u);
	EXPECT_FALSE(env.logged("Error"));
}


TEST_F(Recording_client, overlong_topic_is_dropped_rather_than_cut)
{
	MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
	connected(client, 0);
	client.subscribe("$iothub/methods/POST/#", on_method);

	// 29 characters plus 240 digits make 269, too long to be delivered. The second message uses
	// the first 256 characters of it, which must still arrive whole.
	std::string const topic = "$iothub/methods/POST/m/?$rid=" + std::string(240, '1');
	Recording::inject(0, topic, "{}");
	Recording::inject(0, topic.substr(0, 256), "{}");
	client.run();

	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0], "method " + topic.substr(0, 256) + " object { }");
	EXPECT_TRUE(env.logged("Warning: MQTT: dropping message on overlong topic"));
}


TEST_F(Recording_client, scripted_failures_throw_once_and_are_not_recorded)
{
	MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
	connected(client, 0);

	// The scripted failure is used up by one call, so the publication to 'a/c' succeeds without
	// any reset. The same holds for the subscription below.
	Recording::fail_next_publish();
	EXPECT_THROW(client.publish("a/b"), MQTT::Exception);
	EXPECT_TRUE(env.logged("Error: MQTT: failed to publish to 'a/b'"));
	client.publish("a/c");

	Recording::fail_next_subscribe();
	EXPECT_THROW(client.subscribe("x/#", on_twin), MQTT::Exception);
	EXPECT_TRUE(env.logged("Error: MQTT: failed to subscribe to 'x/#'"));
	client.subscribe("y/#", on_twin);

	/* the failed subscription delivers nothing */
	Recording::inject(0, "x/1", "{}");
	client.run();
	EXPECT_TRUE(seen.empty());

	std::vector<Call> const &calls = Recording::calls();
	// The connect made by connected() comes first, followed by the two calls that succeeded.
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[1].topic, "a/c");
	EXPECT_EQ(calls[2].topic, "y/#");
}


TEST_F(Recording_client, events_for_a_destroyed_client_are_dropped)
{
	{
		MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
		client.subscribe("$iothub/methods/POST/#", on_method);
	}
	// Addressed to number 0, whose client is gone. The next client has number 1 and the same
	// subscription, so an event handed on to it by mistake would appear in 'seen'.
	Recording::inject(0, "$iothub/methods/POST/m", "{}");
	Recording::fire_connect(0, 1);

	MQTT::Client next { env, "device", "/ca", "/cert", "/key" };
	next.subscribe("$iothub/methods/POST/#", on_method);
	connected(next, 1);

	EXPECT_TRUE(seen.empty());
	EXPECT_FALSE(Recording::clients()[0].alive);
}


TEST_F(Recording_client, is_connected_only_by_a_script_after_connect_until_a_loss)
{
	MQTT::Client client { env, "device", "/ca", "/cert", "/key" };
	client.subscribe("$iothub/methods/POST/#", on_method);

	/* without a connection attempt, the script connects nothing, nor delivers */
	Recording::fire_connect(0, 0);
	Recording::inject(0, "$iothub/methods/POST/m/?$rid=1", "{}");
	client.run();
	// run() has consumed the scripted connect without effect, so the client still refuses to
	// publish. The message with $rid=1 is lost too, not kept for the later connection.
	EXPECT_THROW(client.publish("a/b"), MQTT::Exception);

	connected(client, 0);
	client.publish("a/c");
	Recording::inject(0, "$iothub/methods/POST/m/?$rid=2", "{}");
	client.run();
	EXPECT_EQ(std::vector<std::string> { "method $iothub/methods/POST/m/?$rid=2 object { }" },
	          seen);

	/* a loss ends deliveries too, until the script connects again */
	Recording::drop(0);
	// Queued behind the loss and handled in the same run, so it finds the client disconnected
	// although the subscription still exists.
	Recording::inject(0, "$iothub/methods/POST/m/?$rid=3", "{}");
	client.run();
	EXPECT_TRUE(env.logged("Warning: MQTT: connection to 'hub.example' lost"));
	EXPECT_THROW(client.publish("a/d"), MQTT::Exception);
	EXPECT_EQ(1u, seen.size());

	// No second connect() is needed: the client's earlier request stays in force after a loss, and
	// the script merely has to accept it.
	Recording::fire_connect(0, 0);
	client.run();
	client.publish("a/e");

	std::vector<std::string> published;
	// The refused publications to 'a/b' and 'a/d' threw and must not appear among the records.
	for (Call const &call : Recording::calls())
		if (call.kind == Call::PUBLISH)
			published.push_back(call.topic);
	EXPECT_EQ((std::vector<std::string> { "a/c", "a/e" }), published);
}


struct Match_case { char const *filter, *topic; bool matches; };

struct Topic_filter : testing::TestWithParam<Match_case> { };

TEST_P(Topic_filter, matches_like_a_broker)
{
	EXPECT_EQ(MQTT::topic_matches(GetParam().filter, GetParam().topic), GetParam().matches)
		<< GetParam().filter << " vs " << GetParam().topic;
}

// A trailing "#" also matches its parent level, so "$iothub/methods/POST" itself fits. "+" stands
// for exactly one level, which may be empty as in "a//c". A filter that starts with a wildcard
// does not match topics that start with "$", as MQTT demands.
INSTANTIATE_TEST_SUITE_P(Filters, Topic_filter, testing::Values(
	Match_case { "$iothub/methods/POST/#", "$iothub/methods/POST/reboot/?$rid=1", true },
	Match_case { "$iothub/methods/POST/#", "$iothub/methods/POST",                true },
	Match_case { "$iothub/methods/POST/#", "$iothub/methods/POSTX/a",             false },
	Match_case { "$iothub/methods/POST/#", "$iothub/methods",                     false },
	Match_case { "$iothub/twin/res/#",     "$iothub/twin/PATCH/properties/desired/", false },
	Match_case { "a/+/c",                  "a/b/c",                               true },
	Match_case { "a/+/c",                  "a//c",                                true },
	Match_case { "a/+/c",                  "a/b/d",                               false },
	Match_case { "a/+",                    "a/b/c",                               false },
	Match_case { "a/b",                    "a/b",                                 true },
	Match_case { "a/b",                    "a/bc",                                false },
	Match_case { "a/bc",                   "a/b",                                 false },
	Match_case { "#",                      "a/b",                                 true },
	Match_case { "#",                      "$iothub/x",                           false },
	Match_case { "+/x",                    "$dps/x",                              false }
),
	[] (auto const &info) {
		// gtest requires unique parameter names, and several filters recur in the table, so the
		// name is built from the index, filter and topic.
		return readable_name(info.index, std::string(info.param.filter) + " "
		                                 + info.param.topic); });
