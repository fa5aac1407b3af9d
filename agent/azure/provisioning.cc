/*
 * \brief  Registration with the Device Provisioning Service, members of 'Main'
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* local includes */
#include <agent/core/callbacks.h>
#include <agent/core/main.h>

using namespace Genode;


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
