/*
 * \brief  Message properties and the writer shared by all topic and name functions
 */

#include <azure/iot/az_iot_common.h>

#include "az_iot_common_private.h"

#include <stdint.h>
#include <string.h>


/* Joins text pieces into one NUL-terminated string, percent-encoding those marked for it, and sets
   up the buffer of message properties. The writer passes over the pieces twice: _piece_length adds
   up the output size, and only if that fits does _write_piece fill the buffer. Both passes must
   agree on empty pieces and on the characters left unescaped, or the output would overrun the
   checked size. */
az_result az_iot_message_properties_init(az_iot_message_properties* properties,
                                         az_span buffer, int32_t written_length)
{
	/* An empty buffer passes only with a written length of 0. */
	if (properties == NULL || written_length < 0 || written_length > az_span_size(buffer))
		return AZ_ERROR_ARG;

	properties->_internal.properties_buffer      = buffer;
	properties->_internal.properties_written     = written_length;
	properties->_internal.current_property_index = 0;
	return AZ_OK;
}


/* _az_write_pieces does not test its buffer for NULL, so this check has to come first. */
bool _az_writer_arguments_valid(void const* client, char const* buffer, size_t buffer_size)
{
	return client != NULL && buffer != NULL && buffer_size > 0;
}


static bool _is_unreserved(uint8_t c)
{
	/* A slash is not in the set, so an encoded piece cannot add a topic level. */
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
	    || c == '-' || c == '_' || c == '.' || c == '~';
}


static uint64_t _piece_length(_az_piece const* piece)
{
	/* A NULL pointer counts as empty, whatever the size says. */
	int32_t const size = az_span_ptr(piece->text) ? az_span_size(piece->text) : 0;
	if (size <= 0)
		return 0;

	if (!piece->url_encode)
		return (uint64_t)size;

	uint64_t length = 0;
	/* "a/b" counts 1 + 3 + 1 = 5. */
	for (int32_t i = 0; i < size; i++)
		length += _is_unreserved(az_span_ptr(piece->text)[i]) ? 1 : 3;
	return length;
}


static char* _write_piece(_az_piece const* piece, char* out)
{
	uint8_t const* const text = az_span_ptr(piece->text);
	int32_t        const size = text ? az_span_size(piece->text) : 0;
	if (size <= 0)
		return out;

	if (!piece->url_encode) {
		memcpy(out, text, (size_t)size);
		return out + size;
	}

	static char const hex[] = "0123456789ABCDEF";
	/* High nibble first: '/' is 0x2F and becomes "%2F". */
	for (int32_t i = 0; i < size; i++) {
		if (_is_unreserved(text[i])) {
			*out++ = (char)text[i];
		} else {
			*out++ = '%';
			*out++ = hex[text[i] >> 4];
			*out++ = hex[text[i] & 0xf];
		}
	}
	return out;
}


az_result _az_write_pieces(_az_piece const* pieces, size_t count,
                           char* buffer, size_t buffer_size, size_t* out_length)
{
	/* 64 bits hold the sum of any number of 31-bit span sizes we are given */
	uint64_t length = 0;
	for (size_t i = 0; i < count; i++)
		length += _piece_length(&pieces[i]);

	/* Equality fails too, as the NUL needs a byte: length 10 takes a buffer of 11. */
	if (length >= buffer_size)
		return AZ_ERROR_NOT_ENOUGH_SPACE;

	/* No bounds are checked from here on; the sum above vouches for them. */
	char* out = buffer;
	for (size_t i = 0; i < count; i++)
		out = _write_piece(&pieces[i], out);
	*out = '\0';

	if (out_length)
		*out_length = (size_t)length;
	return AZ_OK;
}
