/*
 * \brief  MQTT client against a real mosquitto broker with TLS client
 *         certificates: the connection, its policy and its refusals
 *
 * What the client promises its user is checked by the contract cases
 * (contract_test.cc), which run against this broker as well.
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <json/tokenizer.h>
#include <mqtt/client.h>
#include <tests/mqtt/test_broker.h>
#include <tests/readable_name.h>

/* gtest includes */
#include <gtest/gtest.h>

/* libc and standard includes */
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace Test_broker;


/* what the callbacks saw */
static std::vector<unsigned long> connects;
static std::vector<std::string>   messages;   /* "topic payload" */
static MQTT::Client              *subscriber;

static void on_method(MQTT::Topic const &topic, JSON::Object const &payload)
{
	messages.push_back(std::string(topic.string()) + " " + payload.text());
}

/* subscribes on the first connection only: later ones must keep it by themselves */
static void on_connect(unsigned long retries)
{
	connects.push_back(retries);
	if (connects.size() == 1)
		subscriber->subscribe("$iothub/methods/POST/#", on_method);
}


struct Broker_test : testing::Test
{
	static void SetUpTestSuite() { set_up(); }

	Host_test::Env env { };
	Broker         broker { };

	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "needs root for a private network namespace";
		ASSERT_TRUE(ready()) << "the broker's namespace could not be set up";
		connects.clear();
		messages.clear();
	}

	/* client with the device's certificate, trusting the CA file or directory 'ca' */
	struct Device : MQTT::Client
	{
		Device(Broker_test &test, char const *ca)
		:
			MQTT::Client(test.env, "device-1", path(ca).c_str(),
			             path("client.pem").c_str(), path("client.key").c_str())
		{
			subscriber = this;
		}
	};

	/* connect to the broker and wait until the method subscription is in force */
	void connect_and_subscribe(MQTT::Client &client)
	{
		client.connect("localhost", "device-1", on_connect);
		ASSERT_TRUE(run_until(client, [] { return !connects.empty(); }))
			<< "log: " << testing::PrintToString(env.log());
		EXPECT_EQ(connects[0], 0u);
		ASSERT_TRUE(receives_method_call(client, R"({"text": "hello"})"));
	}

	/* drive the client as the agent does, every 10 ms, until 'done' or the deadline */
	template <typename FN>
	bool run_until(MQTT::Client &client, FN const &done, std::chrono::seconds deadline = 30s)
	{
		auto const end = std::chrono::steady_clock::now() + deadline;
		while (!done() && std::chrono::steady_clock::now() < end) {
			client.run();
			std::this_thread::sleep_for(10ms);
		}
		return done();
	}

	unsigned count_logged(std::string const &text)
	{
		unsigned n = 0;
		for (std::string const &line : env.log())
			n += line.find(text) != std::string::npos;
		return n;
	}

	/* the subscription is in force once a message published after it arrives */
	bool receives_method_call(MQTT::Client &client, std::string const &payload)
	{
		std::string const topic = "$iothub/methods/POST/echo/?$rid=1";
		for (int attempt = 0; attempt < 5; attempt++) {
			messages.clear();
			publish(topic, payload);
			if (run_until(client, [&] { return !messages.empty(); }, 2s))
				return messages[0] == topic + " " + JSON::Tokenizer().parse(
					payload.c_str(), payload.size() + 1).text();
		}
		return false;
	}
};


struct Ca_path : Broker_test, testing::WithParamInterface<char const *> { };

