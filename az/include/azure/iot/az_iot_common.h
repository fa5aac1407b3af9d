/*
 * \brief  Definitions shared by the IoT Hub and provisioning clients
 */

#ifndef _az_IOT_COMMON_H
#define _az_IOT_COMMON_H

#include <azure/core/_az_cfg.h>
#include <azure/core/az_result.h>
#include <azure/core/az_span.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
	AZ_IOT_DEFAULT_MQTT_CONNECT_PORT              = 8883,
	AZ_IOT_DEFAULT_MQTT_CONNECT_KEEPALIVE_SECONDS = 240,
};

/*
 * Status codes of service responses. Parsers store any number, listed or
 * not, so C++ gets the whole 32-bit range as valid values.
 */
#ifdef __cplusplus
typedef enum : int32_t
#else
typedef enum
#endif
{
	AZ_IOT_STATUS_UNKNOWN             = 0,
	AZ_IOT_STATUS_OK                  = 200,
	AZ_IOT_STATUS_ACCEPTED            = 202,
	AZ_IOT_STATUS_NO_CONTENT          = 204,
	AZ_IOT_STATUS_BAD_REQUEST         = 400,
	AZ_IOT_STATUS_UNAUTHORIZED        = 401,
	AZ_IOT_STATUS_FORBIDDEN           = 403,
	AZ_IOT_STATUS_NOT_FOUND           = 404,
	AZ_IOT_STATUS_NOT_ALLOWED         = 405,
	AZ_IOT_STATUS_NOT_CONFLICT        = 409,
	AZ_IOT_STATUS_PRECONDITION_FAILED = 412,
	AZ_IOT_STATUS_REQUEST_TOO_LARGE   = 413,
	AZ_IOT_STATUS_UNSUPPORTED_TYPE    = 415,
	AZ_IOT_STATUS_THROTTLED           = 429,
	AZ_IOT_STATUS_CLIENT_CLOSED       = 499,
	AZ_IOT_STATUS_SERVER_ERROR        = 500,
	AZ_IOT_STATUS_BAD_GATEWAY         = 502,
	AZ_IOT_STATUS_SERVICE_UNAVAILABLE = 503,
	AZ_IOT_STATUS_TIMEOUT             = 504,
} az_iot_status;

AZ_NODISCARD AZ_INLINE bool az_iot_status_succeeded(az_iot_status status)
{
	return status < AZ_IOT_STATUS_BAD_REQUEST;
}

AZ_NODISCARD AZ_INLINE bool az_iot_status_retriable(az_iot_status status)
{
	return status == AZ_IOT_STATUS_THROTTLED || status == AZ_IOT_STATUS_SERVER_ERROR;
}

/**
 * Application properties of a telemetry message, as "name=value&name=value"
 */
typedef struct
{
	struct
	{
		az_span  properties_buffer;
		int32_t  properties_written;
		uint32_t current_property_index;
	} _internal;
} az_iot_message_properties;

/**
 * Use 'buffer' for message properties, its first 'written_length' bytes
 * holding properties already
 *
 * \return AZ_ERROR_ARG without writing if 'properties' is NULL or
 *         'written_length' lies outside the buffer
 */
AZ_NODISCARD az_result az_iot_message_properties_init(az_iot_message_properties* properties,
                                                      az_span buffer, int32_t written_length);

#ifdef __cplusplus
}
#endif

#endif /* _az_IOT_COMMON_H */
