/*
 * \brief  Result codes
 *
 * A result holds a failure flag (bit 31), a facility (bits 16..30) and a
 * code (bits 0..15). Success is not zero: test results with
 * 'az_result_failed' or 'az_result_succeeded'.
 */

#ifndef _az_RESULT_H
#define _az_RESULT_H

#include <azure/core/_az_cfg.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the result codes at compile time from a facility and a number, and tells failure from
   success by one bit. The facilities feed the two macros, the macros give the values of both
   result enums, and these travel as plain az_result integers to the inline tests at the end. Code
   that adds a result needs a number still free within its facility. */
enum
{
	_az_FACILITY_CORE     = 0x1,
	_az_FACILITY_PLATFORM = 0x2,
	_az_FACILITY_JSON     = 0x3,
	_az_FACILITY_IOT      = 0x5,
};

/* Facility 1 with code 2 gives 0x80000000 | 0x10000 | 0x2 = 0x80010002, negative as int32_t.
   Nothing is masked, so a code above 0xffff would change the facility. */
#define _az_RESULT_MAKE_ERROR(facility, code) \
	((int32_t)(0x80000000u | ((uint32_t)(facility) << 16) | (uint32_t)(code)))

#define _az_RESULT_MAKE_SUCCESS(facility, code) \
	((int32_t)(((uint32_t)(facility) << 16) | (uint32_t)(code)))

typedef int32_t az_result;

enum az_result_core
{
	AZ_OK                            = _az_RESULT_MAKE_SUCCESS(_az_FACILITY_CORE, 0),
	/* Shares code 0 with AZ_OK: only the failure bit separates 0x80010000 from 0x00010000. */
	AZ_ERROR_CANCELED                = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 0),
	AZ_ERROR_ARG                     = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 1),
	AZ_ERROR_NOT_ENOUGH_SPACE        = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 2),
	AZ_ERROR_NOT_IMPLEMENTED         = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 3),
	AZ_ERROR_ITEM_NOT_FOUND          = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 4),
	AZ_ERROR_UNEXPECTED_CHAR         = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 5),
	AZ_ERROR_UNEXPECTED_END          = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 6),
	AZ_ERROR_NOT_SUPPORTED           = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 7),
	AZ_ERROR_DEPENDENCY_NOT_PROVIDED = _az_RESULT_MAKE_ERROR(_az_FACILITY_CORE, 8),

	AZ_ERROR_OUT_OF_MEMORY           = _az_RESULT_MAKE_ERROR(_az_FACILITY_PLATFORM, 1),

	AZ_ERROR_JSON_INVALID_STATE      = _az_RESULT_MAKE_ERROR(_az_FACILITY_JSON, 1),
	AZ_ERROR_JSON_NESTING_OVERFLOW   = _az_RESULT_MAKE_ERROR(_az_FACILITY_JSON, 2),
	AZ_ERROR_JSON_READER_DONE        = _az_RESULT_MAKE_ERROR(_az_FACILITY_JSON, 3),
};

/* The facility keeps equal codes apart: 0x80050002 here, 0x80010002 for AZ_ERROR_NOT_ENOUGH_SPACE. */
enum az_result_iot
{
	AZ_ERROR_IOT_TOPIC_NO_MATCH      = _az_RESULT_MAKE_ERROR(_az_FACILITY_IOT, 1),
	AZ_ERROR_IOT_END_OF_PROPERTIES   = _az_RESULT_MAKE_ERROR(_az_FACILITY_IOT, 2),
};

AZ_NODISCARD AZ_INLINE bool az_result_failed(az_result result)
{
	return ((uint32_t)result & 0x80000000u) != 0;
}

/* Accepts any value without the failure bit, 0 included. */
AZ_NODISCARD AZ_INLINE bool az_result_succeeded(az_result result)
{
	return !az_result_failed(result);
}

#ifdef __cplusplus
}
#endif

#endif /* _az_RESULT_H */
