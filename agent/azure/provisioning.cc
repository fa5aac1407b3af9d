/*
 * \brief  Registration with the Device Provisioning Service, members of 'Main'
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* libc includes */
#include <stdlib.h>

/* local includes */
#include <agent/core/callbacks.h>
#include <agent/core/main.h>
#include <logging/escaped.h>
#include <logging/log.h>
#include <mqtt/policy.h>

using namespace Genode;


static Genode::uint64_t microseconds(MQTT::Policy::Milliseconds ms)
{
	return (Genode::uint64_t)ms.count() * 1000;
}


void Main::_connect_to_dps()
{
	Logging::log("connecting to IoT DPS");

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
	_send_registration_request();

	_provisioning_requested = true;
}


void Main::_send_registration_request()
{
	_provisioned         = false;
	_provisioning_failed = false;

	_mqtt_provisioning_client->publish(_provisioning_client->register_topic());
}


void Main::_arm_register_retry(Genode::uint64_t us)
{
	_register_retry_timer.sigh(_register_retry_handler);
	_register_retry_timer.trigger_once(us);
}


void Main::_retry_refused_request(
	Azure::IoT_provisioning_client::Register_response const &response)
{
	/* throttling (429) and failures of the service (5xx) pass, other refusals are final */
	bool const transient = response.status == 429
	                    || (response.status >= 500 && response.status <= 599);
	if (!transient)
		return;

	/*
	 * DPS throttles a fleet that reconnects together and names the same time
	 * to all of it: the jitter keeps the fleet from returning at once, to be
	 * throttled at once again
	 */
	Genode::uint64_t const seconds = response.retry_after_seconds;
	Genode::uint64_t const us = seconds ? seconds * 1000000
	                                      + microseconds(MQTT::Policy::jitter(arc4random()))
	                                    : _register_backoff_us();

	log("retrying the refused provisioning request in ", us / 1000, " ms");
	_arm_register_retry(us);
}


Genode::uint64_t Main::_register_backoff_us()
{
	/* without a time from the service, wait as the MQTT client does before reconnecting */
	_register_refusals++;
	return microseconds(MQTT::Policy::backoff(_register_refusals, arc4random()));
}


void Main::_on_register(Name const &topic, JSON::Object const &payload)
{
	using Register_response = Azure::IoT_provisioning_client::Register_response;

	Register_response const parsed = _provisioning_client->parse(topic, payload);

	/*
	 * An error answer names no operation, so it does not replace the stored
	 * response, whose operation a status query retried later asks for
	 */
	if (parsed.status >= 400) {
		error("Azure: invalid IoT status code: ", (unsigned)parsed.status);
		_retry_refused_request(parsed);
		return;
	}

	_register_response.construct(parsed);
	_register_refusals = 0;

	Register_response const &response = *_register_response;

	log("received device provisioning message");

	switch (response.operation_status) {

	case AZ_IOT_PROVISIONING_STATUS_UNASSIGNED:
	case AZ_IOT_PROVISIONING_STATUS_ASSIGNING:
		log("provisioning not yet complete, retrying after timeout");
		_arm_register_retry((Genode::uint64_t)response.retry_after_seconds * 1000000);
		break;

	case AZ_IOT_PROVISIONING_STATUS_ASSIGNED:
		log("provisioning successful");
		_warn_of_other_assigned_hub(response);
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


void Main::_warn_of_other_assigned_hub(
	Azure::IoT_provisioning_client::Register_response const &response)
{
	/*
	 * The agent connects to the configured hub whatever DPS assigns. With an
	 * allocation over several hubs, that may be another hub than the one
	 * that holds the device's registration.
	 */
	az_span const assigned = response.registration_state.assigned_hub_hostname;
	Name const assigned_hub { Cstring((char const *)az_span_ptr(assigned),
	                                  size_t(az_span_size(assigned))) };

	if (az_span_size(assigned) > 0 && assigned_hub != _hub_client->hostname())
		Logging::warning("DPS assigned the device to IoT Hub '", Logging::Escaped(assigned_hub),
		                 "', but the agent connects to the configured '",
		                 Logging::Escaped(_hub_client->hostname()),
		                 "': set iot_hub_hostname to the assigned hub");
}


void Main::_handle_register_retry()
{
	Libc::with_libc([&] {

		/* without an operation of DPS, the registration itself was refused */
		try {
			if (_register_response.constructed())
				_mqtt_provisioning_client->publish(
					_provisioning_client->query_status_topic(*_register_response));
			else
				_send_registration_request();
		}

		/* the client logged it and reconnects meanwhile, the request waits */
		catch (MQTT::Exception const &) {
			_arm_register_retry(_register_backoff_us()); }
	});
}
