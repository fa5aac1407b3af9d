/*
 * \brief  MQTT topics, names and responses of the Device Provisioning Service
 *
 * The client refers to the spans given at initialisation, so their bytes
 * must outlive it. Parsed responses point into the received topic and
 * payload; nothing is copied.
 */

#ifndef _az_IOT_PROVISIONING_CLIENT_H
#define _az_IOT_PROVISIONING_CLIENT_H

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

#define AZ_IOT_PROVISIONING_CLIENT_REGISTER_SUBSCRIBE_TOPIC "$dps/registrations/res/#"

typedef struct
{
	az_span user_agent;
} az_iot_provisioning_client_options;

typedef struct
{
	struct
	{
		az_span global_device_endpoint;
		az_span id_scope;
		az_span registration_id;
		az_iot_provisioning_client_options options;
	} _internal;
} az_iot_provisioning_client;

typedef enum
{
	AZ_IOT_PROVISIONING_STATUS_UNASSIGNED = 0,
	AZ_IOT_PROVISIONING_STATUS_ASSIGNING  = 1,
	AZ_IOT_PROVISIONING_STATUS_ASSIGNED   = 2,
	AZ_IOT_PROVISIONING_STATUS_FAILED     = 3,
	AZ_IOT_PROVISIONING_STATUS_DISABLED   = 4,
} az_iot_provisioning_client_operation_status;

typedef struct
{
	az_span       assigned_hub_hostname;
	az_span       device_id;
	az_iot_status error_code;
	uint32_t      extended_error_code;
	az_span       error_message;
	az_span       error_tracking_id;
	az_span       error_timestamp;
	az_span       payload;
} az_iot_provisioning_client_registration_state;

typedef struct
{
	az_span                                       operation_id;
	az_iot_status                                 status;
	az_iot_provisioning_client_operation_status   operation_status;
	uint32_t                                      retry_after_seconds;
	az_iot_provisioning_client_registration_state registration_state;
} az_iot_provisioning_client_register_response;

AZ_NODISCARD AZ_INLINE bool
az_iot_provisioning_client_operation_complete(az_iot_provisioning_client_operation_status status)
{
	return status > AZ_IOT_PROVISIONING_STATUS_ASSIGNING;
}

/**
 * Options with no user agent
 */
AZ_NODISCARD az_iot_provisioning_client_options az_iot_provisioning_client_options_default(void);

/**
 * \param options  NULL for the defaults
 *
 * \return AZ_ERROR_ARG without writing if 'client' is NULL or one of the
 *         three spans is empty
 */
AZ_NODISCARD az_result
az_iot_provisioning_client_init(az_iot_provisioning_client* client,
                                az_span global_device_hostname,
                                az_span id_scope, az_span registration_id,
                                az_iot_provisioning_client_options const* options);

/*
 * The writers below compute their whole output first. Unless it fits with
 * its terminating NUL, they return AZ_ERROR_NOT_ENOUGH_SPACE and write
 * neither the buffer nor the length. 'out_..._length' (excluding the NUL)
 * may be NULL. A NULL client or buffer or a zero buffer size gives
 * AZ_ERROR_ARG without writing.
 */

AZ_NODISCARD az_result
az_iot_provisioning_client_get_user_name(az_iot_provisioning_client const* client,
                                         char* mqtt_user_name, size_t mqtt_user_name_size,
                                         size_t* out_mqtt_user_name_length);

AZ_NODISCARD az_result
az_iot_provisioning_client_get_client_id(az_iot_provisioning_client const* client,
                                         char* mqtt_client_id, size_t mqtt_client_id_size,
                                         size_t* out_mqtt_client_id_length);

AZ_NODISCARD az_result
az_iot_provisioning_client_register_get_publish_topic(az_iot_provisioning_client const* client,
                                                      char* mqtt_topic, size_t mqtt_topic_size,
                                                      size_t* out_mqtt_topic_length);

AZ_NODISCARD az_result
az_iot_provisioning_client_query_status_get_publish_topic(az_iot_provisioning_client const* client,
                                                          az_span operation_id,
                                                          char* mqtt_topic, size_t mqtt_topic_size,
                                                          size_t* out_mqtt_topic_length);

/**
 * Parse a response of the service
 *
 * On failure the response holds whatever was stored up to the failure and
 * must be treated as undefined. Empty topics or payloads, an empty status
 * and an empty retry-after value give AZ_ERROR_ARG without writing.
 */
AZ_NODISCARD az_result
az_iot_provisioning_client_parse_received_topic_and_payload(
	az_iot_provisioning_client const* client, az_span received_topic,
	az_span received_payload, az_iot_provisioning_client_register_response* out_response);

#ifdef __cplusplus
}
#endif

#endif /* _az_IOT_PROVISIONING_CLIENT_H */
