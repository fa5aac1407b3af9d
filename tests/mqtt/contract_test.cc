/*
 * \brief  What an MQTT client promises its user: publications only over a
 *         connection, filters checked at once, payload rules, failing callbacks
 */

/* local includes */
#include <json/object.h>
#include <tests/mqtt/contract.h>

using Contract::Fixture;
using Contract::Lines;


/* what the callbacks saw, as "<topic> <type> <text>", and the connections */
static Lines                      seen;
// Grows by one for each connect callback that completes, so its size tells how many connections
// the callback has seen. The value stored is the retry count.
static std::vector<unsigned long> connects;
// The connect callback gets nothing but a number, so a case using 'on_connect_subscribing' has to
// set this before it connects. It is not cleared between cases and then points to a client that is
// gone.
static MQTT::Client              *client_in_callback;

static void on_message(MQTT::Topic const &topic, JSON::Object const &payload)
{
	seen.push_back(std::string(topic.string()) + " " + payload.type_name() + " "
	               + payload.text());
}

static void on_failing_message(MQTT::Topic const &, JSON::Object const &)
{
	throw JSON::Exception();
}

static void on_connect(unsigned long retries) { connects.push_back(retries); }

// Throws without adding to 'connects', so a case that uses it has to wait for the log line instead
// of a new entry.
static void on_failing_connect(unsigned long) { throw MQTT::Exception(); }

/* subscribes on the first connection only: the client keeps it over reconnections */
static void on_connect_subscribing(unsigned long retries)
{
	// An empty 'connects' marks the first connection, which is why the subscription comes before
	// 'on_connect' adds its entry.
	if (connects.empty())
		client_in_callback->subscribe("$iothub/methods/POST/#", on_message);
	on_connect(retries);
}


/* a method call from the cloud, and a telemetry topic of the device */
static std::string call(unsigned n) { return "$iothub/methods/POST/m/?$rid=" + std::to_string(n); }

static std::string events(char const *name) {
	return std::string("devices/device-1/messages/events/") + name; }


// Waits for growth over the count on entry, not for a fixed number. A failed assertion leaves only
// this function, so cases wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. The same holds
// for 'reconnect' and 'published'.
static void connect(Fixture &f, MQTT::Connect_callback callback = on_connect)
{
	size_t const before = connects.size();
	f.cloud->connect(callback);
	ASSERT_TRUE(f.cloud->run_until([&] { return connects.size() > before; }))
		<< testing::PrintToString(f.env.log());
}


// Returns after the connect callback ran once more. It needs a callback that adds to 'connects',
// otherwise the wait ends at the deadline.
static void reconnect(Fixture &f)
{
	size_t const before = connects.size();
	f.cloud->drop();
	f.cloud->accept_reconnection();
	ASSERT_TRUE(f.cloud->run_until([&] { return connects.size() > before; }))
		<< testing::PrintToString(f.env.log());
}


/* publish 'topic' and wait until the cloud received it */
static void published(Fixture &f, std::string const &topic)
{
	f.cloud->client().publish(topic.c_str());
	// Compares just the last line received, so the topic has to differ from the one published
	// before it, or the wait could end on the older line. The space at the end belongs to the
	// empty payload.
	ASSERT_TRUE(f.cloud->run_until([&] {
		Lines const lines = f.cloud->received();
		return !lines.empty() && lines.back() == topic + " "; }))
		<< testing::PrintToString(f.cloud->received());
}


static void publish_before_connect(Fixture &f)
{
	MQTT::Client &client = f.cloud->client();

	JSON::Object payload;
	payload.set("n", JSON::Object::new_integer(1));
	// Both overloads, without and with a payload, have to throw, and each logs its own line, hence
	// the count of two.
	EXPECT_THROW(client.publish(events("early").c_str()), MQTT::Exception);
	EXPECT_THROW(client.publish(events("early").c_str(), payload), MQTT::Exception);
	EXPECT_EQ(2u, f.count_logged("Error: MQTT: failed to publish to '" + events("early")
	                             + "': not connected"));

	/* nothing was kept for the connection */
	ASSERT_NO_FATAL_FAILURE(connect(f));
	// The late publication serves as a marker: lines are received in order, so an early one kept
	// for the connection would stand before it and break the comparison with a single line.
	ASSERT_NO_FATAL_FAILURE(published(f, events("late")));
	EXPECT_EQ(Lines { events("late") + " " }, f.cloud->received());
}


