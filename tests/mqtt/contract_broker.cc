/*
 * \brief  The client's contract held by the real client against the test
 *         broker, whose peer plays the cloud
 */

/* local includes */
#include <tests/mqtt/contract.h>
#include <tests/mqtt/test_broker.h>

/* library includes */
#include <mosquitto.h>

/* standard includes */
#include <chrono>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;


/*
 * The test binary is linked with '--wrap=mosquitto_subscribe', so that a
 * case can make libmosquitto refuse a subscription
 */
static bool subscribe_fails = false;

extern "C" int __real_mosquitto_subscribe(mosquitto *, int *, char const *, int);

extern "C" int __wrap_mosquitto_subscribe(mosquitto *mosq, int *mid, char const *sub, int qos)
{
	if (!subscribe_fails)
		return __real_mosquitto_subscribe(mosq, mid, sub, qos);

	subscribe_fails = false;
	return MOSQ_ERR_NOMEM;
}


struct Broker_cloud : Contract::Cloud
{
	Host_test::Env &env;

	Test_broker::Broker           _broker     { };
	Test_broker::Subscriber       _subscriber { };
	std::unique_ptr<MQTT::Client> _client     { };

	Broker_cloud(Host_test::Env &env) : env(env)
	{
		subscribe_fails = false;
		_broker.start("server");
		_subscriber.start("devices/#");
	}

	MQTT::Client &client() override
	{
		using Test_broker::path;

		if (!_client)
			_client = std::make_unique<MQTT::Client>(env, "device-1", path("ca.pem").c_str(),
			                                         path("client.pem").c_str(),
			                                         path("client.key").c_str());
		return *_client;
	}

	MQTT::Topic host() const override { return "localhost"; }

	void connect(MQTT::Connect_callback callback) override
	{
		client().connect(host(), "device-1", callback);
	}

	void drop() override
	{
		Test_broker::take_over("device-1");
		EXPECT_TRUE(run_until([&] { return env.logged("Warning: MQTT: connection to "
		                                              "'localhost' lost"); }));
	}

	/* the client connects again by itself */
	void accept_reconnection() override { }

	void fail_next_subscribe() override { subscribe_fails = true; }

	void send(std::string const &topic, std::string const &payload) override
	{
		/*
		 * The client is driven meanwhile, as by the agent, so that what it
		 * has to send (a subscription made in a callback) reaches the broker
		 * before the message does
		 */
		for (unsigned i = 0; i < 10; i++) {
			client().run();
			std::this_thread::sleep_for(10ms);
		}
		Test_broker::publish(topic, payload);
	}

	Contract::Lines received() override { return _subscriber.messages(); }

	bool run_until(std::function<bool()> const &done) override
	{
		auto const end = std::chrono::steady_clock::now() + 30s;
		while (!done() && std::chrono::steady_clock::now() < end) {
			client().run();
			std::this_thread::sleep_for(10ms);
		}
		return done();
	}
};


void Contract::set_up_suite() { Test_broker::set_up(); }


std::string Contract::unavailable()
{
	return geteuid() == 0 ? "" : "needs root for a private network namespace";
}


std::unique_ptr<Contract::Cloud> Contract::cloud(Host_test::Env &env)
{
	if (!Test_broker::ready()) {
		ADD_FAILURE() << "the broker's namespace could not be set up";
		return nullptr;
	}
	return std::make_unique<Broker_cloud>(env);
}


CONTRACT_INSTANTIATE(Real);
