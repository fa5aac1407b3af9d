/*
 * \brief  IoT Hub: parse of received twin and direct-method topics
 */

#include <azure/iot/az_iot_hub_client.h>

#include "az_iot_hub_client_private.h"
#include "az_span_private.h"

#include <stddef.h>

/* Splits a received MQTT topic into the status, request id, version or method name it carries, by
   searching for fixed markers and slicing between them. Both entry points check their arguments
   and then narrow the topic from left to right; the twin one goes on to a response or a
   desired-properties helper, which share _find_property for the query part. Results are spans into
   the received topic, so the topic buffer has to outlive them. AZ_ERROR_IOT_TOPIC_NO_MATCH means
   that the expected markers are absent, so a caller can try another parser. */
static az_span const _twin            = AZ_SPAN_LITERAL_FROM_STR("$iothub/twin/");
static az_span const _response        = AZ_SPAN_LITERAL_FROM_STR("res/");
static az_span const _desired_patch   = AZ_SPAN_LITERAL_FROM_STR("PATCH/properties/desired/");
static az_span const _request_id      = AZ_SPAN_LITERAL_FROM_STR("$rid");
static az_span const _version         = AZ_SPAN_LITERAL_FROM_STR("$version");
static az_span const _methods         = AZ_SPAN_LITERAL_FROM_STR("$iothub/methods/");
static az_span const _post            = AZ_SPAN_LITERAL_FROM_STR("POST/");
static az_span const _method_request  = AZ_SPAN_LITERAL_FROM_STR("/?$rid=");


static bool _arguments_valid(az_iot_hub_client const* client, az_span topic, void const* out)
{
	/* The client is tested for NULL before the initialised check dereferences it. */
	return client != NULL && _az_iot_hub_client_initialised(client)
	    && _az_span_is_valid(topic, 1) && out != NULL;
}


/*
 * Value of 'name' in "name=value&name=value..."
 *
 * A pair without '=' hides the name after it. An empty value at the very
 * end is a malformed topic (AZ_ERROR_ARG); followed by '&' it is a valid
 * empty value.
 */
static az_result _find_property(az_span properties, az_span name, az_span* out_value)
{
	/* Looking for "$version" in "$rid=1&$version=5": the first '=' is at 4 and the name differs,
	   so the search resumes after the '&' with "$version=5" and yields "5". Each pass drops at
	   least one '=', so the loop ends. The first pair of a repeated name wins. */
	for (;;) {
		int32_t const equals = _az_span_find(properties, AZ_SPAN_FROM_STR("="));
		if (equals < 0)
			return AZ_ERROR_ITEM_NOT_FOUND;

		az_span const rest = _az_span_slice_to_end(properties, equals + 1);
		int32_t const end  = _az_span_find(rest, AZ_SPAN_FROM_STR("&"));

		if (az_span_is_content_equal(_az_span_slice(properties, 0, equals), name)) {
			if (end < 0 && az_span_size(rest) == 0)
				return AZ_ERROR_ARG;

			*out_value = end < 0 ? rest : _az_span_slice(rest, 0, end);
			return AZ_OK;
		}

		if (end < 0)
			return AZ_ERROR_ITEM_NOT_FOUND;
		properties = _az_span_slice_to_end(rest, end + 1);
	}
}


/* "<status>/?<properties>" after "res/" */
static az_result _parse_twin_response(az_span rest, az_iot_hub_client_twin_response* out)
{
	/* For "200/?$rid=2" the slash is at 3, the status is "200" and the properties start at 5 with
	   "$rid=2". */
	int32_t const slash = _az_span_find(rest, AZ_SPAN_FROM_STR("/"));

	uint32_t status = 0;
	_az_RETURN_IF_FAILED(_az_span_to_uint32(slash < 0 ? rest : _az_span_slice(rest, 0, slash),
	                                        &status));
	/* A bare status is still handed out, though the missing rest makes the call fail. */
	if (slash < 0) {
		out->status = (az_iot_status)status;
		return AZ_ERROR_UNEXPECTED_END;
	}

	/* the byte after the slash, normally '?', is not looked at */
	if (slash + 1 >= az_span_size(rest))
		return AZ_ERROR_ARG;
	az_span const properties = _az_span_slice_to_end(rest, slash + 2);

	az_span request_id = AZ_SPAN_EMPTY, version = AZ_SPAN_EMPTY;
	az_result const found = _find_property(properties, _request_id, &request_id);
	if (found == AZ_ERROR_ARG)
		return found;

	/* only the answer to a reported-properties patch carries a version */
	if (az_result_succeeded(found) && status == AZ_IOT_STATUS_NO_CONTENT
	 && _find_property(properties, _version, &version) == AZ_ERROR_ARG)
		return AZ_ERROR_ARG;

	/* From here the only failure left is a missing request id; it leaves the status set and the
	   other fields unwritten. A missing version in a 204 answer is no failure, the span just stays
	   empty. */
	out->status = (az_iot_status)status;
	_az_RETURN_IF_FAILED(found);

	out->request_id = request_id;
	out->version    = version;
	if (status >= AZ_IOT_STATUS_BAD_REQUEST)
		out->response_type = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REQUEST_ERROR;
	else if (status == AZ_IOT_STATUS_NO_CONTENT)
		out->response_type = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REPORTED_PROPERTIES;
	else
		out->response_type = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_GET;
	return AZ_OK;
}


