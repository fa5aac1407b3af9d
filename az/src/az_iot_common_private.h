/*
 * \brief  Helpers shared by the IoT clients
 */

#ifndef _az_IOT_COMMON_PRIVATE_H
#define _az_IOT_COMMON_PRIVATE_H

#include <azure/core/az_result.h>
#include <azure/core/az_span.h>

#include <stdbool.h>
#include <stddef.h>

/**
 * One part of a written name or topic
 */
typedef struct
{
	az_span text;
	bool    url_encode; /* percent-encode all but the unreserved characters */
} _az_piece;

#define _az_PIECE(span)            { (span), false }
#define _az_PIECE_URL_ENCODED(span) { (span), true }

/**
 * Argument checks common to every buffer writer
 */
bool _az_writer_arguments_valid(void const* client, char const* buffer, size_t buffer_size);

/**
 * Write the pieces in order, followed by a NUL
 *
 * The whole length is known before anything is written: if the text and
 * its NUL do not fit, AZ_ERROR_NOT_ENOUGH_SPACE leaves the buffer and the
 * length untouched. 'out_length' (without the NUL) may be NULL.
 */
az_result _az_write_pieces(_az_piece const* pieces, size_t count,
                           char* buffer, size_t buffer_size, size_t* out_length);

#endif /* _az_IOT_COMMON_PRIVATE_H */
