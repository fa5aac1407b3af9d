/*
 * \brief  What an MQTT client promises its user, as cases that run against
 *         the real client and against the recording stand-in
 *
 * The cases (contract_test.cc) drive the client through a 'Contract::Cloud'
 * that the test binary links in, as it links in the client: the test broker
 * with its peer for the real client (contract_broker.cc), the recording's
 * script for the stand-in (contract_recording.cc). Each binary instantiates
 * the suites 'Client_contract' and 'Payload_contract' with the tables below.
 */

#ifndef _TESTS__MQTT__CONTRACT_H_
#define _TESTS__MQTT__CONTRACT_H_

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <mqtt/client.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Contract {

	using Lines = std::vector<std::string>;

	struct Cloud;
	struct Fixture;
	struct Case;
	struct Payload;
	struct Client_contract;
	struct Payload_contract;

	/*
	 * Provided by the cloud that the binary links in
	 */

	/**
	 * Once a process, before the first case
	 */
	void set_up_suite();

	/**
	 * Why the cloud cannot run here, empty if it can
	 */
	std::string unavailable();

	/**
	 * The cloud of one case, or none after a test failure
	 */
	std::unique_ptr<Cloud> cloud(Host_test::Env &env);

	extern std::vector<Case>    const cases;
	extern std::vector<Payload> const payloads;
}


/**
 * The cloud side of one client, "device-1", and the driving of that client
 */
struct Contract::Cloud
{
	virtual ~Cloud() = default;

	/**
	 * The client under test, built on first use with the device's TLS files
	 */
	virtual MQTT::Client &client() = 0;

	/**
	 * Host name under which the client reaches this cloud
	 */
	virtual MQTT::Topic host() const = 0;

	/**
	 * Let the client connect with 'callback', accepting its attempts
	 */
	virtual void connect(MQTT::Connect_callback callback) = 0;

	/**
	 * End the client's connection, returning once the client noticed
	 */
	virtual void drop() = 0;

	/**
	 * Accept the client's next connection after a loss
	 */
	virtual void accept_reconnection() = 0;

	/**
	 * Let the next subscription that the client makes at the broker fail,
	 * as when libmosquitto refuses the call
	 */
	virtual void fail_next_subscribe() = 0;

	/**
	 * Publish 'payload' to the client on 'topic'
	 */
	virtual void send(std::string const &topic, std::string const &payload) = 0;

	/**
	 * What the client published, as "topic payload" lines in order
	 */
	virtual Lines received() = 0;

	/**
	 * Drive the client as the agent does until 'done' or the deadline
	 */
	virtual bool run_until(std::function<bool()> const &done) = 0;
};


struct Contract::Case
{
	char const *what;
	void (*run)(Fixture &);
};


/**
 * A payload from the cloud and what the message callback sees of it, as
 * "<type> <JSON text>", or nullptr if the client drops it as not JSON
 */
struct Contract::Payload
{
	char const *what;
	std::string payload;
	char const *seen;
};


struct Contract::Fixture : testing::Test
{
	static void SetUpTestSuite() { set_up_suite(); }

	Host_test::Env         env   { };
	std::unique_ptr<Cloud> cloud { };

	void SetUp() override
	{
		std::string const reason = unavailable();
		if (!reason.empty())
			GTEST_SKIP() << reason;

		cloud = Contract::cloud(env);
		ASSERT_TRUE(cloud);
	}

	/* log lines that start with 'text' */
	size_t count_logged(std::string const &text) const
	{
		size_t n = 0;
		for (std::string const &line : env.log())
			n += (line.rfind(text, 0) == 0);
		return n;
	}
};


struct Contract::Client_contract  : Fixture, testing::WithParamInterface<Case>    { };
struct Contract::Payload_contract : Fixture, testing::WithParamInterface<Payload> { };


namespace Contract {

	/* parameters print as their names */
	template <typename T> requires requires (T const &t) { t.what; }
	std::ostream &operator << (std::ostream &out, T const &c) { return out << c.what; }

	template <typename T>
	std::string name(testing::TestParamInfo<T> const &info) { return info.param.what; }
}

using Contract::Client_contract;
using Contract::Payload_contract;

/**
 * Instantiate both suites for the cloud of this binary, named 'PREFIX/...'
 */
#define CONTRACT_INSTANTIATE(PREFIX) \
	INSTANTIATE_TEST_SUITE_P(PREFIX, Client_contract, \
	                         testing::ValuesIn(Contract::cases), \
	                         [] (auto const &info) { return Contract::name(info); }); \
	INSTANTIATE_TEST_SUITE_P(PREFIX, Payload_contract, \
	                         testing::ValuesIn(Contract::payloads), \
	                         [] (auto const &info) { return Contract::name(info); })

#endif /* _TESTS__MQTT__CONTRACT_H_ */
