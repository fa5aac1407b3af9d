/*
 * \brief  Topic filters of a client and the delivery of received messages
 *
 * Shared by the real client and the recording stand-in, so that both treat
 * payloads, topics and failing callbacks alike.
 */

#ifndef _MQTT__SUBSCRIPTIONS_H_
#define _MQTT__SUBSCRIPTIONS_H_

/* Genode includes */
#include <base/log.h>
#include <base/stdint.h>
#include <util/noncopyable.h>

/* standard includes */
#include <string>
#include <vector>

/* local includes */
#include <mqtt/client.h>

namespace MQTT {

	class Subscriptions;

	bool topic_matches(char const *filter, char const *topic);

	/**
	 * Run a callback of the client's user, keeping its exceptions out of
	 * the client's own processing
	 */
	template <typename FN>
	void call_contained(char const *what, char const *subject, FN const &fn)
	{
		try { fn(); }
		catch (...) {
			Genode::error("MQTT: ", what, " callback for '", subject, "' failed"); }
	}
}


class MQTT::Subscriptions : Genode::Noncopyable
{
	private:

		struct Entry
		{
			std::string      filter;
			Message_callback callback;
		};

		std::vector<Entry> _entries { };

	public:

		/**
		 * Add 'filter', or give a filter already present a new callback
		 */
		void add(Topic const &filter, Message_callback callback);

		template <typename FN>
		void for_each_filter(FN const &fn) const
		{
			for (Entry const &entry : _entries)
				fn(entry.filter.c_str());
		}

		/**
		 * Hand a received message to the callback of its subscription
		 *
		 * Called by the client's processing inside 'run()'.
		 */
		void deliver(char const *topic, void const *payload, Genode::size_t length) const;
};

#endif /* _MQTT__SUBSCRIPTIONS_H_ */
