/*
 * \brief  Non-owning view of a byte range
 *
 * A span never owns its bytes and is not NUL-terminated. Whoever hands a
 * span to the SDK keeps the bytes alive for as long as the SDK refers to
 * them.
 */

#ifndef _az_SPAN_H
#define _az_SPAN_H

#include <azure/core/_az_cfg.h>

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
	struct
	{
		uint8_t* ptr;
		int32_t size;
	} _internal;
} az_span;

#define AZ_SPAN_LITERAL_EMPTY { ._internal = { .ptr = NULL, .size = 0 } }

#define AZ_SPAN_LITERAL_FROM_STR(STRING_LITERAL) \
	{ ._internal = { .ptr = (uint8_t*)(STRING_LITERAL), \
	                 .size = (int32_t)(sizeof(STRING_LITERAL) - 1) } }

/* C++ has no compound literals, the same values come from a braced temporary */
#ifdef __cplusplus
#define AZ_SPAN_EMPTY (az_span AZ_SPAN_LITERAL_EMPTY)
#define AZ_SPAN_FROM_STR(STRING_LITERAL) (az_span AZ_SPAN_LITERAL_FROM_STR(STRING_LITERAL))
#else
#define AZ_SPAN_EMPTY ((az_span)AZ_SPAN_LITERAL_EMPTY)
#define AZ_SPAN_FROM_STR(STRING_LITERAL) ((az_span)AZ_SPAN_LITERAL_FROM_STR(STRING_LITERAL))
#endif

#define AZ_SPAN_FROM_BUFFER(BYTE_BUFFER) \
	az_span_create((uint8_t*)(BYTE_BUFFER), \
	               (int32_t)(sizeof(BYTE_BUFFER) / sizeof((BYTE_BUFFER)[0])))

AZ_NODISCARD AZ_INLINE uint8_t* az_span_ptr(az_span span) { return span._internal.ptr; }

AZ_NODISCARD AZ_INLINE int32_t az_span_size(az_span span) { return span._internal.size; }

/**
 * Span over 'size' bytes at 'ptr'
 *
 * A negative size, or a NULL pointer with a non-zero size, gives AZ_SPAN_EMPTY.
 */
AZ_NODISCARD az_span az_span_create(uint8_t* ptr, int32_t size);

/**
 * Span over the characters of 'str' without its terminator
 *
 * NULL, or a string longer than INT32_MAX, gives AZ_SPAN_EMPTY.
 */
AZ_NODISCARD az_span az_span_create_from_str(char* str);

/**
 * True if both spans hold the same bytes; any two empty spans are equal
 */
AZ_NODISCARD AZ_INLINE bool az_span_is_content_equal(az_span span1, az_span span2)
{
	return az_span_size(span1) == az_span_size(span2)
	    && (az_span_size(span1) <= 0
	        || memcmp(az_span_ptr(span1), az_span_ptr(span2), (size_t)az_span_size(span1)) == 0);
}

/**
 * Copy 'source' into 'destination' as a NUL-terminated string
 *
 * A source that does not fit is cut to 'destination_max_size' - 1 bytes,
 * so the result is always terminated. With no destination room at all
 * nothing is written.
 */
void az_span_to_str(char* destination, int32_t destination_max_size, az_span source);

#ifdef __cplusplus
}
#endif

#endif /* _az_SPAN_H */
