/*
 * \brief  Device Provisioning Service: MQTT names, topics and the parse of its responses
 */

#include <azure/iot/az_iot_provisioning_client.h>

#include "az_iot_common_private.h"
#include "az_json_scanner.h"
#include "az_span_private.h"

#include <stddef.h>

/* Builds the MQTT names and topics a device uses to register through the Device Provisioning
   Service, and turns an answer, topic plus JSON payload, into a register response. After init, the
   register topic starts a registration, and the parsed response supplies the operation id that the
   status query topic takes. The parser reads status and retry delay from the topic, then walks the
   payload with one _az_json_scanner shared by the member helpers, which on success leave it just
   behind the value they handled. Text in the client and the response is held as spans into caller
   memory, which has to stay alive. */
static az_span const _registrations       = AZ_SPAN_LITERAL_FROM_STR("/registrations/");
static az_span const _api_version         = AZ_SPAN_LITERAL_FROM_STR("/api-version=2019-03-31");
static az_span const _client_version      = AZ_SPAN_LITERAL_FROM_STR("&ClientVersion=");
/* Both request topics carry the constant request id 1, and the response parser takes no notice of
   the id that comes back. */
static az_span const _register_topic      =
	AZ_SPAN_LITERAL_FROM_STR("$dps/registrations/PUT/iotdps-register/?$rid=1");
static az_span const _query_status_topic  =
	AZ_SPAN_LITERAL_FROM_STR("$dps/registrations/GET/iotdps-get-operationstatus/"
	                         "?$rid=1&operationId=");
static az_span const _response_topic      = AZ_SPAN_LITERAL_FROM_STR("$dps/registrations/res/");
static az_span const _retry_after         = AZ_SPAN_LITERAL_FROM_STR("retry-after=");


az_iot_provisioning_client_options az_iot_provisioning_client_options_default(void)
{
	az_iot_provisioning_client_options const options = { .user_agent = AZ_SPAN_LITERAL_EMPTY };
	return options;
}


/* Keeps the spans, not the text behind them, so hostname, scope, registration id and user agent
   must outlive the client. Nothing is stored unless all arguments pass. */
az_result az_iot_provisioning_client_init(az_iot_provisioning_client* client,
                                          az_span global_device_hostname,
                                          az_span id_scope, az_span registration_id,
                                          az_iot_provisioning_client_options const* options)
{
	if (client == NULL
	 || !_az_span_is_valid(global_device_hostname, 1)
	 || !_az_span_is_valid(id_scope, 1)
	 || !_az_span_is_valid(registration_id, 1))
		return AZ_ERROR_ARG;

	client->_internal.global_device_endpoint = global_device_hostname;
	client->_internal.id_scope               = id_scope;
	client->_internal.registration_id        = registration_id;
	client->_internal.options = options ? *options
	                                    : az_iot_provisioning_client_options_default();
	return AZ_OK;
}


/* a client that went through init */
static bool _initialised(az_iot_provisioning_client const* client)
{
	/* Dereferences the client, so callers have to test for NULL before this. The hostname is
	   enough as a mark, since init refuses one that fails the same test. */
	return _az_span_is_valid(client->_internal.global_device_endpoint, 1);
}


az_result az_iot_provisioning_client_get_user_name(az_iot_provisioning_client const* client,
                                                   char* mqtt_user_name,
                                                   size_t mqtt_user_name_size,
                                                   size_t* out_mqtt_user_name_length)
{
	if (!_az_writer_arguments_valid(client, mqtt_user_name, mqtt_user_name_size))
		return AZ_ERROR_ARG;

	az_span const user_agent = client->_internal.options.user_agent;
	bool    const has_agent  = az_span_size(user_agent) > 0;

	/* Scope "s", registration id "r" and user agent "ua" give
	   "s/registrations/r/api-version=2019-03-31&ClientVersion=ua". Without a user agent its key
	   goes too, so no dangling "&ClientVersion=" is left. Nothing is escaped here. */
	_az_piece const pieces[] = {
		_az_PIECE(client->_internal.id_scope),
		_az_PIECE(_registrations),
		_az_PIECE(client->_internal.registration_id),
		_az_PIECE(_api_version),
		_az_PIECE(has_agent ? _client_version : AZ_SPAN_EMPTY),
		_az_PIECE(user_agent),
	};
	return _az_write_pieces(pieces, sizeof(pieces) / sizeof(pieces[0]),
	                        mqtt_user_name, mqtt_user_name_size, out_mqtt_user_name_length);
}


