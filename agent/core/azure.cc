/*
 * \brief  Check of Azure SDK results
 */

/* local includes */
#include <agent/core/azure.h>
#include <logging/log.h>

using namespace Genode;


void Azure::check(az_result result, char const *what)
{
	if (result >= 0)
		return;

	/* sign-extended, so that a failure code shows all 16 digits */
	Logging::error("Azure: failed to ", what, ": ", "error code 0x",
	               Hex(Genode::int64_t(result), Hex::OMIT_PREFIX, Hex::PAD));
	throw Exception();
}
