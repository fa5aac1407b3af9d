/*
 * \brief  The one object that owns every part of cloudlink
 *
 * Members are built in declaration order and destroyed in reverse. Parts
 * that are built later or rebuilt sit in 'Constructible' slots.
 */

#ifndef _AGENT__CORE__MAIN_H_
#define _AGENT__CORE__MAIN_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/env.h>
#include <base/signal.h>
#include <timer_session/connection.h>
#include <util/noncopyable.h>
#include <util/reconstructible.h>
#include <util/string.h>
#include <libc/component.h>

/* local includes */
#include <agent/azure/hub_client.h>
#include <agent/check/certificate_lifetime.h>
#include <agent/azure/provisioning_client.h>
#include <agent/core/device_twin.h>
#include <agent/core/state.h>
#include <agent/management/config_report.h>
#include <agent/management/deploy_file.h>
#include <agent/management/depot_installer.h>
#include <agent/management/system.h>
#include <agent/reporting/connect_telemetry.h>
#include <agent/reporting/lastboot_telemetry.h>
#include <agent/reporting/reported_generators.h>
#include <agent/reporting/reported_publication.h>
#include <agent/reporting/resource_consumption_telemetry.h>
#include <agent/upload/file_uploader.h>
#include <json/object.h>
#include <logging/repetition.h>
#include <mqtt/client.h>


class Main : Genode::Noncopyable
{
	public:

		using Name  = Genode::String<257>;
		using State = Azure_iot_agent::State;

	private:

		/* TLS files of the device, shared by both MQTT clients and the file uploader */
		static constexpr char const *ROOT_CA_CERTIFICATES = "/etc/azure/root_ca_certificates";
		static constexpr char const *CERTIFICATE          = "/etc/azure/certificate";
		static constexpr char const *PRIVATE_KEY          = "/etc/azure/private_key";

		/* timer periods in microseconds */
		enum : Genode::uint64_t {
			STATE_PERIOD_US       =  200000,
			MQTT_RUN_PERIOD_US    =   10000,
			TWIN_UPDATE_PERIOD_US = 1000000,
		};

		Genode::Env &_env;

		State _state { State::NONE };

		Timer::Connection             _state_timer         { _env };
		Genode::Signal_handler<Main>  _state_timer_handler {
			_env.ep(), *this, &Main::_handle_state_timer };

		/* the lines of the ticks, of which a failing one is tried again and again */
		Logging::Repetition _state_log { };

		Genode::Attached_rom_dataspace _config_rom      { _env, "agent_config" };
		Genode::Attached_rom_dataspace _identity_rom    { _env, "identity" };
		Genode::Attached_rom_dataspace _certificate_rom { _env, "certificate" };

		Genode::Signal_handler<Main> _certificate_handler {
			_env.ep(), *this, &Main::_handle_certificate_update };

		Azure_iot_agent::Certificate_lifetime _certificate_lifetime { _env, _certificate_rom };

		/* of both MQTT clients, from "agent_config" */
		unsigned _mqtt_keep_alive_sec { 0 };

		Genode::Constructible<Azure::IoT_provisioning_client> _provisioning_client { };
		Genode::Constructible<MQTT::Client>                   _mqtt_provisioning_client { };

		bool _provisioning_requested { false };

		/*
		 * A client built after a certificate change subscribes again, so that
		 * it hears the answer to a status query still pending
		 */
		bool _mqtt_provisioning_client_subscribed { false };

		Timer::Connection            _mqtt_provisioning_client_run_timer   { _env };
		Genode::Signal_handler<Main> _mqtt_provisioning_client_run_handler {
			_env.ep(), *this, &Main::_handle_mqtt_provisioning_client_run_timer };

		Genode::Constructible<Azure::IoT_provisioning_client::Register_response>
			_register_response { };

		Timer::Connection            _register_retry_timer   { _env };
		Genode::Signal_handler<Main> _register_retry_handler {
			_env.ep(), *this, &Main::_handle_register_retry };

		/* requests retried after a back-off since the last answer that DPS took */
		unsigned long _register_refusals { 0 };

		bool _provisioned         { false };
		bool _provisioning_failed { false };

		Genode::Constructible<Azure::IoT_hub_client> _hub_client      { };
		Genode::Constructible<MQTT::Client>          _mqtt_hub_client { };

		bool _hub_connected { false };

