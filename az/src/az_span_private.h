/*
 * \brief  Span helpers used inside the library
 */

#ifndef _az_SPAN_PRIVATE_H
#define _az_SPAN_PRIVATE_H

#include <azure/core/az_result.h>
#include <azure/core/az_span.h>

#include <stdbool.h>
#include <stdint.h>

#define _az_RETURN_IF_FAILED(expression) \
	do { \
		az_result const _az_result = (expression); \
		if (az_result_failed(_az_result)) \
			return _az_result; \
	} while (0)

/**
 * True for a span that an argument check accepts: a pointer, at least
 * 'min_size' bytes, and a range that does not wrap the address space
 */
bool _az_span_is_valid(az_span span, int32_t min_size);

/**
 * Offset of the first occurrence of 'target' in 'span', or -1
 */
int32_t _az_span_find(az_span span, az_span target);

/**
 * Bytes 'start' up to 'end' (exclusive); callers keep both within the span
 */
az_span _az_span_slice(az_span span, int32_t start, int32_t end);

az_span _az_span_slice_to_end(az_span span, int32_t start);

/**
 * Unsigned 32-bit decimal: an optional '+', then digits only
 *
 * \return AZ_ERROR_UNEXPECTED_CHAR for anything else, an empty text, or a
 *         value above 4294967295
 */
az_result _az_span_to_uint32(az_span text, uint32_t* out_value);

#endif /* _az_SPAN_PRIVATE_H */
