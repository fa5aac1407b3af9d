/*
 * \brief  The client's contract held by the recording stand-in, whose cloud
 *         is the test's script
 */

/* local includes */
#include <mqtt/recording.h>
#include <tests/mqtt/contract.h>

namespace Recording = MQTT::Recording;


// Plays the cloud by scripting events for client number 0, the one client that a case creates.
// Connections, losses and messages take effect when the client runs. The recorder's state belongs
// to the process, so it is reset at both ends of a case.
struct Script : Contract::Cloud
{
	Host_test::Env &env;

	std::unique_ptr<MQTT::Client> _client { };

	Script(Host_test::Env &env) : env(env) { Recording::reset(); }

	// The client is destroyed explicitly because members outlive the destructor body: it would
	// otherwise still exist when the recorder is reset.
	~Script() { _client.reset(); Recording::reset(); }

	MQTT::Client &client() override
	{
		if (!_client)
			_client = std::make_unique<MQTT::Client>(env, "device-1", "/ca", "/cert", "/key");
		return *_client;
	}

	MQTT::Topic host() const override { return "hub.example"; }

	void connect(MQTT::Connect_callback callback) override
	{
		client().connect(host(), "device-1", callback);
		Recording::fire_connect(0, 0);
	}

	void drop() override
	{
		Recording::drop(0);
		// The loss is only scripted until the client runs, and callers rely on it having been
		// noticed on return.
		client().run();
	}

	void accept_reconnection() override { Recording::fire_connect(0, 0); }

	void fail_next_subscribe() override { Recording::fail_next_subscribe(); }

	void send(std::string const &topic, std::string const &payload) override
	{
		Recording::inject(0, topic, payload);
	}

	Contract::Lines received() override
	{
		Contract::Lines lines;
		// A publication without payload becomes its topic and a trailing space.
		for (Recording::Call const &call : Recording::calls())
			if (call.kind == Recording::Call::PUBLISH)
				lines.push_back(call.topic + " " + call.text);
		return lines;
	}

	/* scripted events wait for the next run, those scripted by callbacks too */
	bool run_until(std::function<bool()> const &done) override
	{
		// Bounded by runs instead of time, as no event comes from outside the process. If 'done'
		// already holds, the client does not run.
		for (unsigned i = 0; i < 10 && !done(); i++)
			client().run();
		return done();
	}
};


void Contract::set_up_suite() { }


std::string Contract::unavailable() { return ""; }


std::unique_ptr<Contract::Cloud> Contract::cloud(Host_test::Env &env)
{
	return std::make_unique<Script>(env);
}


CONTRACT_INSTANTIATE(Recording);
