/*
 * \brief  Span construction, comparison and conversion
 */

#include <azure/core/az_span.h>

#include "az_span_private.h"

#include <stddef.h>
#include <string.h>


/* Builds spans, cuts them, searches them and turns them into C strings or numbers, all without
   allocating. Slices and string spans are built through the constructor below, which turns a
   negative size, or a null pointer with a nonzero size, into the empty span. */
az_span az_span_create(uint8_t* ptr, int32_t size)
{
	if (size < 0 || (ptr == NULL && size != 0))
		return AZ_SPAN_EMPTY;

	az_span const span = { ._internal = { .ptr = ptr, .size = size } };
	return span;
}


az_span az_span_create_from_str(char* str)
{
	if (str == NULL)
		return AZ_SPAN_EMPTY;

	size_t const length = strlen(str);
	if (length > INT32_MAX)
		return AZ_SPAN_EMPTY;

	return az_span_create((uint8_t*)str, (int32_t)length);
}


void az_span_to_str(char* destination, int32_t destination_max_size, az_span source)
{
	if (destination == NULL || destination_max_size <= 0)
		return;

	int32_t length = az_span_ptr(source) ? az_span_size(source) : 0;
	if (length < 0)
		length = 0;
	/* One byte stays reserved for the terminator: with a destination of 8 bytes, a source of 10 is
	   cut to 7. */
	if (length > destination_max_size - 1)
		length = destination_max_size - 1;

	/* The source may overlap the destination, hence memmove. */
	if (length > 0)
		memmove(destination, az_span_ptr(source), (size_t)length);
	destination[length] = '\0';
}


bool _az_span_is_valid(az_span span, int32_t min_size)
{
	uintptr_t const start = (uintptr_t)az_span_ptr(span);
	int32_t   const size  = az_span_size(span);

	return start != 0 && size >= min_size && size >= 0
	    && start <= UINTPTR_MAX - (uintptr_t)size;
}


int32_t _az_span_find(az_span span, az_span target)
{
	int32_t const size        = az_span_size(span);
	int32_t const target_size = az_span_size(target);

	/* An empty target matches at offset 0, even in an empty span. */
	if (target_size <= 0)
		return 0;

	for (int32_t i = 0; i + target_size <= size; i++)
		if (memcmp(az_span_ptr(span) + i, az_span_ptr(target), (size_t)target_size) == 0)
			return i;

	return -1;
}


az_span _az_span_slice(az_span span, int32_t start, int32_t end)
{
	if (az_span_ptr(span) == NULL)
		return AZ_SPAN_EMPTY;

	/* An end before the start gives a negative size and so the empty span. */
	return az_span_create(az_span_ptr(span) + start, end - start);
}


az_span _az_span_slice_to_end(az_span span, int32_t start)
{
	return _az_span_slice(span, start, az_span_size(span));
}


az_result _az_span_to_uint32(az_span text, uint32_t* out_value)
{
	uint8_t const* const digits = az_span_ptr(text);
	int32_t        const size   = az_span_size(text);

	int32_t i = (size > 0 && digits[0] == '+') ? 1 : 0;
	if (i >= size)
		return AZ_ERROR_UNEXPECTED_CHAR;

	uint64_t value = 0;
	for (; i < size; i++) {
		if (digits[i] < '0' || digits[i] > '9')
			return AZ_ERROR_UNEXPECTED_CHAR;

		value = value * 10 + (uint64_t)(digits[i] - '0');
		/* Checked after every digit, so the value before a step is at most 4294967295 and ten
		   times that plus 9 fits in 64 bits. */
		if (value > UINT32_MAX)
			return AZ_ERROR_UNEXPECTED_CHAR;
	}

	*out_value = (uint32_t)value;
	return AZ_OK;
}
