/*
 * \brief  Self-check of the agent's set-up, member of 'Main'
 */

/* local includes */
#include <agent/check/self_check.h>
#include <agent/core/main.h>


// Hands the settings, identity, TLS file paths and DPS endpoint to a Self_check and returns its
// verdict.
bool Main::_self_check()
{
	using Azure_iot_agent::Self_check;

	// Without a valid ROM the name stays empty and the content is not read.
	bool const identity_valid = _identity_rom.valid();
	Self_check::Identity const identity { identity_valid,
	                                      identity_valid ? _registration_id() : Name() };

	Self_check check { _config_rom.node(), identity,
	                   { ROOT_CA_CERTIFICATES, CERTIFICATE, PRIVATE_KEY },
	                   Azure::IoT_provisioning_client::endpoint() };
	return check.run();
}
