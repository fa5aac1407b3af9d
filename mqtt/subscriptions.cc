/*
 * \brief  Topic filters of a client and the delivery of received messages
 */

/* library includes */
#include <errno.h>
#include <mosquitto.h>
#include <string.h>

/* local includes */
#include <json/tokenizer.h>
#include <mqtt/error_text.h>
#include <mqtt/subscriptions.h>

using namespace Genode;


// Finds the subscription a received topic belongs to and hands the payload, parsed as JSON, to its
// callback. Filters are checked before they are stored, so delivery meets only those libmosquitto
// accepts. Refused requests are logged and thrown, while a received message that cannot be
// delivered is logged and dropped.
bool MQTT::topic_matches(char const *filter, char const *topic)
{
	/* wildcards at the first level leave out the broker's own '$' topics */
	if (topic[0] == '$' && (filter[0] == '+' || filter[0] == '#'))
		return false;

	// Each round compares one level and leaves both pointers at its end. With "a/+/c" and "a/b/c",
	// the first round stops at both slashes, the second lets '+' skip "b", and the third reaches
	// both ends, a match.
	for (;;) {

		/* both stand at the start of a level */
		if (filter[0] == '#' && filter[1] == 0)
			return true;

		if (filter[0] == '+' && (filter[1] == '/' || filter[1] == 0)) {
			while (*topic && *topic != '/') topic++;
			filter++;
		} else {
			while (*filter && *filter != '/' && *filter == *topic) {
				filter++; topic++; }

			// Both must end together: "ab" against "a" stops at 'b' and fails.
			bool const filter_level_ends = !*filter || *filter == '/';
			bool const topic_level_ends  = !*topic  || *topic  == '/';
			if (!filter_level_ends || !topic_level_ends)
				return false;
		}

		if (!*filter && !*topic)
			return true;

		if (*filter == '/' && *topic == '/') {
			filter++; topic++;
			continue;
		}

		/* "a/#" also matches "a" itself */
		return !*topic && filter[0] == '/' && filter[1] == '#' && filter[2] == 0;
	}
}


void MQTT::check(int result, char const *what, char const *subject)
{
	// Saved first, before another call can overwrite it.
	int const error_number = errno;
	if (result == MOSQ_ERR_SUCCESS)
		return;

	Logging::error("MQTT: failed to ", what, " '", Logging::Escaped(subject), "': ",
	               error_text(result, error_number).c_str());
	throw Exception();
}


void MQTT::check_connected(bool connected, Topic const &topic)
{
	if (connected)
		return;

	Logging::error("MQTT: failed to publish to '", Logging::Escaped(topic), "': not connected");
	throw Exception();
}


void MQTT::check_client_id(Topic const &client_id)
{
	char const *text = client_id.string();
	check(mosquitto_validate_utf8(text, int(::strlen(text))), "create client", text);
}


void MQTT::Subscriptions::_check_filter(Topic const &filter)
{
	char const *text   = filter.string();
	int         result = mosquitto_validate_utf8(text, int(::strlen(text)));
	// Wildcard placement is examined only in valid text; a filter such as "a#" is refused here.
	if (result == MOSQ_ERR_SUCCESS)
		result = mosquitto_sub_topic_check(text);
	check(result, "subscribe to", text);
}


void MQTT::Subscriptions::_add(Topic const &filter, Message_callback callback)
{
	// A repeated filter keeps its place in the list, which matters because 'deliver' takes the
	// first match.
	for (Entry &entry : _entries) {
		if (entry.filter == filter.string()) {
			entry.callback = callback;
			return;
		}
	}
	_entries.push_back(Entry { filter.string(), callback });
}


void MQTT::Subscriptions::deliver(char const *topic, void const *payload,
                                  size_t length) const
{
	/* a topic cut to fit would be answered or routed wrongly */
	if (::strlen(topic) >= Topic::capacity()) {
		Logging::warning("MQTT: dropping message on overlong topic '",
		                 Logging::Escaped(Topic(topic)), "'");
		return;
	}

	// One message goes to one callback. If "a/#" was added before "a/b", a message on "a/b"
	// reaches the callback of "a/#" alone. A null callback at the first match counts as
	// unsubscribed.
	Message_callback callback = nullptr;
	for (Entry const &entry : _entries) {
		if (topic_matches(entry.filter.c_str(), topic)) {
			callback = entry.callback;
			break;
		}
	}
	if (!callback) {
		Logging::warning("MQTT: dropping message on unsubscribed topic '",
		                 Logging::Escaped(topic), "'");
		return;
	}

	/* copied, since the tokenizer needs the NUL after the payload */
	std::string const text(static_cast<char const *>(payload), length);
	Topic       const topic_string(topic);

	// Encloses the parsing as well as the callback, so an exception from either is logged and the
	// events after this message are still processed.
	call_contained("message", topic, [&] {

		if (!length) {
			callback(topic_string, JSON::Object());
			return;
		}
		JSON::Tokenizer().with_document(text.c_str(), length,
			[&] (JSON::Object const &value) { callback(topic_string, value); },
			[&] { Logging::warning("MQTT: dropping message that is not JSON on topic '",
			                       Logging::Escaped(topic), "'"); });
	});
}
