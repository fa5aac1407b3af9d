/*
 * \brief  Reported property of an execution environment's state ROM
 *
 * Of the state, the value keeps the top node's type and, of its sub nodes,
 * only the children with their type, binary, name and version. A child
 * that lacks one of them refuses the whole state.
 */

#ifndef _AGENT__REPORTING__EXEC_ENV_STATE_REPORTED_GENERATOR_H_
#define _AGENT__REPORTING__EXEC_ENV_STATE_REPORTED_GENERATOR_H_

/* local includes */
#include <agent/reporting/rom_reported_generator.h>

namespace Azure_iot_agent { class Device_twin_exec_env_state_reported_generator; }


class Azure_iot_agent::Device_twin_exec_env_state_reported_generator
:
	public Device_twin_rom_reported_generator
{
	private:

		JSON::Object _generate(JSON::Object const &state) override;

	public:

		Device_twin_exec_env_state_reported_generator(Genode::Env &env, char const *rom_name,
		                                              Azure::Device_twin &twin,
		                                              char const *key = nullptr)
		:
			Device_twin_rom_reported_generator(env, rom_name, twin, key,
			                                   Started_by_derived())
		{
			_start();
		}
};

#endif /* _AGENT__REPORTING__EXEC_ENV_STATE_REPORTED_GENERATOR_H_ */