		/*
		 * The current hub MQTT client has connected and subscribed. Subscriptions
		 * belong to one client, so a client built after a certificate change
		 * subscribes again although the session is set up.
		 */
		bool _mqtt_hub_client_subscribed { false };

		Timer::Connection            _mqtt_hub_client_run_timer   { _env };
		Genode::Signal_handler<Main> _mqtt_hub_client_run_handler {
			_env.ep(), *this, &Main::_handle_mqtt_hub_client_run_timer };

		Genode::Constructible<Azure_iot_client::File_uploader> _file_uploader { };

		Azure::Device_twin _device_twin { };

		bool _twin_received { false };

		Timer::Connection            _twin_update_timer   { _env };
		Genode::Signal_handler<Main> _twin_update_handler {
			_env.ep(), *this, &Main::_handle_twin_update_timer };

		/* a patch that fails is retried every second, under the next request ID */
		Logging::Repetition _twin_update_log { Logging::Repetition::Numbers::IGNORED };

		/* the state ROMs with content are in the first reported document */
		Azure_iot_agent::Reported_generators _reported_generators { _env, _device_twin };

		Azure_iot_agent::Reported_publication _reported_publication { };

		/* built when the hub session is first set up */
		Genode::Constructible<Azure_iot_agent::Device_lastboot_telemetry>
			_lastboot_telemetry { };
		Genode::Constructible<Azure_iot_agent::Device_connect_telemetry>
			_connect_telemetry { };
		Genode::Constructible<Azure_iot_agent::Device_resource_consumption_telemetry>
			_platform_telemetry { }, _management_telemetry { }, _dynamic_telemetry { };

		Management::Config_report _nic_router_config_report {
			_env, _device_twin, "nic_router_config" };
		Management::Config_report _management_deploy_report {
			_env, _device_twin, "management_deploy" };

		Genode::Constructible<Management::Depot_installer> _depot_installer { };

		Management::Deploy_file _dynamic_deploy_file { _env, "dynamic_deploy" };

		Management::System _system { _env };

		Name _registration_id() const;

		bool _configure();

		/* checks of the set-up, one log line each, true if all passed */
		bool _self_check();

		/* rebuild 'client', which gets processing time from 'run_timer' */
		void _build_mqtt_client(Genode::Constructible<MQTT::Client> &client,
		                        Timer::Connection &run_timer, Name const &client_id);

		void _run_mqtt_client(Timer::Connection &run_timer,
		                      Genode::Signal_handler<Main> &run_handler);

		void _connect_to_dps();
		void _close_dps_connection();
		void _subscribe_to_dps_responses();
		void _send_registration_request();
		void _arm_register_retry(Genode::uint64_t us);
		Genode::uint64_t _register_backoff_us();
		void _retry_refused_request(Azure::IoT_provisioning_client::Register_response const &);
		void _warn_of_other_assigned_hub(
			Azure::IoT_provisioning_client::Register_response const &);
		void _connect_to_hub();
		void _request_twin_document();
		void _build_telemetry();

		/* start of "upload_log_files", its answer */
		void _start_log_upload(Genode::uint16_t &status, JSON::Object &response);

		/* the dynamic deploy with the applications listed under 'key' */
		void _write_deploy_file(char const *key);

		void _step();
		void _handle_state_timer();
		void _handle_certificate_update();
		void _handle_mqtt_provisioning_client_run_timer();
		void _handle_mqtt_hub_client_run_timer();
		void _handle_register_retry();
		void _handle_twin_update_timer();

	public:

		Main(Genode::Env &env) : _env(env) { }

		/* reads the settings and starts the connection sequence */
		friend void Libc::Component::construct(Libc::Env &);

		/*
		 * Callbacks of the MQTT clients, reached through the process-wide
		 * hook since the client hands no context argument
		 */
		void _on_mqtt_provisioning_client_connect(unsigned long retries);
		void _on_register(Name const &topic, JSON::Object const &payload);
		void _on_mqtt_hub_client_connect(unsigned long retries);
		void _on_direct_method(Name const &topic, JSON::Object const &payload);
		void _on_twin_response(Name const &topic, JSON::Object const &payload);

		/* callback of the depot installer for every package it installed */
		void _on_install_package_success(Management::Depot_archive const &archive);
};

#endif /* _AGENT__CORE__MAIN_H_ */
