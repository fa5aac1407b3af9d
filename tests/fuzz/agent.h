/*
 * \brief  The agent in the loop state, for the fuzz targets that drive
 *         it with input from the cloud and the device
 *
 * One agent serves all inputs of a run: it is built once, through its real
 * entry point on the test environment with the recording MQTT client, and
 * brought to the loop state. Its hub host is a closed loopback port, so
 * that nothing an input makes it do reaches beyond this machine.
 */

#ifndef _TESTS__FUZZ__AGENT_H_
#define _TESTS__FUZZ__AGENT_H_

/* local includes */
#include <tests/agent/agent.h>

namespace Fuzz {

	struct Agent;

	/**
	 * The agent, brought to the loop state at the first call
	 */
	Agent &agent();
}


struct Fuzz::Agent
{
	Agent_test::Agent run;

	Agent();

	/**
	 * Deliver a message from the hub and let the agent handle it
	 */
	void receive(std::string const &topic, std::string const &payload);

	/**
	 * Connect the hub anew, which makes the whole reported document go out,
	 * and let the twin-update timer tick
	 *
	 * \return  payload of the last reported-properties patch published
	 *          since the input came, or nothing if there was none
	 */
	std::optional<std::string> publish_reported();

	/**
	 * Text of the latest submission of report 'label'
	 */
	std::string report(std::string const &label) const {
		return run.env.report(label).value_or(""); }

	/**
	 * Check the log of the input, then forget it, the reports but the
	 * latest and the MQTT calls
	 */
	void conclude();
};

#endif /* _TESTS__FUZZ__AGENT_H_ */
