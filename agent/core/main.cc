/*
 * \brief  Start-up, settings and connection sequence of cloudlink
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* libc includes */
#include <curl/curl.h>

/* local includes */
#include <agent/core/main.h>
#include <agent/core/settings.h>

using namespace Genode;
using Azure_iot_agent::State;


/* TLS files of the device, shared by both MQTT clients */
static char const * const ROOT_CA_CERTIFICATES = "/etc/azure/root_ca_certificates";
static char const * const CERTIFICATE          = "/etc/azure/certificate";
static char const * const PRIVATE_KEY          = "/etc/azure/private_key";


/*
 * The MQTT client's callbacks carry no context argument, so they reach
 * 'Main' through the process-wide hook and run its member of the same name.
 */
namespace Cloudlink {

	Main *_main;

	void _on_mqtt_provisioning_client_connect(unsigned long retries)
	{
		Libc::with_libc([&] { _main->_on_mqtt_provisioning_client_connect(retries); });
	}

	void _on_register(Main::Name const &topic, JSON::Object const &payload)
	{
		Libc::with_libc([&] { _main->_on_register(topic, payload); });
	}

	void _on_mqtt_hub_client_connect(unsigned long retries)
	{
		Libc::with_libc([&] { _main->_on_mqtt_hub_client_connect(retries); });
	}

	void _on_direct_method(Main::Name const &topic, JSON::Object const &payload)
	{
		Libc::with_libc([&] { _main->_on_direct_method(topic, payload); });
	}

	void _on_twin_response(Main::Name const &topic, JSON::Object const &payload)
	{
		Libc::with_libc([&] { _main->_on_twin_response(topic, payload); });
	}
}


Main::Name Main::_registration_id() const
{
	/* verbatim up to the first NUL, the end of the content or 256 characters */
	size_t const max = min(_identity_rom.size(), Name::capacity() - 1);
	return Name(Cstring(_identity_rom.local_addr<char const>(), max));
}


bool Main::_configure()
{
	using Azure_iot_agent::Settings;

	Xml_node const config = _config_rom.xml();
	if (!Settings::complete(config)) {
		error("missing config attribute");
		return false;
	}
	Settings const settings { config };

	if (!_identity_rom.valid()) {
		error("'identity' not valid");
		return false;
	}
	Name const registration_id = _registration_id();

	log("IoT Hub is '", settings.iot_hub_hostname, "'");
	log("registration ID is '", registration_id, "'");

	_provisioning_client.construct(settings.iot_dps_id_scope, registration_id);
	_hub_client.construct(settings.iot_hub_hostname, registration_id);
	return true;
}


void Main::_handle_state_timer()
{
	Libc::with_libc([&] {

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
				_mqtt_provisioning_client_run_timer.trigger_periodic(0);
				_connect_to_hub();
				_state = State::AWAIT_HUB_SESSION;
			} else if (_provisioning_failed) {
				error("entering idle state");
				_state = State::IDLE;
			}
			break;

		case State::AWAIT_HUB_SESSION:
			if (_hub_connected) {
				log("periodically updating device twin reported properties");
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
				log("entering loop state");
				_state = State::LOOP;
			}
			break;

		case State::IDLE:
			_mqtt_provisioning_client_run_timer.trigger_periodic(0);
			_mqtt_hub_client_run_timer.trigger_periodic(0);
			_state_timer.trigger_periodic(0);
			break;

		case State::NONE:
		case State::LOOP:
			break;
		}
	});
}


void Main::_handle_certificate_update()
{
	_state = State::CONNECT_PROVISIONING;
}


void Main::_handle_mqtt_provisioning_client_run_timer()
{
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
}


void Main::_run_mqtt_client(Timer::Connection &run_timer, Signal_handler<Main> &run_handler)
{
	run_timer.sigh(run_handler);
	run_timer.trigger_periodic(MQTT_RUN_PERIOD_US);
}


void Main::_connect_to_dps()
{
	log("connecting to IoT DPS");

	_build_mqtt_client(_mqtt_provisioning_client, _mqtt_provisioning_client_run_timer,
	                   _provisioning_client->client_id());
	_mqtt_provisioning_client_subscribed = false;

	_mqtt_provisioning_client->connect(Azure::IoT_provisioning_client::endpoint(),
	                                   _provisioning_client->user_name(),
	                                   Cloudlink::_on_mqtt_provisioning_client_connect);

	_run_mqtt_client(_mqtt_provisioning_client_run_timer,
	                 _mqtt_provisioning_client_run_handler);
}


void Main::_subscribe_to_dps_responses()
{
	_mqtt_provisioning_client->subscribe("$dps/registrations/res/#", Cloudlink::_on_register);
	_mqtt_provisioning_client_subscribed = true;
}


void Main::_on_mqtt_provisioning_client_connect(unsigned long)
{
	log("connected to IoT DPS");

	/* the registration request goes out once per lifetime */
	if (_provisioning_requested) {
		if (!_mqtt_provisioning_client_subscribed)
			_subscribe_to_dps_responses();
		return;
	}

	log("provisioning device");

	_subscribe_to_dps_responses();

	_provisioned         = false;
	_provisioning_failed = false;

	_mqtt_provisioning_client->publish(_provisioning_client->register_topic());

	_provisioning_requested = true;
}


