/*
 * \brief  IoT Hub: client set-up, MQTT names and the topics a device publishes
 */

#include <azure/core/az_version.h>
#include <azure/iot/az_iot_hub_client.h>

#include "az_iot_common_private.h"
#include "az_iot_hub_client_private.h"
#include "az_span_private.h"

#include <stddef.h>

/* Sets up a hub client from caller-supplied spans and builds from it the MQTT user name, client id
   and publish topics as NUL-terminated text. Each builder checks its arguments, lays out an array
   of pieces in output order and hands it to _az_write_pieces, which does the writing into the
   caller's buffer. az_iot_hub_client_init has to run first, since the builders read the names and
   options it stored. The builders take the client as const and share no state that they change. */
static az_span const _slash               = AZ_SPAN_LITERAL_FROM_STR("/");
/* The leading '/' closes the device or module part, so no separator piece is needed in front of
   it. */
static az_span const _api_version         = AZ_SPAN_LITERAL_FROM_STR("/?api-version=2020-09-30");
static az_span const _device_client_type  = AZ_SPAN_LITERAL_FROM_STR("&DeviceClientType=");
static az_span const _model_id            = AZ_SPAN_LITERAL_FROM_STR("&model-id=");
static az_span const _devices             = AZ_SPAN_LITERAL_FROM_STR("devices/");
static az_span const _modules             = AZ_SPAN_LITERAL_FROM_STR("/modules/");
static az_span const _events              = AZ_SPAN_LITERAL_FROM_STR("/messages/events/");
static az_span const _twin_get            = AZ_SPAN_LITERAL_FROM_STR("$iothub/twin/GET/?$rid=");
static az_span const _twin_patch          =
	AZ_SPAN_LITERAL_FROM_STR("$iothub/twin/PATCH/properties/reported/?$rid=");
static az_span const _methods_response    = AZ_SPAN_LITERAL_FROM_STR("$iothub/methods/res/");
static az_span const _request_id          = AZ_SPAN_LITERAL_FROM_STR("/?$rid=");

/* "%2F" is the escaped '/' of "azsdk-c/<version>" */
static az_span const _default_user_agent  =
	AZ_SPAN_LITERAL_FROM_STR("azsdk-c%2F" AZ_SDK_VERSION_STRING);


/* Starting from these defaults and changing single fields keeps the user agent; options with an
   empty user_agent drop "&DeviceClientType=" from the user name. */
az_iot_hub_client_options az_iot_hub_client_options_default(void)
{
	az_iot_hub_client_options const options = {
		.module_id              = AZ_SPAN_LITERAL_EMPTY,
		.user_agent             = _default_user_agent,
		.model_id               = AZ_SPAN_LITERAL_EMPTY,
		.component_names        = NULL,
		.component_names_length = 0,
	};
	return options;
}


/* Stores views, not copies of the text: the memory behind the hostname, the device id and the
   spans in the options must stay valid and unchanged for as long as the client is used. On
   AZ_ERROR_ARG the client is left as it was. */
az_result az_iot_hub_client_init(az_iot_hub_client* client,
                                 az_span iot_hub_hostname, az_span device_id,
                                 az_iot_hub_client_options const* options)
{
	if (client == NULL || !_az_span_is_valid(iot_hub_hostname, 1)
	 || !_az_span_is_valid(device_id, 1))
		return AZ_ERROR_ARG;

	client->_internal.iot_hub_hostname = iot_hub_hostname;
	client->_internal.device_id        = device_id;
	/* The options struct is copied, so the caller's struct may go away, but the text and the
	   component_names array it points to may not. NULL selects the defaults. */
	client->_internal.options          = options ? *options : az_iot_hub_client_options_default();
	return AZ_OK;
}


bool _az_iot_hub_client_initialised(az_iot_hub_client const* client)
{
	/* The hostname stands for the whole client, because init refuses one that fails this same
	   test. The client is dereferenced here, so callers have to rule out NULL first. */
	return _az_span_is_valid(client->_internal.iot_hub_hostname, 1);
}


