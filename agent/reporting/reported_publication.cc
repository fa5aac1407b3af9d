/*
 * \brief  Publication of the reported properties as patches of what changed
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <agent/reporting/reported_limits.h>
#include <agent/reporting/reported_publication.h>
#include <logging/escaped.h>

using namespace Azure_iot_agent;


void Reported_publication::restart()
{
	_sent      = JSON::Object();
	_alone     = JSON::Object();
	_in_flight = JSON::Object();
}


JSON::Object Reported_publication::_changes(JSON::Object const &reported)
{
	JSON::Object cuts;
	JSON::Object const forms = Reported_limits::document(reported, cuts);

	JSON::Object changes;
	forms.for_each_member([&] (char const *key, JSON::Object const &form) {

		/* what gave way is told once for each content of the ROM */
		bool const new_form = !_forms.has(key) || !_forms.member(key).equals(form);
		if (new_form && cuts.has(key))
			Genode::warning("reported '", Logging::Escaped(key), "' kept within IoT Hub's "
			                "limits: ", Logging::Escaped(cuts.member(key).string<256>()));

		if (_sent.has(key) && _sent.member(key).equals(form))
			return;
		if (_refused.has(key)) {
			if (_refused.member(key).equals(form))
				return;
			_refused.remove(key);
		}
		changes.set(key, form);
	});
	_forms = forms;
	return changes;
}


void Reported_publication::_sent_as(Request_id const &id, JSON::Object const &patch)
{
	patch.for_each_member([&] (char const *key, JSON::Object const &form) {
		_sent.set(key, form); });

	/* a hub that leaves patches unanswered must not make the list grow */
	Request_id oldest { };
	unsigned   waiting = 0;
	_in_flight.for_each_member([&] (char const *waiting_id, JSON::Object const &) {
		if (!waiting++)
			oldest = waiting_id; });
	if (waiting == IN_FLIGHT_MAX)
		_in_flight.remove(oldest.string());

	_in_flight.set(id.string(), patch);
}


bool Reported_publication::acknowledged(char const *id)
{
	if (!_in_flight.has(id))
		return false;

	_in_flight.member(id).for_each_member([&] (char const *key, JSON::Object const &) {
		_alone.remove(key); });
	_in_flight.remove(id);
	return true;
}


bool Reported_publication::refused(char const *id, unsigned status)
{
	if (!_in_flight.has(id))
		return false;

	JSON::Object const patch = _in_flight.get(id);
	_in_flight.remove(id);

	Genode::String<512> keys { };
	unsigned count = 0;
	patch.for_each_member([&] (char const *key, JSON::Object const &) {
		keys = Genode::String<512>(keys, count++ ? ", '" : "'", key, "'"); });
	Genode::error("reported patch '", Logging::Escaped(id), "' refused with status ",
	              status, ": ", Logging::Escaped(keys));

	/* throttled or failed at the hub: the same again later */
	bool const for_now = status == 429 || status >= 500;

	patch.for_each_member([&] (char const *key, JSON::Object const &form) {
		if (_sent.has(key) && _sent.member(key).equals(form))
			_sent.remove(key);
		if (for_now)
			return;
		if (count == 1)
			_refused.set(key, form);
		else
			_alone.set(key, JSON::Object::new_boolean(true));
	});
	return true;
}
