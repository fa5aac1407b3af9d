/*
 * \brief  Topic filters of a client and the delivery of received messages
 */

/* library includes */
#include <json-c/json.h>

/* local includes */
#include <agent/core/json.h>
#include <mqtt/subscriptions.h>

using namespace Genode;


bool MQTT::topic_matches(char const *filter, char const *topic)
{
	/* wildcards at the first level leave out the broker's own '$' topics */
	if (topic[0] == '$' && (filter[0] == '+' || filter[0] == '#'))
		return false;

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


void MQTT::Subscriptions::add(Topic const &filter, Message_callback callback)
{
	for (Entry &entry : _entries) {
		if (entry.filter == filter.string()) {
			entry.callback = callback;
			return;
		}
	}
	_entries.push_back(Entry { filter.string(), callback });
}


/*
 * True if the 'length' characters of 'text' are one complete JSON value,
 * surrounded by whitespace at most
 *
 * The text must be terminated, since json-c sees the end of a bare literal
 * ("null", 5) only at the terminator. Checked silently, so that a payload
 * that is not JSON leaves one warning.
 */
static bool is_json(char const *text, size_t length)
{
	if (length >= size_t(INT32_MAX))
		return false;

	json_tokener *tokener = json_tokener_new();
	if (!tokener)
		return false;

	json_object *value = json_tokener_parse_ex(tokener, text, int(length + 1));
	bool complete = (json_tokener_get_error(tokener) == json_tokener_success);

	for (size_t i = json_tokener_get_parse_end(tokener); complete && i < length; i++)
		complete = (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r');

	json_object_put(value);
	json_tokener_free(tokener);
	return complete;
}


void MQTT::Subscriptions::deliver(char const *topic, void const *payload,
                                  size_t length) const
{
	/* a topic cut to fit would be answered or routed wrongly */
	if (strlen(topic) >= Topic::capacity()) {
		warning("MQTT: dropping message on overlong topic '", Topic(topic), "'");
		return;
	}

	Message_callback callback = nullptr;
	for (Entry const &entry : _entries) {
		if (topic_matches(entry.filter.c_str(), topic)) {
			callback = entry.callback;
			break;
		}
	}
	if (!callback) {
		warning("MQTT: dropping message on unsubscribed topic '", topic, "'");
		return;
	}

	std::string const text(static_cast<char const *>(payload), length);
	if (length && !is_json(text.c_str(), length)) {
		warning("MQTT: dropping message that is not JSON on topic '", topic, "'");
		return;
	}

	Topic const topic_string(topic);
	call_contained("message", topic, [&] {
		JSON::Object const value = length ? JSON::Tokenizer().parse(text.c_str(), length + 1)
		                                  : JSON::Object();
		callback(topic_string, value);
	});
}
