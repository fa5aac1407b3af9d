/*
 * \brief  MQTT client of the agent's cloud connections
 *
 * The client speaks MQTT over TLS with a client certificate and keeps its
 * connection, its reconnections and its subscriptions by itself. All network
 * work and every callback happen inside 'run()', on the caller's thread, so
 * the caller decides when the client may act. 'subscribe' and 'publish' may
 * be called from inside a callback.
 *
 * Two implementations stand behind this interface, chosen at link time: the
 * real one (library 'mqtt_client') and a recording stand-in for tests
 * (library 'mqtt_recording', see mqtt/recording.h).
 *
 * Payloads reach a message callback as JSON: an empty payload as an empty
 * object, "null" as a null handle. A payload that is not JSON is dropped
 * with a warning. An exception that leaves a callback is logged as an error
 * with the topic, and processing goes on with the next message.
 *
 * Failures are logged and thrown as 'MQTT::Exception'.
 */

#ifndef _MQTT__CLIENT_H_
#define _MQTT__CLIENT_H_

/* Genode includes */
#include <base/env.h>
#include <base/exception.h>
#include <util/noncopyable.h>
#include <util/string.h>

namespace JSON { class Object; }

namespace MQTT {

	using Topic = Genode::String<257>;

	/**
	 * Failure of a client operation, logged as an error where it is detected
	 */
	struct Exception : Genode::Exception { };

	/**
	 * Called after every successful connection, reconnections included,
	 * with the number of failed attempts since the last successful one
	 */
	using Connect_callback = void (*)(unsigned long retries);

	using Message_callback = void (*)(Topic const &topic, JSON::Object const &payload);

	class Client;
}


class MQTT::Client : Genode::Noncopyable
{
	public:

		/* implementation, defined by the library linked in */
		struct Session;

	private:

		Session &_session;

	public:

		/**
		 * Constructor
		 *
		 * \param ca_path    trusted CA certificates, a PEM file or a
		 *                   directory of hashed certificates
		 * \param cert_path  PEM certificate of this client
		 * \param key_path   PEM private key of this client
		 *
		 * Nothing is sent before 'connect' and 'run'.
		 */
		Client(Genode::Env &env, Topic const &client_id, char const *ca_path,
		       char const *cert_path, char const *key_path);

		/**
		 * Destructor, ends the connection
		 */
		~Client();

		/**
		 * Keep-alive of the connections made from now on, in seconds
		 * (default 'Policy::KEEP_ALIVE')
		 *
		 * A connection without a sign of life from the peer for a
		 * keep-alive plus 'Policy::ANSWER_TIMEOUT', or for that wait after
		 * a publication or subscription, counts as lost. The keep-alive
		 * must be longer than that wait.
		 */
		void keep_alive(unsigned seconds);

		/**
		 * Connect to 'host' and stay connected
		 *
		 * The connection is made and, when lost, made again by 'run()'.
		 */
		void connect(Topic const &host, Topic const &user, Connect_callback callback);

		/**
		 * Deliver messages on topics matching 'filter' to 'callback'
		 *
		 * The subscription holds over reconnections. Subscribing to a filter
		 * again replaces its callback. A message goes to the first
		 * subscription, in the order made, whose filter matches its topic.
		 * The real client refuses an invalid MQTT topic filter at once.
		 */
		void subscribe(Topic const &filter, Message_callback callback);

		/**
		 * Publish an empty message
		 *
		 * Without a connection, nothing is sent and the publication fails.
		 */
		void publish(Topic const &topic);

		/**
		 * Publish the JSON text of 'payload'
		 */
		void publish(Topic const &topic, JSON::Object const &payload);

		/**
		 * Do the pending network work and deliver callbacks
		 *
		 * Waits for the network only while a connection attempt resolves
		 * the host name, which the system resolver does synchronously.
		 */
		void run();
};

#endif /* _MQTT__CLIENT_H_ */
