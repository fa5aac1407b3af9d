/*
 * \brief  Topic filters of a client, the delivery of received messages and
 *         the refusals of both client implementations
 *
 * Shared by the real client and the recording stand-in, so that both treat
 * client IDs, filters, payloads, topics, failing callbacks and publications
 * without a connection alike. Both log through 'Logging', with the text
 * that comes from outside escaped.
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
#include <logging/escaped.h>
#include <logging/log.h>
#include <mqtt/client.h>

namespace MQTT {

	class Subscriptions;

	bool topic_matches(char const *filter, char const *topic);

	/**
	 * Log and throw 'MQTT::Exception' unless the libmosquitto 'result' is success
	 *
	 * \param what     the failed operation, e.g., "subscribe to"
	 * \param subject  what it was applied to, e.g., the topic filter
	 */
	void check(int result, char const *what, char const *subject);

	/**
	 * Refuse a publication while the client has no connection
	 *
	 * Nothing is kept for a later connection: a caller that retries would
	 * otherwise send the message twice.
	 */
	void check_connected(bool connected, Topic const &topic);

	/**
	 * Refuse a client ID that is not MQTT's UTF-8 text, as libmosquitto does
	 */
	void check_client_id(Topic const &client_id);

	/**
	 * Run a callback of the client's user, keeping its exceptions out of
	 * the client's own processing
	 */
	template <typename FN>
	void call_contained(char const *what, char const *subject, FN const &fn)
	{
		try { fn(); }
		catch (...) {
			Logging::error("MQTT: ", what, " callback for '", Logging::Escaped(subject),
			               "' failed"); }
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

		/* a filter the broker cannot take is refused now, not at every connection */
		static void _check_filter(Topic const &filter);

		void _add(Topic const &filter, Message_callback callback);

	public:

		/**
		 * Add 'filter', or give a filter already present a new callback
		 *
		 * A filter that a broker would refuse is logged and thrown. Once the
		 * filter is checked, 'subscribe()' makes the subscription where there
		 * is a connection; if it throws, nothing is added or changed.
		 */
		template <typename FN>
		void add(Topic const &filter, Message_callback callback, FN const &subscribe)
		{
			_check_filter(filter);
			subscribe();
			_add(filter, callback);
		}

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
