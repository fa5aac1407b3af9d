/*
 * \brief  IoT Hub session and reported-properties patches, members of 'Main'
 */

/* Genode includes */
#include <base/log.h>
#include <libc/component.h>

/* local includes */
#include <agent/core/callbacks.h>
#include <agent/core/main.h>

using namespace Genode;
using Azure_iot_agent::State;


void Main::_connect_to_hub()
{
	Logging::log("connecting to IoT Hub");

	_build_mqtt_client(_mqtt_hub_client, _mqtt_hub_client_run_timer,
	                   _hub_client->client_id());
	_mqtt_hub_client_subscribed = false;

	_mqtt_hub_client->connect(_hub_client->hostname(), _hub_client->user_name(),
	                          Cloudlink::_on_mqtt_hub_client_connect);

	_run_mqtt_client(_mqtt_hub_client_run_timer, _mqtt_hub_client_run_handler);
}


void Main::_on_mqtt_hub_client_connect(unsigned long retries)
{
	log("connected to IoT Hub");

	/* the hub may have lost patches on their way, so the whole document goes out */
	_reported_publication.restart();
	_device_twin.reported_published = false;

	/*
	 * The client keeps its subscriptions over its own reconnections, but the
	 * hub does not deliver desired patches published while the device was
	 * away, so the document is fetched again
	 */
	if (_mqtt_hub_client_subscribed) {
		_connect_telemetry->send(retries);
		log("receiving current device twin");
		_mqtt_hub_client->publish(_hub_client->next_twin_document_topic());
		return;
	}

	MQTT::Client &client = *_mqtt_hub_client;

	client.subscribe("$iothub/methods/POST/#", Cloudlink::_on_direct_method);
	client.subscribe("$iothub/twin/res/#",     Cloudlink::_on_twin_response);

	/* the session is set up once per lifetime */
	if (!_hub_connected)
		client.publish(_hub_client->next_twin_document_topic());

	client.subscribe("$iothub/twin/PATCH/properties/desired/#",
	                 Cloudlink::_on_twin_response);

	if (!_hub_connected)
		_build_telemetry();

	_mqtt_hub_client_subscribed = true;
	_hub_connected              = true;

	_connect_telemetry->send(retries);
}


void Main::_request_twin_document()
{
	Logging::log("receiving current device twin");

	/*
	 * A hub that dropped the connection since the session came up would
	 * leave the agent idle for good. The client connects again by itself,
	 * and that connection requests the twin document anew.
	 */
	try { _mqtt_hub_client->publish(_hub_client->next_twin_document_topic()); }
	catch (MQTT::Exception const &) {
		Logging::warning("device twin requested again once IoT Hub is connected"); }

	_state = State::AWAIT_TWIN;
}


void Main::_handle_twin_update_timer()
{
	Libc::with_libc([&] {

		if (_device_twin.reported_published)
			return;

		/*
		 * The client logged the failure, which the next tick tries again
		 * with a new ID. While the hub is away, that is once a second.
		 */
		_twin_update_log.run(_twin_update_timer.elapsed_us(), [&] {
			_reported_publication.publish(_device_twin.reported,
				[&] (JSON::Object const &patch) {
					_mqtt_hub_client->publish(_hub_client->next_twin_patch_topic(), patch);
					return _hub_client->twin_patch_request_id(); });
			_device_twin.reported_published = true;
		});
	});
}
