/*
 * \brief  Fuzz target: direct-method calls through the agent's dispatch
 *
 * The input is the method name (first line), the request ID (second line)
 * and the payload (the rest), sent as the hub sends a call. A call whose
 * topic parses and whose payload the MQTT layer delivers is answered
 * exactly once, under its request ID, with the status and payload of the
 * method table; any other call is not answered. The log stays printable.
 */

/* Azure SDK includes */
#include <azure/az_iot.h>

/* standard includes */
#include <cstring>
#include <filesystem>
#include <string>

/* local includes */
#include <json/tokenizer.h>
#include <mqtt/client.h>
#include <tests/fuzz/agent.h>
#include <tests/fuzz/fuzz.h>

using Fuzz::check;
using std::string;

namespace {

	struct Answer { bool given; string topic, payload; };

	az_iot_hub_client &sdk_client()
	{
		static az_iot_hub_client client { };
		static bool const ok = az_result_succeeded(az_iot_hub_client_init(&client,
			az_span_create_from_str(const_cast<char *>("127.0.0.1:1")),
			az_span_create_from_str(const_cast<char *>("device-1")), nullptr));
		check(ok, "the SDK's client starts");
		return client;
	}
}


/*
 * Status of an upload of the device's log directory: the hub is a closed
 * port, so the upload of a file fails, and so does a directory that is not
 * there, while one without files is uploaded at once
 */
static unsigned log_upload_status()
{
	namespace fs = std::filesystem;
	std::error_code error { };
	for (fs::directory_entry const &entry : fs::directory_iterator("/etc/log", error))
		if (entry.is_regular_file())
			return 500;
	return error ? 500 : 200;
}


/* the answer of the method table to 'name' with 'payload' */
static void answer(string const &name, JSON::Object const &payload, unsigned &status,
                   string &response)
{
	bool const empty = payload.equals(JSON::Object());
	status   = 200;
	response = "{ }";

	if (name == "upload_log_files") {
		status = empty ? log_upload_status() : 400;
	} else if (name == "reboot" || name == "factory_reset") {
		status = empty ? 200 : 400;
	} else if (name == "test_echo") {
		if (payload.has("message")) response = payload.text();
		else                        status   = 400;
	} else
		status = 404;
}


/* the answer the call deserves, as far as the SDK and the MQTT layer let it through */
static Answer expected(string const &topic, string const &payload_text)
{
	az_iot_hub_client_method_request request { };
	az_span const span = az_span_create((uint8_t *)const_cast<char *>(topic.c_str()),
	                                    int32_t(std::strlen(topic.c_str())));
	if (std::strlen(topic.c_str()) >= MQTT::Topic::capacity()
	 || az_result_failed(az_iot_hub_client_methods_parse_received_topic(&sdk_client(), span,
	                                                                     &request)))
		return { false, "", "" };

	string const name((char const *)az_span_ptr(request.name), size_t(az_span_size(request.name)));

	Answer result { false, "", "" };
	auto deliver = [&] (JSON::Object const &payload) {
		unsigned status = 0;
		answer(name, payload, status, result.payload);

		char buffer[MQTT::Topic::capacity()];
		if (az_result_succeeded(az_iot_hub_client_methods_response_get_publish_topic(
		        &sdk_client(), request.request_id, uint16_t(status), buffer, sizeof(buffer),
		        nullptr)))
			result = { true, buffer, result.payload };
	};

	/* an empty payload comes as an empty object, text that is no JSON not at all */
	try {
		if (payload_text.empty()) deliver(JSON::Object());
		else JSON::Tokenizer().with_document(payload_text.c_str(), payload_text.size(),
		                                     deliver, [] { });
	}
	catch (JSON::Exception) { }   /* nested too deeply for the MQTT layer */
	return result;
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Fuzz::Agent &agent = Fuzz::agent();
	Fuzz::Input  input { data, size };

	string const name    = input.line();
	string const rid     = input.line();
	string const payload = input.rest();
	string const topic   = "$iothub/methods/POST/" + name + "/?$rid=" + rid;

	Answer const answer = expected(topic, payload);
	agent.receive(topic, payload);

	unsigned answers = 0;
	for (Agent_test::Call const &call : agent.run.calls()) {
		if (call.topic.rfind("$iothub/methods/res/", 0) != 0)
			continue;
		answers++;
		check(answer.given && call.topic == answer.topic,
		      "a call is answered under its request ID with its status", call.topic);
		check(call.text == answer.payload, "a call is answered with its payload", call.text);
	}
	check(answers == (answer.given ? 1u : 0u), "a call is answered exactly once", topic);

	agent.conclude();
	return 0;
}
