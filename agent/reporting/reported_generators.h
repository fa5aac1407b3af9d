/*
 * \brief  The state ROMs of the device mirrored into its reported properties
 *
 * Each generator reports its ROM under the ROM's name. They are built in
 * this order and report every ROM that has content while they are built.
 */

#ifndef _AGENT__REPORTING__REPORTED_GENERATORS_H_
#define _AGENT__REPORTING__REPORTED_GENERATORS_H_

/* local includes */
#include <agent/reporting/exec_env_state_reported_generator.h>

namespace Azure_iot_agent { class Reported_generators; }


class Azure_iot_agent::Reported_generators : Genode::Noncopyable
{
	private:

		using Rom      = Device_twin_rom_reported_generator;
		using Exec_env = Device_twin_exec_env_state_reported_generator;

		Genode::Env        &_env;
		Azure::Device_twin &_twin;

	public:

		Rom      version                  { _env, "version",                  _twin };
		Rom      nic_router_config        { _env, "nic_router_config",        _twin };
		Rom      download_state           { _env, "download_state",           _twin };
		Exec_env platform_state           { _env, "platform_state",           _twin };
		Rom      management_deploy_config { _env, "management_deploy_config", _twin };
		Exec_env management_state         { _env, "management_state",         _twin };
		Exec_env dynamic_state            { _env, "dynamic_state",            _twin };
		Rom      dynamic_certificates     { _env, "dynamic_certificates",     _twin };

		Reported_generators(Genode::Env &env, Azure::Device_twin &twin)
		: _env(env), _twin(twin) { }
};

#endif /* _AGENT__REPORTING__REPORTED_GENERATORS_H_ */