static void publish_while_disconnected(Fixture &f)
{
	ASSERT_NO_FATAL_FAILURE(connect(f));
	f.cloud->drop();

	EXPECT_THROW(f.cloud->client().publish(events("lost").c_str()), MQTT::Exception);
	EXPECT_EQ(1u, f.count_logged("Error: MQTT: failed to publish to '" + events("lost")
	                             + "': not connected"));

	f.cloud->accept_reconnection();
	// The first entry stems from the initial connection, the second from the one just accepted.
	ASSERT_TRUE(f.cloud->run_until([] { return connects.size() == 2; }));
	ASSERT_NO_FATAL_FAILURE(published(f, events("back")));
	EXPECT_EQ(Lines { events("back") + " " }, f.cloud->received());
}


static void publish_and_receive_after_reconnection(Fixture &f)
{
	client_in_callback = &f.cloud->client();
	ASSERT_NO_FATAL_FAILURE(connect(f, on_connect_subscribing));
	ASSERT_NO_FATAL_FAILURE(reconnect(f));

	/* the connect callback ran again, and the first one's subscription holds */
	EXPECT_EQ(2u, connects.size());
	// The connect callback did not subscribe the second time, as 'connects' was no longer empty.
	// The message can therefore arrive only if the client itself renewed the subscription.
	f.cloud->send(call(1), R"({"n": 1})");
	ASSERT_TRUE(f.cloud->run_until([] { return !seen.empty(); }));
	EXPECT_EQ(Lines { call(1) + " object { \"n\": 1 }" }, seen);

	JSON::Object payload;
	payload.set("n", JSON::Object::new_integer(2));
	f.cloud->client().publish(events("after").c_str(), payload);
	ASSERT_TRUE(f.cloud->run_until([&] { return !f.cloud->received().empty(); }));
	EXPECT_EQ(Lines { events("after") + " " + payload.text() }, f.cloud->received());
}


static void invalid_filter_is_refused_at_once(Fixture &f)
{
	MQTT::Client &client = f.cloud->client();

	/* the filter as the log shows it, escaped */
	struct Filter { char const *filter, *shown; };

	// Runs once without and once with a connection. The first round shows that the refusal does
	// not depend on a broker's answer.
	auto refused = [&] (char const *when) {
		// '#' may stand only as the last level, '+' has to fill a whole level, and the byte 0xff
		// never occurs in UTF-8. The log shows that byte as the four characters '\xff'.
		for (Filter const c : { Filter { "a/#/b", "a/#/b" }, Filter { "a/b+", "a/b+" },
		                        Filter { "#/a", "#/a" },     Filter { "a/\xff", "a/\\xff" } }) {
			std::string const error = "Error: MQTT: failed to subscribe to '"
			                        + std::string(c.shown) + "'";
			// The log keeps the lines of the first round, so the second one starts at a count of
			// one and has to reach two.
			size_t const before = f.count_logged(error);
			EXPECT_THROW(client.subscribe(c.filter, on_message), MQTT::Exception)
				<< c.filter << " " << when;
			EXPECT_EQ(before + 1, f.count_logged(error)) << c.filter << " " << when;
		}
	};
	refused("before connecting");
	ASSERT_NO_FATAL_FAILURE(connect(f));
	refused("while connected");

	/* a valid filter still subscribes */
	client.subscribe("$iothub/methods/POST/#", on_message);
	f.cloud->send(call(1), "{}");
	ASSERT_TRUE(f.cloud->run_until([] { return !seen.empty(); }));
	EXPECT_EQ(Lines { call(1) + " object { }" }, seen);
}


static void failing_message_callback_leaves_the_next(Fixture &f)
{
	MQTT::Client &client = f.cloud->client();
	client.subscribe("$iothub/twin/res/#",     on_failing_message);
	client.subscribe("$iothub/methods/POST/#", on_message);
	ASSERT_NO_FATAL_FAILURE(connect(f));

	// The message for the failing callback goes first. Seeing the second one proves that the
	// exception neither left the client's run nor ended deliveries.
	f.cloud->send("$iothub/twin/res/200/?$rid=1", "{}");
	f.cloud->send(call(2), "{}");
	ASSERT_TRUE(f.cloud->run_until([] { return !seen.empty(); }));

	EXPECT_EQ(1u, f.count_logged("Error: MQTT: message callback for "
	                             "'$iothub/twin/res/200/?$rid=1' failed"));
	EXPECT_EQ(Lines { call(2) + " object { }" }, seen);
}


