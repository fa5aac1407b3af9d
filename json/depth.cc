/*
 * \brief  Deepest nesting of the JSON values that the layer makes and writes
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <json/depth.h>


void JSON::log_too_deep(char const *what, unsigned max_levels)
{
	Genode::error("JSON: ", what, " nested deeper than '", max_levels, "' levels");
}