void Main::_on_register(Name const &topic, JSON::Object const &payload)
{
	_register_response.construct(_provisioning_client->parse(topic, payload));

	Azure::IoT_provisioning_client::Register_response const &response = *_register_response;

	if (response.status >= 400) {
		error("Azure: invalid IoT status code: ", (unsigned)response.status);
		return;
	}

	log("received device provisioning message");

	switch (response.operation_status) {

	case AZ_IOT_PROVISIONING_STATUS_UNASSIGNED:
	case AZ_IOT_PROVISIONING_STATUS_ASSIGNING:
		log("provisioning not yet complete, retrying after timeout");
		_register_retry_timer.sigh(_register_retry_handler);
		_register_retry_timer.trigger_once(
			(Genode::uint64_t)response.retry_after_seconds * 1000000);
		break;

	case AZ_IOT_PROVISIONING_STATUS_ASSIGNED:
		log("provisioning successful");
		_provisioned = true;
		break;

	case AZ_IOT_PROVISIONING_STATUS_FAILED:
		error("failed to provision device: provisioning failed");
		_provisioning_failed = true;
		break;

	case AZ_IOT_PROVISIONING_STATUS_DISABLED:
		error("failed to provision device: provisioning disabled");
		_provisioning_failed = true;
		break;
	}
}


void Main::_handle_register_retry()
{
	Libc::with_libc([&] {
		_mqtt_provisioning_client->publish(
			_provisioning_client->query_status_topic(*_register_response)); });
}


void Main::_connect_to_hub()
{
	log("connecting to IoT Hub");

	_build_mqtt_client(_mqtt_hub_client, _mqtt_hub_client_run_timer,
	                   _hub_client->client_id());
	_mqtt_hub_client_subscribed = false;

	_mqtt_hub_client->connect(_hub_client->hostname(), _hub_client->user_name(),
	                          Cloudlink::_on_mqtt_hub_client_connect);

	_run_mqtt_client(_mqtt_hub_client_run_timer, _mqtt_hub_client_run_handler);
}


void Main::_on_mqtt_hub_client_connect(unsigned long)
{
	log("connected to IoT Hub");

	/* the client keeps its subscriptions over its own reconnections */
	if (_mqtt_hub_client_subscribed)
		return;

	MQTT::Client &client = *_mqtt_hub_client;

	client.subscribe("$iothub/methods/POST/#", Cloudlink::_on_direct_method);
	client.subscribe("$iothub/twin/res/#",     Cloudlink::_on_twin_response);

	/* the session is set up once per lifetime */
	if (!_hub_connected)
		client.publish(_hub_client->next_twin_document_topic());

	client.subscribe("$iothub/twin/PATCH/properties/desired/#",
	                 Cloudlink::_on_twin_response);

	_mqtt_hub_client_subscribed = true;
	_hub_connected              = true;
}


void Main::_request_twin_document()
{
	log("receiving current device twin");

	try {
		_mqtt_hub_client->publish(_hub_client->next_twin_document_topic());
		_state = State::AWAIT_TWIN;
	}
	catch (MQTT::Exception const &) {
		error("entering idle state");
		_state = State::IDLE;
	}
}


void Main::_handle_twin_update_timer()
{
	Libc::with_libc([&] {

		if (_device_twin.reported_published)
			return;

		/* the client logged the failure; the next tick retries with a new ID */
		try {
			_mqtt_hub_client->publish(_hub_client->next_twin_patch_topic(),
			                          _device_twin.reported);
			_device_twin.reported_published = true;
		}
		catch (MQTT::Exception const &) { }
	});
}


void Main::_on_direct_method(Name const &, JSON::Object const &)
{
	/* no method is offered yet, so a caller sees its call time out */
}


void Main::_on_twin_response(Name const &topic, JSON::Object const &payload)
{
	Azure::IoT_hub_client::Twin_response const response =
		_hub_client->parse_twin_topic(topic);

	if (response.status > 399) {
		error("Azure: invalid IoT status code: ", (unsigned)response.status);
		return;
	}

	try {
		switch (response.response_type) {

		case AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_GET:
			try { _device_twin.desired = payload.get("desired"); }
			catch (JSON::Exception const &) {
				throw Azure::Device_twin::Exception("missing 'desired' properties"); }
			break;

		case AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_DESIRED_PROPERTIES:

			/* a patch replaces the stored document as a whole */
			_device_twin.desired = payload;
			break;

		case AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REPORTED_PROPERTIES:
			_twin_received = true;
			return;

		default:
			throw Azure::Device_twin::Exception("invalid twin response type");
		}
	}
	catch (Azure::Device_twin::Exception const &e) {
		error("failed to update device twin: ", e.message);
		_twin_received = true;
		return;
	}

	_twin_received = true;
}


void Libc::Component::construct(Libc::Env &env)
{
	Libc::with_libc([] { (void)curl_global_init(CURL_GLOBAL_ALL); });

	/* the one 'Main' lives until the process exits */
	static Main main { env };
	Cloudlink::_main = &main;

	if (!Libc::with_libc([] { return Cloudlink::_main->_configure(); }))
		return;

	main._certificate_rom.sigh(main._certificate_handler);
	main._state = State::CONNECT_PROVISIONING;
	main._state_timer.sigh(main._state_timer_handler);
	main._state_timer.trigger_periodic(Main::STATE_PERIOD_US);
}