az_result az_iot_provisioning_client_get_client_id(az_iot_provisioning_client const* client,
                                                   char* mqtt_client_id,
                                                   size_t mqtt_client_id_size,
                                                   size_t* out_mqtt_client_id_length)
{
	if (!_az_writer_arguments_valid(client, mqtt_client_id, mqtt_client_id_size))
		return AZ_ERROR_ARG;

	_az_piece const pieces[] = { _az_PIECE(client->_internal.registration_id) };
	return _az_write_pieces(pieces, 1, mqtt_client_id, mqtt_client_id_size,
	                        out_mqtt_client_id_length);
}


az_result az_iot_provisioning_client_register_get_publish_topic(
	az_iot_provisioning_client const* client,
	char* mqtt_topic, size_t mqtt_topic_size, size_t* out_mqtt_topic_length)
{
	if (!_az_writer_arguments_valid(client, mqtt_topic, mqtt_topic_size) || !_initialised(client))
		return AZ_ERROR_ARG;

	/* Nothing from the client enters this topic; it is only required to be initialised. */
	_az_piece const pieces[] = { _az_PIECE(_register_topic) };
	return _az_write_pieces(pieces, 1, mqtt_topic, mqtt_topic_size, out_mqtt_topic_length);
}


az_result az_iot_provisioning_client_query_status_get_publish_topic(
	az_iot_provisioning_client const* client, az_span operation_id,
	char* mqtt_topic, size_t mqtt_topic_size, size_t* out_mqtt_topic_length)
{
	if (!_az_writer_arguments_valid(client, mqtt_topic, mqtt_topic_size) || !_initialised(client)
	 || !_az_span_is_valid(operation_id, 1))
		return AZ_ERROR_ARG;

	/* The operation id is appended as it stands, without escaping, and runs to the end of the
	   topic. */
	_az_piece const pieces[] = { _az_PIECE(_query_status_topic), _az_PIECE(operation_id) };
	return _az_write_pieces(pieces, 2, mqtt_topic, mqtt_topic_size, out_mqtt_topic_length);
}


/*
 * Payload
 */

typedef az_iot_provisioning_client_registration_state Registration_state;


/* a member that must hold a string */
static az_result _string_member(_az_json_token const* token, az_span* out)
{
	/* Any other kind, null included, is an error that the callers pass on, so "errorMessage": null
	   ends the whole parse. The span handed out lies between the quotes and keeps its escapes
	   undecoded. */
	if (token->kind != _az_JSON_STRING)
		return AZ_ERROR_ITEM_NOT_FOUND;

	*out = token->text;
	return AZ_OK;
}


static az_result _operation_status_member(_az_json_token const* token,
                                          az_iot_provisioning_client_operation_status* out)
{
	if (token->kind != _az_JSON_STRING)
		return AZ_ERROR_ITEM_NOT_FOUND;

	static struct {
		char const* name;
		az_iot_provisioning_client_operation_status status;
	} const statuses[] = {
		{ "unassigned", AZ_IOT_PROVISIONING_STATUS_UNASSIGNED },
		{ "assigning",  AZ_IOT_PROVISIONING_STATUS_ASSIGNING  },
		{ "assigned",   AZ_IOT_PROVISIONING_STATUS_ASSIGNED   },
		{ "failed",     AZ_IOT_PROVISIONING_STATUS_FAILED     },
		{ "disabled",   AZ_IOT_PROVISIONING_STATUS_DISABLED   },
	};
	for (size_t i = 0; i < sizeof(statuses) / sizeof(statuses[0]); i++) {
		/* Names are compared exactly, case included. An unknown status is an error rather than a
		   default, and leaves the caller's status as it was. */
		if (_az_json_string_equals(token->text, statuses[i].name)) {
			*out = statuses[i].status;
			return AZ_OK;
		}
	}
	return AZ_ERROR_UNEXPECTED_CHAR;
}


/*
 * An error code counts only as a plain unsigned number; anything else is
 * passed over without complaint.
 */
static az_result _error_code_member(_az_json_scanner* scanner, _az_json_token* token,
                                    Registration_state* state, bool* accepted)
{
	uint32_t code = 0;
	*accepted = token->kind == _az_JSON_NUMBER
	         && az_result_succeeded(_az_span_to_uint32(token->text, &code));
	/* A refused value may be an object or array of which only the opening bracket has been read;
	   skipping it puts the scanner behind the value, where the next separator is expected. */
	if (!*accepted)
		return _az_json_scanner_skip(scanner, token);

	/* With code 401002 the extended code is 401002 and error_code is 401, the integer division
	   dropping the last three digits. */
	state->extended_error_code = code;
	state->error_code          = (az_iot_status)(code / 1000);
	return AZ_OK;
}