/* the span, or nothing at all if 'condition' is false */
static az_span _if(bool condition, az_span span)
{
	return condition ? span : AZ_SPAN_EMPTY;
}


az_result az_iot_hub_client_get_user_name(az_iot_hub_client const* client,
                                          char* mqtt_user_name, size_t mqtt_user_name_size,
                                          size_t* out_mqtt_user_name_length)
{
	if (!_az_writer_arguments_valid(client, mqtt_user_name, mqtt_user_name_size))
		return AZ_ERROR_ARG;

	az_iot_hub_client_options const* const options = &client->_internal.options;
	/* An empty span adds no bytes to the output, so only the separators and keys in front of
	   optional values need a condition. */
	bool const module = az_span_size(options->module_id)  > 0;
	bool const agent  = az_span_size(options->user_agent) > 0;
	bool const model  = az_span_size(options->model_id)   > 0;

	/* Hub "hub", device "dev", module "mod", user agent "ua" and model id "dtmi:a;1" give
	   "hub/dev/mod/?api-version=2020-09-30&DeviceClientType=ua&model-id=dtmi%3Aa%3B1". Only the
	   model id is percent-encoded here; the user agent goes out as it stands and so must already
	   be escaped, as the default one is. */
	_az_piece const pieces[] = {
		_az_PIECE(client->_internal.iot_hub_hostname),
		_az_PIECE(_slash),
		_az_PIECE(client->_internal.device_id),
		_az_PIECE(_if(module, _slash)),
		_az_PIECE(options->module_id),
		_az_PIECE(_api_version),
		_az_PIECE(_if(agent, _device_client_type)),
		_az_PIECE(options->user_agent),
		_az_PIECE(_if(model, _model_id)),
		_az_PIECE_URL_ENCODED(options->model_id),
	};
	return _az_write_pieces(pieces, sizeof(pieces) / sizeof(pieces[0]),
	                        mqtt_user_name, mqtt_user_name_size, out_mqtt_user_name_length);
}


az_result az_iot_hub_client_get_client_id(az_iot_hub_client const* client,
                                          char* mqtt_client_id, size_t mqtt_client_id_size,
                                          size_t* out_mqtt_client_id_length)
{
	if (!_az_writer_arguments_valid(client, mqtt_client_id, mqtt_client_id_size))
		return AZ_ERROR_ARG;

	az_span const module_id = client->_internal.options.module_id;

	/* Device "dev" with module "mod" gives "dev/mod": length 7, needing a buffer of at least 8
	   bytes for the NUL. Without a module it is just "dev". */
	_az_piece const pieces[] = {
		_az_PIECE(client->_internal.device_id),
		_az_PIECE(_if(az_span_size(module_id) > 0, _slash)),
		_az_PIECE(module_id),
	};
	return _az_write_pieces(pieces, sizeof(pieces) / sizeof(pieces[0]),
	                        mqtt_client_id, mqtt_client_id_size, out_mqtt_client_id_length);
}


az_result az_iot_hub_client_telemetry_get_publish_topic(
	az_iot_hub_client const* client, az_iot_message_properties const* properties,
	char* mqtt_topic, size_t mqtt_topic_size, size_t* out_mqtt_topic_length)
{
	if (!_az_writer_arguments_valid(client, mqtt_topic, mqtt_topic_size))
		return AZ_ERROR_ARG;

	az_span const module_id = client->_internal.options.module_id;
	/* The properties buffer may be larger than its text, so only the first properties_written
	   bytes are taken. NULL properties leave the topic ending in "/messages/events/". */
	az_span const written   = properties
		? _az_span_slice(properties->_internal.properties_buffer, 0,
		                 properties->_internal.properties_written)
		: AZ_SPAN_EMPTY;

	/* For device "dev" without module or properties this is "devices/dev/messages/events/", 8 + 3
	   + 17 = 28 characters. The properties are appended as stored, with no encoding at this point. */
	_az_piece const pieces[] = {
		_az_PIECE(_devices),
		_az_PIECE(client->_internal.device_id),
		_az_PIECE(_if(az_span_size(module_id) > 0, _modules)),
		_az_PIECE(module_id),
		_az_PIECE(_events),
		_az_PIECE(written),
	};
	return _az_write_pieces(pieces, sizeof(pieces) / sizeof(pieces[0]),
	                        mqtt_topic, mqtt_topic_size, out_mqtt_topic_length);
}


