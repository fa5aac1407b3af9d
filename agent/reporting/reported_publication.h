/*
 * \brief  Publication of the reported properties as patches of what changed
 *
 * IoT Hub merges reported patches into the twin, and every value here is a
 * one-element array, which it replaces whole. So a patch carries only the
 * keys whose written form (Reported_limits) changed since it was last sent,
 * and a key that IoT Hub refuses costs only itself: after a refused patch,
 * each of its keys goes out in a patch of its own until one is taken, and a
 * key refused alone is not sent again until its value changes. Each new
 * connection to the hub starts over with the whole document.
 */

#ifndef _AGENT__REPORTING__REPORTED_PUBLICATION_H_
#define _AGENT__REPORTING__REPORTED_PUBLICATION_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/string.h>

/* local includes */
#include <json/object.h>

namespace Azure_iot_agent { class Reported_publication; }


class Azure_iot_agent::Reported_publication : Genode::Noncopyable
{
	public:

		using Request_id = Genode::String<257>;

		/* patches waiting for the hub's answer, beyond which the oldest is forgotten */
		enum { IN_FLIGHT_MAX = 64 };

	private:

		JSON::Object _forms     { };   /* the written form of each key, last computed */
		JSON::Object _sent      { };   /* the form of each key last sent on this connection */
		JSON::Object _refused   { };   /* the form of a key that IoT Hub refused alone */
		JSON::Object _alone     { };   /* keys sent in patches of their own */
		JSON::Object _in_flight { };   /* request ID -> patch, until the hub answers */

		/* the keys whose written form changed since they were sent, with that form */
		JSON::Object _changes(JSON::Object const &reported);

		void _sent_as(Request_id const &id, JSON::Object const &patch);

		template <typename FN>
		void _send(JSON::Object const &patch, FN const &publish) {
			_sent_as(publish(patch), patch); }

	public:

		/**
		 * A new connection to the hub: the whole document goes out next
		 */
		void restart();

		/**
		 * Publish what changed in 'reported' by 'publish(patch)', which
		 * returns the patch's request ID
		 *
		 * An exception of 'publish' leaves its patch and the ones after it
		 * to the next call.
		 */
		template <typename FN>
		void publish(JSON::Object const &reported, FN const &publish)
		{
			JSON::Object patch;
			bool         changed = false;

			JSON::Object const changes = _changes(reported);
			changes.for_each_member([&] (char const *key, JSON::Object const &form) {
				if (_alone.has(key)) {
					JSON::Object own;
					own.set(key, form);
					_send(own, publish);
					return;
				}
				patch.set(key, form);
				changed = true;
			});
			if (changed)
				_send(patch, publish);
		}

		/**
		 * The hub took the patch 'id', true if it is one of these patches
		 */
		bool acknowledged(char const *id);

		/**
		 * The hub refused the patch 'id' with 'status', true if it is one
		 * of these patches, whose keys then go out again
		 */
		bool refused(char const *id, unsigned status);
};

#endif /* _AGENT__REPORTING__REPORTED_PUBLICATION_H_ */