static void failing_connect_callback_leaves_the_link(Fixture &f)
{
	f.cloud->client().subscribe("$iothub/methods/POST/#", on_message);
	// Calls the cloud directly because the helper 'connect' waits for an entry in 'connects',
	// which the failing callback never adds.
	f.cloud->connect(on_failing_connect);

	std::string const failed = std::string("Error: MQTT: connect callback for '")
	                         + f.cloud->host().string() + "' failed";
	ASSERT_TRUE(f.cloud->run_until([&] { return f.count_logged(failed) == 1; }));

	// Delivery after the failure shows that the connection stayed up and that the subscription
	// made before connecting is in force.
	f.cloud->send(call(1), "{}");
	ASSERT_TRUE(f.cloud->run_until([] { return !seen.empty(); }));
	EXPECT_EQ(Lines { call(1) + " object { }" }, seen);
}


static void failed_subscription_is_not_kept(Fixture &f)
{
	MQTT::Client &client = f.cloud->client();
	client.subscribe("$iothub/methods/POST/#", on_message);
	ASSERT_NO_FATAL_FAILURE(connect(f));

	// Armed only once connected: the filter subscribed beforehand is made at the broker while
	// connecting and would otherwise take the failure.
	f.cloud->fail_next_subscribe();
	EXPECT_THROW(client.subscribe("$iothub/twin/res/#", on_message), MQTT::Exception);
	EXPECT_EQ(1u, f.count_logged("Error: MQTT: failed to subscribe to '$iothub/twin/res/#'"));

	/* not even the reconnection, which subscribes again, brings it back */
	ASSERT_NO_FATAL_FAILURE(reconnect(f));
	// Sent ahead of the method call, so that a surviving twin subscription would put its line into
	// 'seen' before the one awaited.
	f.cloud->send("$iothub/twin/res/200/?$rid=1", "{}");
	f.cloud->send(call(1), "{}");
	ASSERT_TRUE(f.cloud->run_until([] { return !seen.empty(); }));
	EXPECT_EQ(Lines { call(1) + " object { }" }, seen);
}


static void failed_resubscription_ends_the_connection(Fixture &f)
{
	MQTT::Client &client = f.cloud->client();
	client.subscribe("$iothub/methods/POST/#", on_message);
	client.subscribe("$iothub/twin/res/#",     on_message);
	ASSERT_NO_FATAL_FAILURE(connect(f));

	/* the first of the two filters fails when the reconnection subscribes again */
	f.cloud->drop();
	// Armed between the loss and the next connection, so that it hits the first filter that the
	// client subscribes again.
	f.cloud->fail_next_subscribe();
	f.cloud->accept_reconnection();
	std::string const failed = std::string("Warning: MQTT: connecting to '")
	                         + f.cloud->host().string() + "' failed (subscribing again failed)";
	ASSERT_TRUE(f.cloud->run_until([&] { return f.count_logged(failed) == 1; }))
		<< testing::PrintToString(f.env.log());
	EXPECT_EQ(1u, f.count_logged("Error: MQTT: failed to subscribe to "
	                             "'$iothub/methods/POST/#'"));
	// The connect callback does not run for a connection whose subscriptions could not be renewed,
	// so the count stays at the initial one.
	EXPECT_EQ(1u, connects.size());

	/* the next connection has both, the second one included */
	f.cloud->accept_reconnection();
	// The failure was used up by the previous attempt, so this connection subscribes both filters
	// and the callback runs for the second time.
	ASSERT_TRUE(f.cloud->run_until([] { return connects.size() == 2; }));
	f.cloud->send(call(1), "{}");
	f.cloud->send("$iothub/twin/res/200/?$rid=1", "{}");
	ASSERT_TRUE(f.cloud->run_until([] { return seen.size() == 2; }));
	// The outer parentheses keep the macro from taking the comma in the braced list as a separator
	// of its arguments.
	EXPECT_EQ((Lines { call(1) + " object { }", "$iothub/twin/res/200/?$rid=1 object { }" }),
	          seen);
}


