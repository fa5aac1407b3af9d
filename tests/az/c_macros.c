/*
 * \brief  The span macros as C code sees them
 *
 * C builds them as compound literals, C++ as braced temporaries; the test
 * compares both.
 */

/* library includes */
#include <azure/az_core.h>

az_span c_empty_span(void);
az_span c_span_from_str(void);
az_span c_span_from_buffer(void);

static uint8_t buffer[7];

az_span c_empty_span(void)       { return AZ_SPAN_EMPTY; }
az_span c_span_from_str(void)    { return AZ_SPAN_FROM_STR("abc"); }
az_span c_span_from_buffer(void) { return AZ_SPAN_FROM_BUFFER(buffer); }
