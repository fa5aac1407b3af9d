/*
 * \brief  Hub client internals shared by its source files
 */

#ifndef _az_IOT_HUB_CLIENT_PRIVATE_H
#define _az_IOT_HUB_CLIENT_PRIVATE_H

#include <azure/iot/az_iot_hub_client.h>

#include <stdbool.h>

/* a client that went through init */
bool _az_iot_hub_client_initialised(az_iot_hub_client const* client);

#endif /* _az_IOT_HUB_CLIENT_PRIVATE_H */
