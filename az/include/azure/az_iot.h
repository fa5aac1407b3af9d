/*
 * \brief  IoT clients of the Azure SDK for Embedded C subset
 */

#ifndef _az_IOT_H
#define _az_IOT_H

#include <azure/iot/az_iot_common.h>
#include <azure/iot/az_iot_hub_client.h>
#include <azure/iot/az_iot_provisioning_client.h>

#endif /* _az_IOT_H */