TEST_P(Ca_path, connects_subscribes_receives_and_publishes)
{
	broker.start("server");

	Device client { *this, GetParam() };
	ASSERT_NO_FATAL_FAILURE(connect_and_subscribe(client));

	/* publication, seen by the peer */
	Subscriber peer { };
	peer.start("devices/#");

	JSON::Object payload;
	payload.set("type", JSON::Object::new_string("connect"));
	std::string const text = payload.text();
	client.publish("devices/device-1/messages/events/", payload);
	client.publish("devices/device-1/empty");

	EXPECT_TRUE(run_until(client, [&] { return peer.messages() == std::vector<std::string> {
		"devices/device-1/messages/events/ " + text, "devices/device-1/empty " }; }, 10s))
		<< testing::PrintToString(peer.messages());

	/* MQTT 3.1.1 (the broker says p2), clean session, 240 s keep-alive, QoS 1 */
	std::string const log = content_of(path("broker.log"));
	EXPECT_NE(log.find("as device-1 (p2, c1, k240, u'device-1')"), std::string::npos) << log;
	EXPECT_NE(log.find("\t$iothub/methods/POST/# (QoS 1)"), std::string::npos) << log;
	EXPECT_NE(log.find("Received PUBLISH from device-1 (d0, q1, r0, "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(File_or_directory, Ca_path, testing::Values("ca.pem", "ca"),
	[] (auto const &info) { return readable_name(info.param); });


TEST_F(Broker_test, reconnects_after_broker_restart_and_keeps_its_subscription)
{
	broker.start("server");

	Device client { *this, "ca.pem" };
	ASSERT_NO_FATAL_FAILURE(connect_and_subscribe(client));

	stop(broker.pid);
	char const *failed = "Warning: MQTT: connecting to 'localhost' failed";
	ASSERT_TRUE(run_until(client, [&] { return count_logged(failed) >= 1; }));
	EXPECT_EQ(count_logged("Warning: MQTT: connection to 'localhost' lost"), 1u);

	broker.start("server");
	ASSERT_TRUE(run_until(client, [] { return connects.size() == 2; }, 60s));

	/* the retry count is the number of failed attempts since the loss */
	EXPECT_GE(connects[1], 1u);
	EXPECT_EQ(connects[1], count_logged(failed));

	EXPECT_TRUE(receives_method_call(client, R"([1, 2])"));
}


TEST_F(Broker_test, burst_of_messages_is_delivered_whole_and_destruction_disconnects)
{
	broker.start("server");
	{
		Device client { *this, "ca.pem" };
		ASSERT_NO_FATAL_FAILURE(connect_and_subscribe(client));

		/* messages that arrive together, possibly in one TLS record */
		messages.clear();
		publish("$iothub/methods/POST/burst", R"({"n": 1})", 50);
		EXPECT_TRUE(run_until(client, [] { return messages.size() == 50; }, 10s))
			<< messages.size();
	}
	/* the broker notes either a DISCONNECT or a connection closed without one */
	std::string log;
	auto const end = std::chrono::steady_clock::now() + 10s;
	while (log.find("Client device-1 ") == std::string::npos
	    && std::chrono::steady_clock::now() < end) {
		std::this_thread::sleep_for(10ms);
		log = content_of(path("broker.log"));
	}
	EXPECT_NE(log.find("Client device-1 disconnected."), std::string::npos) << log;
}


TEST_F(Broker_test, messages_waiting_at_the_broker_are_taken_in_a_few_runs)
{
	broker.start("server");

	Device client { *this, "ca.pem" };
	ASSERT_NO_FATAL_FAILURE(connect_and_subscribe(client));

	/* the broker holds them while the client is not run, as during a long handler */
	enum { CALLS = 500 };
	messages.clear();
	publish("$iothub/methods/POST/burst", R"({"n": 1})", CALLS);
	std::this_thread::sleep_for(200ms);

	/*
	 * One packet a run would take 500 runs. The broker's window of 20
	 * unacknowledged messages refills while the client takes them.
	 */
	unsigned runs = 0;
	EXPECT_TRUE(run_until(client, [&] {
		runs += messages.size() < CALLS;
		return messages.size() == CALLS; }, 20s)) << messages.size();

	EXPECT_LE(runs, 50u);
}


TEST_F(Broker_test, publications_go_out_without_waiting_for_acknowledgements)
{
	broker.start("server");

	Device client { *this, "ca.pem" };
	ASSERT_NO_FATAL_FAILURE(connect_and_subscribe(client));

	Subscriber peer { };
	peer.start("$iothub/methods/res/#");

	/* answers to a burst of calls, made within one run as the agent makes them */
	enum { ANSWERS = 200 };
	JSON::Object const payload;
	for (unsigned i = 0; i < ANSWERS; i++)
		client.publish(MQTT::Topic("$iothub/methods/res/200/?$rid=", i), payload);
	client.run();

	/* without further runs, so no acknowledgement can release a held-back one */
	auto const end = std::chrono::steady_clock::now() + 10s;
	while (peer.messages().size() < ANSWERS && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(50ms);

	EXPECT_EQ(peer.messages().size(), size_t(ANSWERS));
}


struct Refusal_case { char const *server_cert, *host, *reason; };

struct Refusal : Broker_test, testing::WithParamInterface<Refusal_case> { };

TEST_P(Refusal, broker_without_a_valid_certificate_is_not_used)
{
	broker.start(GetParam().server_cert);

	Device client { *this, "ca.pem" };
	client.connect(GetParam().host, "device-1", on_connect);

	std::string const failed = std::string("Warning: MQTT: connecting to '")
	                         + GetParam().host + "' failed";
	ASSERT_TRUE(run_until(client, [&] { return count_logged(failed) >= 1; }));
	EXPECT_TRUE(env.logged(GetParam().reason)) << testing::PrintToString(env.log());
	EXPECT_TRUE(connects.empty());
	EXPECT_THROW(client.publish("devices/device-1/messages/events/"), MQTT::Exception);
}

INSTANTIATE_TEST_SUITE_P(Certificates, Refusal, testing::Values(
	Refusal_case { "untrusted", "localhost", "certificate verify failed: server certificate "
	                                         "refused: unable to get local issuer certificate" },
	Refusal_case { "self_signed", "localhost", "certificate verify failed: server certificate "
	                                           "refused: self-signed certificate" },
	Refusal_case { "misnamed",  "localhost", "host name verification failed" },
	Refusal_case { "server",    "127.0.0.2", "connection refused" },
	Refusal_case { "server",    "nonexistent.invalid", "Lookup error" }
),
	[] (auto const &info) {
		return readable_name(std::string(info.param.server_cert) + " " + info.param.host); });


struct Client_refusal_case { char const *what, *client_cert, *reason; int attempts; };

struct Client_refusal : Broker_test, testing::WithParamInterface<Client_refusal_case> { };

TEST_P(Client_refusal, broker_refusing_the_client_certificate_is_named_in_every_attempt)
{
	Client_refusal_case const &c = GetParam();
	broker.start("server");

	/* "ended" was made with no days of validity, so it has ended a second later */
	std::this_thread::sleep_for(1100ms);

	std::string const cert = c.client_cert + std::string(".pem");
	std::string const key  = c.client_cert + std::string(".key");
	MQTT::Client client { env, "device-1", path("ca.pem").c_str(),
	                      path(cert.c_str()).c_str(), path(key.c_str()).c_str() };
	client.connect("localhost", "device-1", on_connect);

	/*
	 * TLS 1.3 sends the broker's verdict on the client's certificate after
	 * the handshake, so the client meets it only when it reads or writes
	 */
	std::string const failed = "Warning: MQTT: connecting to 'localhost' failed";
	ASSERT_TRUE(run_until(client, [&] { return count_logged(failed) >= c.attempts; }, 60s));
	for (std::string const &line : env.log()) {
		if (line.find(failed) == 0) {
			EXPECT_NE(line.find(c.reason), std::string::npos) << line; }
	}
	EXPECT_TRUE(connects.empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, Client_refusal, testing::Values(
	Client_refusal_case { "other_ca", "stranger", "alert unknown ca", 3 },
	Client_refusal_case { "ended", "ended",
	                      "alert certificate expired: the client certificate has ended", 1 }),
	[] (auto const &info) { return std::string(info.param.what); });


TEST_F(Broker_test, failed_attempts_back_off_from_one_second_doubling)
{
	Device client { *this, "ca.pem" };
	client.connect("127.0.0.1", "device-1", on_connect);

	ASSERT_TRUE(run_until(client, [&] {
		return count_logged("attempt 2, retrying in ") >= 1; }, 20s));

	/* announced delays: 1 s, then 2 s, each plus up to 5 s of jitter */
	auto delay_of = [&] (std::string const &attempt) -> long {
		for (std::string const &line : env.log()) {
			size_t const at = line.find(attempt + ", retrying in ");
			if (at != std::string::npos)
				return std::stol(line.substr(at + attempt.size() + 14));
		}
		return -1; };

	long const first = delay_of("attempt 1"), second = delay_of("attempt 2");
	EXPECT_TRUE(first  >= 1000 && first  <= 6000) << first;
	EXPECT_TRUE(second >= 2000 && second <= 7000) << second;
	EXPECT_TRUE(connects.empty());
}


TEST_F(Broker_test, silent_peer_counts_as_failed_attempt_after_the_timeout)
{
	/* takes the connection, never answers the TLS handshake */
	pid_t silent = spawn({ "/usr/bin/python3", "-c",
		"import socket, time\n"
		"s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
		"s.bind(('127.0.0.1', 8883)); s.listen(4); time.sleep(300)\n" });
	for (int i = 0; i < 500 && !accepts(8883); i++)
		std::this_thread::sleep_for(10ms);

	Device client { *this, "ca.pem" };
	client.connect("127.0.0.1", "device-1", on_connect);

	EXPECT_TRUE(run_until(client, [&] {
		return env.logged("Warning: MQTT: connecting to '127.0.0.1' failed (timed out)"
		                  ", attempt 1"); }, 60s));
	EXPECT_TRUE(connects.empty());
	stop(silent);
}


TEST_F(Broker_test, missing_tls_file_fails_construction)
{
	EXPECT_THROW(Device(*this, "missing.pem"), MQTT::Exception);
	EXPECT_TRUE(env.logged("Error: MQTT: failed to use the TLS files with CA"));
}
