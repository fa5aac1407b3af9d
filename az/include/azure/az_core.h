/*
 * \brief  Core types of the Azure SDK for Embedded C subset
 */

#ifndef _az_CORE_H
#define _az_CORE_H

#include <azure/core/az_result.h>
#include <azure/core/az_span.h>
#include <azure/core/az_version.h>

#endif /* _az_CORE_H */
