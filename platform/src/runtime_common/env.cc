/*
 * \brief  Exit of the component
 */

/* local includes */
#include <host/backend.h>

using namespace Genode;


void Genode::Parent::exit(int exit_value) { _backend.exit(exit_value); }