static az_result _payload_member(_az_json_scanner* scanner, _az_json_token* token, az_span* out)
{
	if (token->kind == _az_JSON_NULL) {
		*out = AZ_SPAN_EMPTY;
		return AZ_OK;
	}
	if (token->kind != _az_JSON_OBJECT)
		return AZ_ERROR_UNEXPECTED_CHAR;

	/* So far the token covers just the '{'. Skipping moves the scanner past the matching '}' and
	   widens the token to the whole object, which becomes the payload span, braces included. */
	_az_RETURN_IF_FAILED(_az_json_scanner_skip(scanner, token));
	*out = token->text;
	return AZ_OK;
}


/*
 * Members of "registrationState", whose '{' was just read
 *
 * 'stopped' tells that a member name could not be read, which ends the
 * parse as quietly as at the top level.
 */
static az_result _parse_registration_state(_az_json_scanner* scanner,
                                           Registration_state* state, bool* stopped)
{
	bool hub = false, device = false;

	*stopped = false;
	/* 'first' tells the scanner that no comma is due before the name. A repeated member overwrites
	   the earlier value. */
	for (bool first = true;; first = false) {
		az_span name;
		bool    closed = false;
		if (az_result_failed(_az_json_scanner_member(scanner, first, &name, &closed))) {
			*stopped = true;
			break;
		}
		if (closed)
			break;

		_az_json_token token;
		/* Name and value have to be read in turn: the scanner does not remember which comes next. */
		_az_RETURN_IF_FAILED(_az_json_scanner_value(scanner, &token));

		if (_az_json_string_equals(name, "assignedHub")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &state->assigned_hub_hostname));
			hub = true;
		} else if (_az_json_string_equals(name, "deviceId")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &state->device_id));
			device = true;
		} else if (_az_json_string_equals(name, "errorMessage")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &state->error_message));
		} else if (_az_json_string_equals(name, "lastUpdatedDateTimeUtc")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &state->error_timestamp));
		} else if (_az_json_string_equals(name, "errorCode")) {
			bool accepted;
			_az_RETURN_IF_FAILED(_error_code_member(scanner, &token, state, &accepted));
		} else if (_az_json_string_equals(name, "payload")) {
			_az_RETURN_IF_FAILED(_payload_member(scanner, &token, &state->payload));
		} else {
			/* Unknown members are stepped over whole, so additions by the service are tolerated,
			   but malformed JSON inside them still fails the parse. */
			_az_RETURN_IF_FAILED(_az_json_scanner_skip(scanner, &token));
		}
	}

	/* a hub without a device or the other way round is no assignment */
	return hub == device ? AZ_OK : AZ_ERROR_ITEM_NOT_FOUND;
}


static az_result _parse_payload(az_span payload,
                                az_iot_provisioning_client_register_response* response)
{
	_az_json_scanner scanner;
	_az_json_scanner_init(&scanner, payload);

	_az_json_token token;
	_az_RETURN_IF_FAILED(_az_json_scanner_value(&scanner, &token));
	if (token.kind != _az_JSON_OBJECT)
		return AZ_ERROR_UNEXPECTED_CHAR;

	/* The state is reset only once the payload is known to be an object, so an earlier failure
	   leaves the old one in place. Errors after this point return with the response partly filled. */
	Registration_state* const state = &response->registration_state;
	Registration_state const empty = {
		.assigned_hub_hostname = AZ_SPAN_LITERAL_EMPTY, .device_id         = AZ_SPAN_LITERAL_EMPTY,
		.error_code            = AZ_IOT_STATUS_UNKNOWN, .extended_error_code = 0,
		.error_message         = AZ_SPAN_LITERAL_EMPTY, .error_tracking_id = AZ_SPAN_LITERAL_EMPTY,
		.error_timestamp       = AZ_SPAN_LITERAL_EMPTY, .payload           = AZ_SPAN_LITERAL_EMPTY,
	};
	*state = empty;

	bool operation_id_seen = false, status_seen = false, error_seen = false;

	/* the first member name that cannot be read ends the parse, whatever follows */
	for (bool first = true;; first = false) {
		az_span name;
		bool    closed = false;
		/* Reading stops at the closing '}', so text after it is not looked at. */
		if (az_result_failed(_az_json_scanner_member(&scanner, first, &name, &closed)) || closed)
			break;

		_az_RETURN_IF_FAILED(_az_json_scanner_value(&scanner, &token));

		if (_az_json_string_equals(name, "operationId")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &response->operation_id));
			operation_id_seen = true;
		} else if (_az_json_string_equals(name, "status")) {
			_az_RETURN_IF_FAILED(_operation_status_member(&token, &response->operation_status));
			status_seen = true;
		} else if (_az_json_string_equals(name, "registrationState")) {
			/* A null is refused too: the member may be missing, but if present it must be an
			   object. */
			if (token.kind != _az_JSON_OBJECT)
				return AZ_ERROR_UNEXPECTED_CHAR;
			bool stopped = false;
			/* The nested members go into the same structure as the top-level ones: "errorMessage"
			   and "message" share a field, as do "lastUpdatedDateTimeUtc" and "timestampUtc", and
			   the two "errorCode" members. Whichever is read last wins. */
			_az_RETURN_IF_FAILED(_parse_registration_state(&scanner, state, &stopped));
			if (stopped)
				break;
		} else if (_az_json_string_equals(name, "trackingId")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &state->error_tracking_id));
		} else if (_az_json_string_equals(name, "message")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &state->error_message));
		} else if (_az_json_string_equals(name, "timestampUtc")) {
			_az_RETURN_IF_FAILED(_string_member(&token, &state->error_timestamp));
		} else if (_az_json_string_equals(name, "errorCode")) {
			bool accepted = false;
			/* Only an accepted code at this level counts; one inside "registrationState" uses its
			   own flag and does not reach error_seen. The OR below keeps an earlier accepted code
			   counted if a later duplicate is passed over. */
			_az_RETURN_IF_FAILED(_error_code_member(&scanner, &token, state, &accepted));
			error_seen = error_seen || accepted;
		} else {
			_az_RETURN_IF_FAILED(_az_json_scanner_skip(&scanner, &token));
		}
	}

	if (operation_id_seen && status_seen)
		return AZ_OK;

	/* no operation to follow: the registration failed, told by an error code or not */
	response->operation_id     = AZ_SPAN_EMPTY;
	/* This also overrides a status that came without an operation id.
	   {"errorCode":401002,"message":"x"} gives the failed status with AZ_OK, while {} gives it
	   with AZ_ERROR_ITEM_NOT_FOUND. */
	response->operation_status = AZ_IOT_PROVISIONING_STATUS_FAILED;
	return error_seen ? AZ_OK : AZ_ERROR_ITEM_NOT_FOUND;
}


