/*
 * \brief  Twin responses and desired properties, members of 'Main'
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <agent/core/main.h>

using namespace Genode;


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
