/*
 * \brief  MQTT client on libmosquitto
 *
 * The client is driven only by 'run()': each call makes one connection
 * attempt when one is due, or does the socket work that is ready, every
 * packet already waiting up to a bound, without waiting. Connecting is non-blocking except for the host
 * name lookup, which the system resolver does synchronously inside the
 * attempt and which may therefore hold 'run()' for the resolver's time.
 */

/* Genode includes */
#include <base/log.h>

/* library includes */
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

/* standard includes */
#include <chrono>
#include <random>

/* local includes */
#include <json/object.h>
#include <mqtt/peer_alert.h>
#include <mqtt/policy.h>
#include <mqtt/subscriptions.h>

using namespace Genode;

struct MQTT::Client::Session : Genode::Noncopyable
{
	using Clock = std::chrono::steady_clock;

	enum class State { IDLE, WAITING, CONNECTING, CONNECTED };

	mosquitto *const mosq;

	std::string      host     { };
	Connect_callback callback { nullptr };
	Subscriptions    subscriptions { };

	State             state         { State::IDLE };
	unsigned long     failures      { 0 };   /* since the last successful connection */
	Clock::time_point next_attempt  { };
	Clock::time_point attempt_start { };
	bool              tcp_connected { false };
	std::string       detail        { };     /* libmosquitto's first error message */
	Peer_alert        peer_alert    { };     /* of the attempt under way */

	std::minstd_rand random { std::random_device { }() };

	static mosquitto *create(Topic const &client_id, void *session)
	{
		/* the library keeps no count of initialisations, so init once */
		static int const init_result = mosquitto_lib_init();

		check_client_id(client_id);

		mosquitto *mosq = init_result == MOSQ_ERR_SUCCESS
		                ? mosquitto_new(client_id.string(), true, session) : nullptr;
		if (!mosq) {
			Logging::error("MQTT: failed to create client '", Logging::Escaped(client_id), "'");
			throw Exception();
		}
		return mosq;
	}

	Session(Topic const &client_id)
	:
		mosq(create(client_id, this))
	{ }

	~Session()
	{
		if (state == State::CONNECTED)
			mosquitto_disconnect(mosq);
		mosquitto_destroy(mosq);
	}

	std::string reason(char const *what)
	{
		std::string text = what;
		if (!detail.empty())
			text += ": " + detail;
		detail.clear();

		/*
		 * OpenSSL's text of the alert, whether libmosquitto or the kept TLS
		 * session read it, names the alert, not whose certificate it means
		 */
		if (text.find("alert certificate expired") != std::string::npos)
			text += ": the client certificate has ended";
		return text;
	}

	void attempt_failed(char const *what)
	{
		peer_alert.release();
		failures++;
		Policy::Milliseconds const delay = Policy::backoff(failures, random());

		Logging::warning("MQTT: connecting to '", Logging::Escaped(host.c_str()), "' failed (",
		                 reason(what).c_str(), "), attempt ", failures, ", retrying in ",
		                 (unsigned long)delay.count(), " ms");

		state        = State::WAITING;
		next_attempt = Clock::now() + delay;
	}

	void connection_lost(char const *what)
	{
		Policy::Milliseconds const jitter = Policy::backoff(0, random());

		Logging::warning("MQTT: connection to '", Logging::Escaped(host.c_str()), "' lost (",
		                 reason(what).c_str(), "), reconnecting in ",
		                 (unsigned long)jitter.count(), " ms");

		state        = State::WAITING;
		next_attempt = Clock::now() + jitter;
	}

	/* add to the failure's detail what the TLS session of the attempt knows */
	void take_peer_verdict()
	{
		std::string const refusal = peer_alert.certificate_refusal();
		if (detail.empty())
			detail = peer_alert.take();

		/* OpenSSL's message says that, not why, the server's certificate was refused */
		if (!refusal.empty())
			detail += (detail.empty() ? "" : ": ") + std::string("server certificate refused: ")
			        + refusal;
	}

	/* libmosquitto gave the attempt up, with 'result' */
	void attempt_given_up(int result)
	{
		std::string const what = mosquitto_strerror(result);
		take_peer_verdict();
		attempt_failed(what.c_str());
	}

	void attempt()
	{
		detail.clear();
		state         = State::CONNECTING;
		attempt_start = Clock::now();
		tcp_connected = false;

		/* on a fast link, the TLS handshake may be done, or fail, in here */
		int const result = mosquitto_connect_async(mosq, host.c_str(), Policy::PORT,
		                                           Policy::KEEP_ALIVE);
		if (result != MOSQ_ERR_SUCCESS) {
			attempt_given_up(result);
			return;
		}
		keep_tls_session();
	}