az_result az_iot_provisioning_client_parse_received_topic_and_payload(
	az_iot_provisioning_client const* client, az_span received_topic,
	az_span received_payload, az_iot_provisioning_client_register_response* out_response)
{
	if (client == NULL || !_initialised(client) || out_response == NULL
	 || !_az_span_is_valid(received_topic, 1) || !_az_span_is_valid(received_payload, 1))
		return AZ_ERROR_ARG;

	/* The prefix has to start the topic, unlike in the hub parsers, which accept theirs at any
	   offset. */
	if (_az_span_find(received_topic, _response_topic) != 0)
		return AZ_ERROR_IOT_TOPIC_NO_MATCH;

	/* "<status>[/<properties>]" */
	az_span const rest   = _az_span_slice_to_end(received_topic, az_span_size(_response_topic));
	/* "202/?$rid=1&retry-after=3" splits at 3 into status "202" and properties
	   "?$rid=1&retry-after=3", where "retry-after=" is found at 8 and leaves "3". */
	int32_t const slash  = _az_span_find(rest, AZ_SPAN_FROM_STR("/"));
	az_span const status = slash < 0 ? rest : _az_span_slice(rest, 0, slash);
	az_span const properties = slash < 0 ? AZ_SPAN_EMPTY : _az_span_slice_to_end(rest, slash + 1);

	az_span       retry_after  = AZ_SPAN_EMPTY;
	int32_t const retry_offset = _az_span_find(properties, _retry_after);
	if (retry_offset >= 0) {
		retry_after = _az_span_slice_to_end(properties, retry_offset + az_span_size(_retry_after));
		int32_t const end = _az_span_find(retry_after, AZ_SPAN_FROM_STR("&"));
		if (end >= 0)
			retry_after = _az_span_slice(retry_after, 0, end);
	}

	/* empty numbers are malformed arguments, checked before anything is written */
	if (az_span_size(status) == 0 || (retry_offset >= 0 && az_span_size(retry_after) == 0))
		return AZ_ERROR_ARG;

	uint32_t value = 0;
	/* The status is stored before the delay is converted, so a bad retry-after fails with the
	   status already written. */
	_az_RETURN_IF_FAILED(_az_span_to_uint32(status, &value));
	out_response->status = (az_iot_status)value;

	/* Clears the status left in 'value'; without this a topic with no retry-after would report the
	   status, say 202, as a delay in seconds. */
	value = 0;
	if (retry_offset >= 0)
		_az_RETURN_IF_FAILED(_az_span_to_uint32(retry_after, &value));
	out_response->retry_after_seconds = value;

	return _parse_payload(received_payload, out_response);
}
