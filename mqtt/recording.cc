/*
 * \brief  Recording, scriptable stand-in for the MQTT client
 */

/* library includes */
#include <mosquitto.h>

/* standard includes */
#include <deque>

/* local includes */
#include <json/object.h>
#include <mqtt/policy.h>
#include <mqtt/recording.h>
#include <mqtt/subscriptions.h>

using namespace Genode;

namespace MQTT::Recording {

	// Plays the part of an MQTT client from a script held in memory, with no network behind it.
	// Each client owns a session whose number is its index in one process-wide state, where client
	// data and calls are logged. The script functions at the end look up a session by number and
	// append events to its queue. 'run()' plays that queue, changes the connection flag and calls
	// the user's callbacks. The two failure flags are shared, so they hit whichever session gets
	// there first.
	struct Event
	{
		enum Kind { CONNECT, MESSAGE, DROP };

		Kind          kind;
		unsigned long retries;
		std::string   topic, payload;
	};

	struct State
	{
		std::vector<Client_info> clients   { };
		std::vector<Call>        calls     { };
		// Runs parallel to 'clients', so one number indexes both. The entry of a destroyed client
		// turns null instead of being erased, which keeps the numbers of later clients valid.
		std::vector<Client::Session *> sessions { };

		bool fail_publish   = false;
		bool fail_subscribe = false;
	};

	static State &state()
	{
		static State instance { };
		return instance;
	}
}


struct MQTT::Client::Session
{
	unsigned number;   /* ~0 once the recording was reset */

	std::string               host             { };
	// Stays set through a drop, so a later CONNECT event can bring the connection back without
	// another call of 'connect'.
	bool                      connecting       = false;   /* 'connect' was called */
	bool                      connected        = false;
	Connect_callback          connect_callback = nullptr;
	Subscriptions             subscriptions    { };
	std::deque<Recording::Event> events        { };

	Session(unsigned number) : number(number) { }

	/* the subscription at the broker, which the script can make fail */
	void subscribe_at_broker(char const *filter)
	{
		if (Recording::state().fail_subscribe) {
			// Cleared before 'check' throws, so one request fails one subscription and the next
			// attempt passes.
			Recording::state().fail_subscribe = false;
			check(MOSQ_ERR_NOMEM, "subscribe to", filter);
		}
	}

	void record(Recording::Call::Kind kind, char const *topic, std::string text)
	{
		Recording::State &state = Recording::state();
		// After a reset the number is ~0, which is below no list size, so the call goes unrecorded
		// while the session keeps working.
		if (number < state.clients.size())
			state.calls.push_back({ number, kind, topic, text });
	}
};


static MQTT::Client::Session &new_session(MQTT::Topic const &client_id, char const *ca_path,
                                          char const *cert_path, char const *key_path)
{
	using namespace MQTT::Recording;

	// Comes first because it throws on a bad ID, when neither a list entry nor a session exists
	// yet.
	MQTT::check_client_id(client_id);

	State &s = state();
	// The size before the append is the index of the new entry, e.g., 2 when two clients were made
	// since the last reset.
	unsigned const number = unsigned(s.clients.size());
	s.clients.push_back({ client_id.string(), ca_path, cert_path, key_path, true,
	                      unsigned(MQTT::Policy::KEEP_ALIVE.count()) });

	MQTT::Client::Session &session = *new MQTT::Client::Session(number);
	s.sessions.push_back(&session);
	return session;
}


MQTT::Client::Client(Env &, Topic const &client_id, char const *ca_path,
                     char const *cert_path, char const *key_path)
:
	_session(new_session(client_id, ca_path, cert_path, key_path))
{ }


MQTT::Client::~Client()
{
	Recording::State &state = Recording::state();
	// A client made before a reset must not touch these lists, whose entries belong to newer
	// clients.
	if (_session.number < state.clients.size()) {
		state.clients[_session.number].alive = false;
		state.sessions[_session.number] = nullptr;
	}
	delete &_session;
}


void MQTT::Client::keep_alive(unsigned seconds)
{
	Recording::State &state = Recording::state();
	if (_session.number < state.clients.size())
		state.clients[_session.number].keep_alive = seconds;
}


void MQTT::Client::connect(Topic const &host, Topic const &user, Connect_callback callback)
{
	_session.host             = host.string();
	_session.connecting       = true;
	_session.connected        = false;
	_session.connect_callback = callback;
	_session.record(Recording::Call::CONNECT, host.string(), user.string());
}


