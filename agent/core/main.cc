/*
 * \brief  Start-up, settings and connection sequence of cloudlink
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* libc includes */
#include <curl/curl.h>

/* local includes */
#include <agent/check/self_check.h>
#include <agent/core/callbacks.h>
#include <agent/core/main.h>
#include <agent/core/settings.h>
#include <agent/upload/file_upload_urls.h>
#include <logging/escaped.h>
#include <logging/log.h>
#include <text/outside_text.h>

using namespace Genode;
using Azure_iot_agent::State;


Main::Name Main::_registration_id() const
{
	/* verbatim up to the first NUL, the end of the content or 256 characters */
	size_t const max = min(_identity_rom.size(), Name::capacity() - 1);
	return Name(Cstring(_identity_rom.local_addr<char const>(), max));
}


bool Main::_configure()
{
	using Azure_iot_agent::Settings;

	Node const config = _config_rom.node();
	if (!Settings::complete(config)) {
		error("missing config attribute");
		return false;
	}
	Settings const settings { config };

	/* the architecture is an attribute of every "installation" report */
	if (!Outside_text::value_fits("arch", settings.arch))
		return false;

	if (!_identity_rom.valid()) {
		error("'identity' not valid");
		return false;
	}
	Name const registration_id = _registration_id();

	Logging::log("IoT Hub is '", Logging::Escaped(settings.iot_hub_hostname), "'");
	Logging::log("registration ID is '", Logging::Escaped(registration_id), "'");

	_mqtt_keep_alive_sec = settings.mqtt_keep_alive_sec;
	_provisioning_client.construct(settings.iot_dps_id_scope, registration_id);
	_hub_client.construct(settings.iot_hub_hostname, registration_id);
	_depot_installer.construct(_env, settings.arch, settings.depot_download_requests_max);

	Azure_iot_client::File_upload_urls const urls { _hub_client->hostname(),
	                                                _hub_client->device_id() };
	_file_uploader.construct(_env, urls.request, urls.notification,
		Azure_iot_client::Tls_files { ROOT_CA_CERTIFICATES, CERTIFICATE, PRIVATE_KEY });
	return true;
}


void Main::_handle_state_timer()
{
	/* a failed transition is tried again on the next tick, its log held back */
	Libc::with_libc([&] {
		_state_log.run(_state_timer.elapsed_us(), [&] { _step(); }); });
}


void Main::_step()
{
	/* a state changes only after the work of its transition returned */
	switch (_state) {

	case State::CONNECT_PROVISIONING:
		_connect_to_dps();
		_state = State::AWAIT_PROVISIONING_REQUEST;
		break;

	case State::AWAIT_PROVISIONING_REQUEST:
		if (_provisioning_requested)
			_state = State::AWAIT_PROVISIONING;
		break;

	case State::AWAIT_PROVISIONING:
		if (_provisioned) {
			_close_dps_connection();
			_connect_to_hub();
			_state = State::AWAIT_HUB_SESSION;
		} else if (_provisioning_failed) {
			Logging::error("entering idle state");
			_state = State::IDLE;
		}
		break;

	case State::AWAIT_HUB_SESSION:

		/* a client built after a certificate change must have connected too */
		if (_hub_connected && _mqtt_hub_client_subscribed) {
			Logging::log("periodically updating device twin reported properties");
			_twin_update_timer.sigh(_twin_update_handler);
			_twin_update_timer.trigger_periodic(TWIN_UPDATE_PERIOD_US);
			_state = State::REQUEST_TWIN;
		}
		break;

	case State::REQUEST_TWIN:
		_request_twin_document();
		break;

	case State::AWAIT_TWIN:
		if (_twin_received) {
			Logging::log("entering loop state");
			_state = State::LOOP;
		}
		break;

	case State::IDLE:
		_close_dps_connection();
		_mqtt_hub_client_run_timer.trigger_periodic(0);
		_state_timer.trigger_periodic(0);
		break;

	case State::NONE:
	case State::LOOP:
		break;
	}
}


void Main::_handle_certificate_update()
{
	_certificate_lifetime.certificate_changed();
	_state = State::CONNECT_PROVISIONING;
}


void Main::_handle_mqtt_provisioning_client_run_timer()
{
	/* a run already due when provisioning closed its connection finds none */
	if (!_mqtt_provisioning_client.constructed())
		return;

	Libc::with_libc([&] { _mqtt_provisioning_client->run(); });
}


void Main::_handle_mqtt_hub_client_run_timer()
{
	Libc::with_libc([&] { _mqtt_hub_client->run(); });
}


void Main::_build_mqtt_client(Constructible<MQTT::Client> &client,
                              Timer::Connection &run_timer, Name const &client_id)
{
	/* an old client goes with its processing time, so a failed build leaves none */
	if (client.constructed())
		run_timer.trigger_periodic(0);

	client.construct(_env, client_id, ROOT_CA_CERTIFICATES, CERTIFICATE, PRIVATE_KEY);
	client->keep_alive(_mqtt_keep_alive_sec);
}


void Main::_run_mqtt_client(Timer::Connection &run_timer, Signal_handler<Main> &run_handler)
{
	run_timer.sigh(run_handler);
	run_timer.trigger_periodic(MQTT_RUN_PERIOD_US);
}


void Libc::Component::construct(Libc::Env &env)
{
	Libc::with_libc([] { (void)curl_global_init(CURL_GLOBAL_ALL); });

	/* the one 'Main' lives until the process exits */
	static Main main { env };
	Cloudlink::_main = &main;

	using Azure_iot_agent::Self_check;
	using Azure_iot_agent::Settings;

	if (Self_check::alone) {
		bool const passed = Libc::with_libc([] { return Cloudlink::_main->_self_check(); });
		env.parent().exit(passed ? 0 : 1);
		return;
	}

	if (Settings::check_asked(main._config_rom.node()))
		Libc::with_libc([] { (void)Cloudlink::_main->_self_check(); });

	if (!Libc::with_libc([] { return Cloudlink::_main->_configure(); }))
		return;

	main._certificate_rom.sigh(main._certificate_handler);
	main._certificate_lifetime.start();
	main._state = State::CONNECT_PROVISIONING;
	main._state_timer.sigh(main._state_timer_handler);
	main._state_timer.trigger_periodic(Main::STATE_PERIOD_US);
}
