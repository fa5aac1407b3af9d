/*
 * \brief  Configuration report written from a desired property
 */

/* Genode includes */
#include <base/log.h>
#include <util/string.h>

/* local includes */
#include <agent/management/config_report.h>

using namespace Genode;


bool Management::Config_report::_reported_equals(JSON::Object const &desired) const
{
	JSON::Object const &reported = _device_twin.reported;
	if (!reported.has(_key))
		return false;

	/* the device reports a value as an array holding just that value */
	JSON::Object const value = reported.member(_key);
	if (strcmp(value.type_name(), "array") != 0 || value.length() != 1) {
		warning("reported '", _key, "' seems to be malformed");
		return false;
	}
	return value.at(0).equals(desired);
}


void Management::Config_report::generate()
{
	if (!_device_twin.desired.has(_key))
		return;

	JSON::Object const desired = _device_twin.desired.member(_key);
	if (!_reported_equals(desired))
		desired.xml(_reporter);
}