	void keep_tls_session()
	{
		if (state == State::CONNECTING)
			peer_alert.keep(mosquitto_ssl_get(mosq), mosquitto_socket(mosq));
	}

	/*
	 * Outcome of the non-blocking TCP connect, which libmosquitto's loop
	 * does not notice when it fails
	 *
	 * Returns false once the connect has failed.
	 */
	bool tcp_connect_pending_or_done()
	{
		if (tcp_connected)
			return true;

		pollfd fd { mosquitto_socket(mosq), POLLOUT, 0 };
		if (poll(&fd, 1, 0) <= 0)
			return true;

		int       code   = 0;
		socklen_t length = sizeof(code);
		if (getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0)
			code = errno;

		if (code == 0 && !(fd.revents & (POLLERR | POLLHUP))) {
			tcp_connected = true;
			return true;
		}
		/*
		 * TLS set-up may have taken the error already. On a busy device the
		 * handshake may also be over and refused before this check comes:
		 * the peer's alert then waits in the socket before its reset.
		 */
		take_peer_verdict();
		attempt_failed(code ? strerror(code) : "connection refused or reset");
		return false;
	}

	void subscribe(char const *filter)
	{
		check(mosquitto_subscribe(mosq, nullptr, filter, Policy::QOS),
		      "subscribe to", filter);
	}

	void on_connect(int code)
	{
		peer_alert.release();
		if (code != 0) {
			attempt_failed(mosquitto_connack_string(code));
			return;
		}

		/*
		 * The session is clean, so the broker forgot every subscription. A
		 * connection that lacks one would lose its messages unnoticed, so it
		 * counts as a failed attempt and the next one subscribes again.
		 */
		try { subscriptions.for_each_filter([&] (char const *filter) {
			subscribe(filter); }); }
		catch (Exception) {
			mosquitto_disconnect(mosq);
			attempt_failed("subscribing again failed");
			return;
		}

		unsigned long const retries = failures;
		failures = 0;
		state    = State::CONNECTED;

		if (callback)
			call_contained("connect", host.c_str(), [&] { callback(retries); });
	}

	void run()
	{
		switch (state) {

		case State::IDLE:
			return;

		case State::WAITING:
			if (Clock::now() >= next_attempt)
				attempt();
			return;

		case State::CONNECTING:
			if (Clock::now() - attempt_start > Policy::CONNECT_TIMEOUT) {
				attempt_failed("timed out");
				return;
			}
			if (!tcp_connect_pending_or_done())
				return;
			loop_failed(mosquitto_loop(mosq, 0, 1));
			return;

		case State::CONNECTED:
			loop_failed(loop());
			return;
		}
	}

	/* a refused connection was already handled by 'on_connect' */
	void loop_failed(int result)
	{
		if (result == MOSQ_ERR_SUCCESS)
			return;

		if (state == State::CONNECTING)
			attempt_given_up(result);
		else if (state == State::CONNECTED)
			connection_lost(mosquitto_strerror(result));
	}

	/* received bytes wait in the TLS session or in the socket */
	bool readable()
	{
		SSL *const ssl = static_cast<SSL *>(mosquitto_ssl_get(mosq));
		if (ssl && SSL_pending(ssl) > 0)
			return true;

		pollfd fd { mosquitto_socket(mosq), POLLIN, 0 };
		return poll(&fd, 1, 0) > 0;
	}

	/*
	 * libmosquitto's loop, but taking every packet that is already waiting,
	 * up to the bound that leaves the entrypoint to the other handlers
	 * during a flood
	 *
	 * A quiet connection costs one look at the socket, as libmosquitto's
	 * own loop does. Replies are written as they are made; what the socket
	 * did not take then goes out here.
	 */
	int loop()
	{
		int result = MOSQ_ERR_SUCCESS;

		auto connected = [&] { return result == MOSQ_ERR_SUCCESS && state == State::CONNECTED; };

		for (unsigned packets = 0; connected() && packets < Policy::MAX_PACKETS_PER_RUN
		                        && readable(); packets++)
			result = mosquitto_loop_read(mosq, 1);

		if (connected() && mosquitto_want_write(mosq))
			result = mosquitto_loop_write(mosq, 1);

		if (connected())
			result = mosquitto_loop_misc(mosq);

		return result;
	}
};


