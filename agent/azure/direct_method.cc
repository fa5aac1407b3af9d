/*
 * \brief  Direct methods called by IoT Hub, members of 'Main'
 */

/* local includes */
#include <agent/core/main.h>


void Main::_on_direct_method(Name const &, JSON::Object const &)
{
	/* no method is offered yet, so a caller sees its call time out */
}