void MQTT::Client::subscribe(Topic const &filter, Message_callback callback)
{
	// Without a connection the filter is only checked and stored, and the next CONNECT event
	// subscribes it. A failure leaves 'add' by exception, so the call below is not recorded.
	_session.subscriptions.add(filter, callback, [&] {
		if (_session.connected)
			_session.subscribe_at_broker(filter.string()); });
	_session.record(Recording::Call::SUBSCRIBE, filter.string(), "");
}


static void publish(MQTT::Client::Session &session, MQTT::Topic const &topic,
                    std::string const &text)
{
	// Tested before the failure flag, so a publication without a connection leaves the flag set
	// for a connected one.
	MQTT::check_connected(session.connected, topic);

	if (MQTT::Recording::state().fail_publish) {
		MQTT::Recording::state().fail_publish = false;
		MQTT::check(MOSQ_ERR_NOMEM, "publish to", topic.string());
	}
	session.record(MQTT::Recording::Call::PUBLISH, topic.string(), text);
}


void MQTT::Client::publish(Topic const &topic) { ::publish(_session, topic, ""); }


void MQTT::Client::publish(Topic const &topic, JSON::Object const &payload)
{
	::publish(_session, topic, payload.text());
}


void MQTT::Client::run()
{
	/* events scripted by a callback wait for the next run, as on a network */
	std::deque<Recording::Event> events { };
	events.swap(_session.events);

	for (Recording::Event const &event : events) {

		switch (event.kind) {

		case Recording::Event::MESSAGE:

			/* a broker delivers over a connection only */
			if (!_session.connected)
				break;
			_session.subscriptions.deliver(event.topic.c_str(), event.payload.data(),
			                               event.payload.size());
			break;

		case Recording::Event::CONNECT:

			/* as a broker, the script can answer only a connection attempt */
			if (!_session.connecting)
				break;

			/* as the real client, subscribe again and give up a connection without */
			try { _session.subscriptions.for_each_filter([&] (char const *filter) {
				_session.subscribe_at_broker(filter); }); }
			catch (Exception) {
				Logging::warning("MQTT: connecting to '", Logging::Escaped(_session.host.c_str()),
				                 "' failed (subscribing again failed), retrying");
				// The event is used up and the connect callback is not called, so it takes another
				// 'fire_connect' to try again.
				break;
			}
			// Set before the callback runs, so that the callback can already publish and subscribe
			// at the broker.
			_session.connected = true;
			if (_session.connect_callback)
				call_contained("connect", _session.host.c_str(), [&] {
					_session.connect_callback(event.retries); });
			break;

		case Recording::Event::DROP:
			if (!_session.connected)
				break;
			// The filters stay in 'subscriptions', from where the next CONNECT event subscribes
			// them again.
			_session.connected = false;
			Logging::warning("MQTT: connection to '", Logging::Escaped(_session.host.c_str()),
			                 "' lost (dropped by the test), reconnecting");
			break;
		}
	}
}


std::vector<MQTT::Recording::Client_info> const &MQTT::Recording::clients()
{
	return state().clients;
}


std::vector<MQTT::Recording::Call> const &MQTT::Recording::calls()
{
	return state().calls;
}


void MQTT::Recording::reset()
{
	/* sessions still alive keep their number, which no longer records */
	State &s = state();
	// Must precede the replacement of the state, which drops the list of sessions. With its old
	// number, a surviving client 0 would record its calls as those of the new client 0.
	for (Client::Session *session : s.sessions)
		if (session)
			session->number = ~0U;

	// Clears pending failure requests too. Events already queued sit in the sessions and are still
	// played.
	s = State { };
}


void MQTT::Recording::forget_calls() { state().calls.clear(); }


// Null for a number not given out and for a destroyed client, in which case the script functions
// below do nothing.
static MQTT::Client::Session *session(unsigned client)
{
	std::vector<MQTT::Client::Session *> &sessions = MQTT::Recording::state().sessions;
	return client < sessions.size() ? sessions[client] : nullptr;
}


void MQTT::Recording::fire_connect(unsigned client, unsigned long retries)
{
	if (Client::Session *s = session(client))
		s->events.push_back({ Event::CONNECT, retries, "", "" });
}


void MQTT::Recording::inject(unsigned client, std::string const &topic,
                             std::string const &payload)
{
	// Order counts within one run: a message queued before a drop is delivered, one queued after
	// it is lost.
	if (Client::Session *s = session(client))
		s->events.push_back({ Event::MESSAGE, 0, topic, payload });
}


void MQTT::Recording::drop(unsigned client)
{
	if (Client::Session *s = session(client))
		s->events.push_back({ Event::DROP, 0, "", "" });
}


// A flag, not a count: two requests before the next publication make only one fail.
void MQTT::Recording::fail_next_publish()   { state().fail_publish   = true; }
void MQTT::Recording::fail_next_subscribe() { state().fail_subscribe = true; }
