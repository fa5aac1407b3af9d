/*
 * \brief  MQTT topics, names and parsers of an IoT Hub device session
 *
 * The client refers to the spans given at initialisation, so their bytes
 * must outlive it. Parse results point into the received topic; nothing is
 * copied or decoded.
 */

#ifndef _az_IOT_HUB_CLIENT_H
#define _az_IOT_HUB_CLIENT_H

#include <azure/core/_az_cfg.h>
#include <azure/core/az_result.h>
#include <azure/core/az_span.h>
#include <azure/iot/az_iot_common.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AZ_IOT_HUB_CLIENT_METHODS_SUBSCRIBE_TOPIC        "$iothub/methods/POST/#"
#define AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_SUBSCRIBE_TOPIC  "$iothub/twin/res/#"
#define AZ_IOT_HUB_CLIENT_TWIN_PATCH_SUBSCRIBE_TOPIC     "$iothub/twin/PATCH/properties/desired/#"
#define AZ_IOT_HUB_CLIENT_C2D_SUBSCRIBE_TOPIC            "devices/+/messages/devicebound/#"

enum { AZ_HUB_CLIENT_DEFAULT_MQTT_TELEMETRY_QOS = 0 };

typedef struct
{
	az_span  module_id;
	az_span  user_agent;
	az_span  model_id;
	az_span* component_names;
	int32_t  component_names_length;
} az_iot_hub_client_options;

typedef struct
{
	struct
	{
		az_span iot_hub_hostname;
		az_span device_id;
		az_iot_hub_client_options options;
	} _internal;
} az_iot_hub_client;

typedef enum
{
	AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_GET                 = 1,
	AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_DESIRED_PROPERTIES  = 2,
	AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REPORTED_PROPERTIES = 3,
	AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REQUEST_ERROR       = 4,
} az_iot_hub_client_twin_response_type;

typedef struct
{
	az_span                              request_id;
	az_iot_hub_client_twin_response_type response_type;
	az_iot_status                        status;
	az_span                              version;
} az_iot_hub_client_twin_response;

typedef struct
{
	az_span request_id;
	az_span name;
} az_iot_hub_client_method_request;

/**
 * Options with no module or model id and the SDK's user agent
 */
AZ_NODISCARD az_iot_hub_client_options az_iot_hub_client_options_default(void);

/**
 * \param options  NULL for the defaults
 *
 * \return AZ_ERROR_ARG without writing if 'client' is NULL or the host name
 *         or device id is empty
 */
AZ_NODISCARD az_result az_iot_hub_client_init(az_iot_hub_client* client,
                                              az_span iot_hub_hostname, az_span device_id,
                                              az_iot_hub_client_options const* options);

/*
 * The writers below compute their whole output first. Unless it fits with
 * its terminating NUL, they return AZ_ERROR_NOT_ENOUGH_SPACE and write
 * neither the buffer nor the length. 'out_..._length' (excluding the NUL)
 * may be NULL. A NULL client or buffer, a zero buffer size or an empty
 * request id gives AZ_ERROR_ARG without writing.
 */

AZ_NODISCARD az_result az_iot_hub_client_get_user_name(az_iot_hub_client const* client,
                                                       char* mqtt_user_name,
                                                       size_t mqtt_user_name_size,
                                                       size_t* out_mqtt_user_name_length);

AZ_NODISCARD az_result az_iot_hub_client_get_client_id(az_iot_hub_client const* client,
                                                       char* mqtt_client_id,
                                                       size_t mqtt_client_id_size,
                                                       size_t* out_mqtt_client_id_length);

/**
 * \param properties  appended verbatim after the topic's trailing slash, may be NULL
 */
AZ_NODISCARD az_result
az_iot_hub_client_telemetry_get_publish_topic(az_iot_hub_client const* client,
                                              az_iot_message_properties const* properties,
                                              char* mqtt_topic, size_t mqtt_topic_size,
                                              size_t* out_mqtt_topic_length);

AZ_NODISCARD az_result
az_iot_hub_client_twin_document_get_publish_topic(az_iot_hub_client const* client,
                                                  az_span request_id,
                                                  char* mqtt_topic, size_t mqtt_topic_size,
                                                  size_t* out_mqtt_topic_length);

AZ_NODISCARD az_result
az_iot_hub_client_twin_patch_get_publish_topic(az_iot_hub_client const* client,
                                               az_span request_id,
                                               char* mqtt_topic, size_t mqtt_topic_size,
                                               size_t* out_mqtt_topic_length);

AZ_NODISCARD az_result
az_iot_hub_client_methods_response_get_publish_topic(az_iot_hub_client const* client,
                                                     az_span request_id, uint16_t status,
                                                     char* mqtt_topic, size_t mqtt_topic_size,
                                                     size_t* out_mqtt_topic_length);

/**
 * Parse a twin response or desired-properties patch topic
 *
 * Fields are written as far as parsing got; on failure treat the response
 * as undefined.
 */
AZ_NODISCARD az_result
az_iot_hub_client_twin_parse_received_topic(az_iot_hub_client const* client,
                                            az_span received_topic,
                                            az_iot_hub_client_twin_response* out_response);

/**
 * Parse a direct-method request topic
 */
AZ_NODISCARD az_result
az_iot_hub_client_methods_parse_received_topic(az_iot_hub_client const* client,
                                               az_span received_topic,
                                               az_iot_hub_client_method_request* out_request);

#ifdef __cplusplus
}
#endif

#endif /* _az_IOT_HUB_CLIENT_H */