static bool _request_arguments_valid(az_iot_hub_client const* client, az_span request_id,
                                     char const* mqtt_topic, size_t mqtt_topic_size)
{
	return _az_writer_arguments_valid(client, mqtt_topic, mqtt_topic_size)
	    && _az_iot_hub_client_initialised(client) && _az_span_is_valid(request_id, 1);
}


/* a topic of the form "<prefix><request id>" */
static az_result _request_topic(az_iot_hub_client const* client, az_span prefix,
                                az_span request_id,
                                char* mqtt_topic, size_t mqtt_topic_size,
                                size_t* out_mqtt_topic_length)
{
	if (!_request_arguments_valid(client, request_id, mqtt_topic, mqtt_topic_size))
		return AZ_ERROR_ARG;

	_az_piece const pieces[] = { _az_PIECE(prefix), _az_PIECE(request_id) };
	/* The count is written by hand here and has to follow the array above. */
	return _az_write_pieces(pieces, 2, mqtt_topic, mqtt_topic_size, out_mqtt_topic_length);
}


az_result az_iot_hub_client_twin_document_get_publish_topic(az_iot_hub_client const* client,
                                                            az_span request_id,
                                                            char* mqtt_topic,
                                                            size_t mqtt_topic_size,
                                                            size_t* out_mqtt_topic_length)
{
	return _request_topic(client, _twin_get, request_id,
	                      mqtt_topic, mqtt_topic_size, out_mqtt_topic_length);
}


az_result az_iot_hub_client_twin_patch_get_publish_topic(az_iot_hub_client const* client,
                                                         az_span request_id,
                                                         char* mqtt_topic,
                                                         size_t mqtt_topic_size,
                                                         size_t* out_mqtt_topic_length)
{
	return _request_topic(client, _twin_patch, request_id,
	                      mqtt_topic, mqtt_topic_size, out_mqtt_topic_length);
}


az_result az_iot_hub_client_methods_response_get_publish_topic(az_iot_hub_client const* client,
                                                               az_span request_id,
                                                               uint16_t status,
                                                               char* mqtt_topic,
                                                               size_t mqtt_topic_size,
                                                               size_t* out_mqtt_topic_length)
{
	if (!_request_arguments_valid(client, request_id, mqtt_topic, mqtt_topic_size))
		return AZ_ERROR_ARG;

	/* plain decimal, at most five digits */
	uint8_t digits[5];
	int32_t start = (int32_t)sizeof(digits);
	/* Digits are filled from the end backwards: 200 writes '0', '0', '2' at indexes 4, 3, 2 and
	   leaves start at 2, a span of 3 bytes. The do-while makes status 0 come out as "0" instead of
	   nothing, and the uint16_t maximum 65535 just fills the array. */
	do {
		digits[--start] = (uint8_t)('0' + status % 10);
		status /= 10;
	} while (status);

	/* The second piece points into the local digits array, so the writing has to be done before
	   this function returns. Status 200 and request id "7" give "$iothub/methods/res/200/?$rid=7". */
	_az_piece const pieces[] = {
		_az_PIECE(_methods_response),
		_az_PIECE(az_span_create(digits + start, (int32_t)sizeof(digits) - start)),
		_az_PIECE(_request_id),
		_az_PIECE(request_id),
	};
	return _az_write_pieces(pieces, sizeof(pieces) / sizeof(pieces[0]),
	                        mqtt_topic, mqtt_topic_size, out_mqtt_topic_length);
}
