/*
 * \brief  Direct methods called by IoT Hub, members of 'Main'
 *
 * Every call whose topic parses gets exactly one response, published once
 * the method's work is done.
 */

/* local includes */
#include <agent/core/main.h>
#include <logging/escaped.h>
#include <logging/log.h>

using namespace Genode;


/* the device's log directory, uploaded by "upload_log_files" */
static char const * const LOG_DIRECTORY = "/etc/log";

enum : uint16_t { STATUS_OK = 200, STATUS_MALFORMED = 400, STATUS_UNKNOWN = 404,
                  STATUS_TOO_LARGE = 413 };

/* the largest response IoT Hub takes: it closes the connection of a larger one */
enum : size_t { RESPONSE_MAX = 128 * 1024 };


static bool empty_object(JSON::Object const &payload) {
	return payload.equals(JSON::Object()); }


/* a string as its characters, any other value as its JSON text */
static String<1025> message_text(JSON::Object const &message)
{
	if (Genode::strcmp(message.type_name(), "string") == 0)
		return message.string<1025>();

	return String<1025>(Cstring(message.text()));
}


static bool named(Azure::IoT_hub_client::Method_request const &request, char const *name) {
	return az_span_is_content_equal(request.name,
	                                az_span_create_from_str(const_cast<char *>(name))); }


void Main::_on_direct_method(Name const &topic, JSON::Object const &payload)
{
	Azure::IoT_hub_client::Method_request const request =
		_hub_client->parse_method_topic(topic);

	char name[1024] { };
	az_span_to_str(name, sizeof(name), request.name);

	uint16_t     status   = STATUS_OK;
	JSON::Object response { };

	/* name and message come from the cloud, written so they cannot forge log lines */
	Logging::log("received direct method request for '", Logging::Escaped(name), "'");

	auto malformed = [&] {
		Logging::error("malformed arguments");
		status = STATUS_MALFORMED;
	};

	if (named(request, "upload_log_files")) {
		if (empty_object(payload))
			status = _file_uploader->upload_directory(
				Azure_iot_client::File_uploader::Path(LOG_DIRECTORY));
		else
			malformed();

	} else if (named(request, "reboot")) {
		if (empty_object(payload))
			_system.reboot();
		else
			malformed();

	} else if (named(request, "factory_reset")) {
		if (empty_object(payload))
			_system.factory_reset();
		else
			malformed();

	} else if (named(request, "test_echo")) {
		try {
			Logging::log(Logging::Escaped(message_text(payload.member("message"))));
			response = payload;
		}
		catch (JSON::Exception) { malformed(); }

	} else {
		Logging::error("unknown direct method");
		status = STATUS_UNKNOWN;
	}

	/* the echo of a request near the limit can pass it in the agent's spacing */
	size_t const size = Genode::strlen(response.text());
	if (size > RESPONSE_MAX) {
		Logging::error("response of ", size, " bytes, IoT Hub takes ", (size_t)RESPONSE_MAX,
		               " at most");
		status   = STATUS_TOO_LARGE;
		response = JSON::Object();
	}

	_mqtt_hub_client->publish(_hub_client->method_response_topic(request, status), response);
}
