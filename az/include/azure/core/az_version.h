/*
 * \brief  Version of the SDK release whose behaviour this library follows
 */

#ifndef _az_VERSION_H
#define _az_VERSION_H

#define AZ_SDK_VERSION_STRING "1.5.0"
#define AZ_SDK_VERSION_MAJOR 1
#define AZ_SDK_VERSION_MINOR 5
#define AZ_SDK_VERSION_PATCH 0

#endif /* _az_VERSION_H */