static void client_id_that_is_no_mqtt_text_is_refused(Fixture &f)
{
	/* refused before any TLS file is looked at */
	for (char const *id : { "device-1\n", "dev\x1b[2Jice", "dev\xff" })
		EXPECT_THROW(MQTT::Client(f.env, id, "/none", "/none", "/none"), MQTT::Exception) << id;

	// Compares the complete log, so a complaint about the missing TLS files would fail the case.
	// Control characters are refused with the same message as invalid UTF-8, and the log escapes
	// them.
	EXPECT_EQ((Lines { "Error: MQTT: failed to create client 'device-1\\n': Malformed UTF-8",
	                   "Error: MQTT: failed to create client 'dev\\x1b[2Jice': Malformed UTF-8",
	                   "Error: MQTT: failed to create client 'dev\\xff': Malformed UTF-8" }),
	          f.env.log());
}


// The names become parts of gtest test names, so they have to be unique and consist of letters,
// digits and underscores.
std::vector<Contract::Case> const Contract::cases {
	{ "publish_before_connect",                 publish_before_connect },
	{ "publish_while_disconnected",             publish_while_disconnected },
	{ "publish_and_receive_after_reconnection", publish_and_receive_after_reconnection },
	{ "invalid_filter_is_refused_at_once",      invalid_filter_is_refused_at_once },
	{ "failing_message_callback",               failing_message_callback_leaves_the_next },
	{ "failing_connect_callback",               failing_connect_callback_leaves_the_link },
	{ "failed_subscription_is_not_kept",        failed_subscription_is_not_kept },
	{ "failed_resubscription",                  failed_resubscription_ends_the_connection },
	{ "client_id_refused",                      client_id_that_is_no_mqtt_text_is_refused },
};


// The records are shared by the whole process, so they are emptied before each case. Waits such as
// 'connects.size() == 2' count from zero.
TEST_P(Client_contract, holds)
{
	seen.clear();
	connects.clear();
	GetParam().run(*this);
}


// Takes the length from the literal, less its terminating NUL, so that a NUL inside survives:
// "{}\0{}" gives five bytes, where a plain conversion would stop after two.
#define PAYLOAD(text) std::string(text, sizeof(text) - 1)

// An empty payload counts as an empty object. The text seen is the parsed value printed again, so
// "[1,2]" shows up as "[ 1, 2 ]". One complete value is accepted, with whitespace around it but
// nothing else.
std::vector<Contract::Payload> const Contract::payloads {
	{ "empty",             PAYLOAD(""),                  "object { }" },
	{ "null",              PAYLOAD("null"),              "null null" },
	{ "number",            PAYLOAD("5"),                 "int 5" },
	{ "string",            PAYLOAD("\"text\""),          "string \"text\"" },
	{ "array",             PAYLOAD("[1,2]"),             "array [ 1, 2 ]" },
	{ "whitespace_around", PAYLOAD(" {\"a\":true}\r\n"), "object { \"a\": true }" },
	{ "words",             PAYLOAD("not json"),          nullptr },
	{ "incomplete",        PAYLOAD("{\"a\":"),           nullptr },
	{ "two_values",        PAYLOAD("{} {}"),             nullptr },
	{ "trailing_text",     PAYLOAD("{}x"),               nullptr },
	{ "nul_inside",        PAYLOAD("{}\0{}"),            nullptr },
	{ "cut_literal",       PAYLOAD("nul"),               nullptr },
};


TEST_P(Payload_contract, decides_what_the_callback_sees)
{
	seen.clear();
	connects.clear();
	Contract::Payload const &c = GetParam();

	cloud->client().subscribe("$iothub/methods/POST/#", on_message);
	ASSERT_NO_FATAL_FAILURE(connect(*this));

	/* the message that follows is delivered whatever became of the first */
	cloud->send(call(1), c.payload);
	cloud->send(call(2), "{}");
	// Waits for the second message by its topic. A non-empty 'seen' would not do, since an
	// accepted first payload fills it before the second message has arrived.
	ASSERT_TRUE(cloud->run_until([] {
		return !seen.empty() && seen.back().rfind(call(2), 0) == 0; }));

	std::string const dropped = "Warning: MQTT: dropping message that is not JSON on topic '"
	                          + call(1) + "'";
	// Either the callback sees the payload and no warning is logged, or it sees nothing and
	// exactly one warning names the topic.
	if (c.seen) {
		EXPECT_EQ((Lines { call(1) + " " + c.seen, call(2) + " object { }" }), seen);
		EXPECT_EQ(0u, count_logged(dropped));
	} else {
		EXPECT_EQ(Lines { call(2) + " object { }" }, seen);
		EXPECT_EQ(1u, count_logged(dropped));
	}
}