/* "?<properties>" after "PATCH/properties/desired/" */
static az_result _parse_desired_patch(az_span rest, az_iot_hub_client_twin_response* out)
{
	if (az_span_size(rest) == 0)
		return AZ_ERROR_ARG;

	az_span version;
	/* The first byte is dropped unseen, as in a response. Without a version the call fails before
	   any field is written. */
	_az_RETURN_IF_FAILED(_find_property(_az_span_slice_to_end(rest, 1), _version, &version));

	out->response_type = AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_DESIRED_PROPERTIES;
	out->status        = AZ_IOT_STATUS_OK;
	out->request_id    = AZ_SPAN_EMPTY;
	out->version       = version;
	return AZ_OK;
}


az_result az_iot_hub_client_twin_parse_received_topic(
	az_iot_hub_client const* client, az_span received_topic,
	az_iot_hub_client_twin_response* out_response)
{
	if (!_arguments_valid(client, received_topic, out_response))
		return AZ_ERROR_ARG;

	int32_t const twin = _az_span_find(received_topic, _twin);
	if (twin < 0)
		return AZ_ERROR_IOT_TOPIC_NO_MATCH;

	/* offsets count from the twin prefix, wherever in the topic it starts */
	az_span const feature = _az_span_slice_to_end(received_topic, twin + az_span_size(_twin));

	/* A response is tried first, so a topic that holds both markers is read as a response. */
	int32_t const response = _az_span_find(feature, _response);
	if (response >= 0)
		return _parse_twin_response(
			_az_span_slice_to_end(feature, response + az_span_size(_response)), out_response);

	int32_t const patch = _az_span_find(feature, _desired_patch);
	if (patch >= 0)
		return _parse_desired_patch(
			_az_span_slice_to_end(feature, patch + az_span_size(_desired_patch)), out_response);

	return AZ_ERROR_IOT_TOPIC_NO_MATCH;
}


az_result az_iot_hub_client_methods_parse_received_topic(
	az_iot_hub_client const* client, az_span received_topic,
	az_iot_hub_client_method_request* out_request)
{
	if (!_arguments_valid(client, received_topic, out_request))
		return AZ_ERROR_ARG;

	int32_t const methods = _az_span_find(received_topic, _methods);
	if (methods < 0)
		return AZ_ERROR_IOT_TOPIC_NO_MATCH;
	az_span rest = _az_span_slice_to_end(received_topic, methods + az_span_size(_methods));

	int32_t const post = _az_span_find(rest, _post);
	if (post < 0)
		return AZ_ERROR_IOT_TOPIC_NO_MATCH;
	rest = _az_span_slice_to_end(rest, post + az_span_size(_post));

	/* the name may hold '/', the request id runs to the end of the topic */
	int32_t const request = _az_span_find(rest, _method_request);
	if (request < 0)
		return AZ_ERROR_IOT_TOPIC_NO_MATCH;

	/* "$iothub/methods/POST/reset/?$rid=7" yields the name "reset" and the request id "7". Both
	   are written only once all markers were found, so a failed call leaves the request untouched.
	   Neither is checked for being empty. */
	out_request->name       = _az_span_slice(rest, 0, request);
	out_request->request_id = _az_span_slice_to_end(rest, request + az_span_size(_method_request));
	return AZ_OK;
}
