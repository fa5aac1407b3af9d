/*
 * \brief  The agent in the loop state, for the fuzz targets
 */

/* local includes */
#include <tests/fuzz/agent.h>
#include <tests/fuzz/fuzz.h>

using namespace Agent_test;


/* a hub that no connection reaches: a closed port of loopback */
static string const UNREACHABLE_HUB_CONFIG =
	"<config arch=\"arm_v8a\" iot_hub_hostname=\"127.0.0.1:1\" iot_dps_id_scope=\"0ne0001\"/>";


Fuzz::Agent &Fuzz::agent()
{
	/*
	 * Never destroyed: the agent's 'Main', a static of its entry point,
	 * is destroyed at the exit of the process and needs the environment
	 */
	static Agent &instance = *new Agent();
	return instance;
}


Fuzz::Agent::Agent() : run(UNREACHABLE_HUB_CONFIG, "device-1")
{
	run.reach_loop();
	check(run.env.logged("entering loop state"), "the agent reaches the loop state");
	conclude();
}


void Fuzz::Agent::receive(string const &topic, string const &payload)
{
	run.receive(HUB, topic, payload);
}


std::optional<string> Fuzz::Agent::publish_reported()
{
	run.disconnected(HUB);
	run.connected(HUB, 1);
	run.advance(SECOND);

	/* a tick may have come while the input was handled, the calls are the input's */
	std::optional<string> patch { };
	for (size_t i = 0; i < run.calls().size(); i++) {
		Call const &call = run.calls()[i];
		if (call.kind == Call::PUBLISH && call.topic.find("/properties/reported/") != string::npos)
			patch = call.text;
	}
	return patch;
}


void Fuzz::Agent::conclude()
{
	check_printable(run.env.log());
	run.env.forget_history();
	MQTT::Recording::forget_calls();
}