static MQTT::Client::Session &session(void *obj)
{
	return *static_cast<MQTT::Client::Session *>(obj);
}


static MQTT::Client::Session &new_session(MQTT::Topic const &client_id, char const *ca_path,
                                          char const *cert_path, char const *key_path)
{
	MQTT::Client::Session &s = *new MQTT::Client::Session(client_id);
	mosquitto *mosq = s.mosq;

	mosquitto_connect_callback_set(mosq, [] (mosquitto *, void *obj, int code) {
		session(obj).on_connect(code); });

	mosquitto_message_callback_set(mosq, [] (mosquitto *, void *obj,
	                                         mosquitto_message const *message) {
		session(obj).subscriptions.deliver(message->topic, message->payload,
		                                   size_t(message->payloadlen)); });

	mosquitto_log_callback_set(mosq, [] (mosquitto *, void *obj, int level, char const *text) {

		/*
		 * libmosquitto logs once the attempt's TLS session exists, also when
		 * the attempt then ends within 'mosquitto_connect_async'
		 */
		session(obj).keep_tls_session();

		/* the first error names the cause, later ones its consequences */
		if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) && session(obj).detail.empty())
			session(obj).detail = text; });

	/* a directory holds hashed certificates, anything else is one PEM file */
	struct stat ca_stat { };
	bool const ca_directory = stat(ca_path, &ca_stat) == 0 && S_ISDIR(ca_stat.st_mode);

	/* an encrypted key fails instead of prompting on the terminal */
	auto no_password = [] (char *, int, int, void *) { return 0; };

	try {
		using MQTT::check;
		check(mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
		      "select MQTT 3.1.1 for", client_id.string());
		check(mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1),
		      "disable delayed sending for", client_id.string());
		check(mosquitto_max_inflight_messages_set(mosq, MQTT::Policy::MAX_INFLIGHT),
		      "set the publications in flight for", client_id.string());
		check(mosquitto_tls_set(mosq, ca_directory ? nullptr : ca_path,
		                        ca_directory ? ca_path : nullptr,
		                        cert_path, key_path, no_password),
		      "use the TLS files with CA", ca_path);
		check(mosquitto_tls_opts_set(mosq, 1 /* SSL_VERIFY_PEER */, "tlsv1.2", nullptr),
		      "require TLS 1.2 and a verified peer for", client_id.string());
		check(mosquitto_tls_insecure_set(mosq, false),
		      "require the host name check for", client_id.string());
	}
	catch (...) {
		delete &s;
		throw;
	}
	return s;
}


MQTT::Client::Client(Env &, Topic const &client_id, char const *ca_path,
                     char const *cert_path, char const *key_path)
:
	_session(new_session(client_id, ca_path, cert_path, key_path))
{ }


MQTT::Client::~Client() { delete &_session; }


void MQTT::Client::connect(Topic const &host, Topic const &user, Connect_callback callback)
{
	check(mosquitto_username_pw_set(_session.mosq, user.string(), nullptr),
	      "set the user name for", host.string());

	if (_session.state == Session::State::CONNECTED)
		mosquitto_disconnect(_session.mosq);

	_session.host     = host.string();
	_session.callback = callback;
	_session.failures = 0;
	_session.peer_alert.release();

	/* the first attempt is made by the next 'run()' */
	_session.state        = Session::State::WAITING;
	_session.next_attempt = Session::Clock::now();
}


void MQTT::Client::subscribe(Topic const &filter, Message_callback callback)
{
	/* without a connection, the subscription is made when the connection is */
	_session.subscriptions.add(filter, callback, [&] {
		if (_session.state == Session::State::CONNECTED)
			_session.subscribe(filter.string()); });
}


static void publish(MQTT::Client::Session &session, MQTT::Topic const &topic,
                    char const *text, size_t length)
{
	/*
	 * libmosquitto would keep the message for a later connection while
	 * reporting failure, so a failure is reported only when nothing is sent
	 */
	MQTT::check_connected(session.state == MQTT::Client::Session::State::CONNECTED, topic);
	MQTT::check(mosquitto_publish(session.mosq, nullptr, topic.string(), int(length),
	                              text, MQTT::Policy::QOS, false),
	            "publish to", topic.string());
}


void MQTT::Client::publish(Topic const &topic) { ::publish(_session, topic, nullptr, 0); }


void MQTT::Client::publish(Topic const &topic, JSON::Object const &payload)
{
	char const *text = payload.text();
	::publish(_session, topic, text, ::strlen(text));
}


void MQTT::Client::run() { _session.run(); }
