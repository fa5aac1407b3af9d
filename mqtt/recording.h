/*
 * \brief  Test-side view of the recording MQTT client
 *
 * Linking 'mqtt_recording' instead of 'mqtt_client' puts a stand-in behind
 * mqtt/client.h that talks to no network. It records every client made and
 * every call, in order, and lets a test script what the cloud would do.
 * The scripted events reach the client's callbacks only inside its next
 * 'run()', as the real client's would, and messages go through the same
 * filter checks, payload rules (empty: {}, "null": null handle, not JSON:
 * warning, dropped) and subscription matching.
 *
 * The stand-in refuses what the real client refuses: it is connected only
 * from a scripted connection after 'connect' until a scripted loss (or the
 * next 'connect'), and a publication without a connection fails. Messages reach it only while it
 * is connected, as over a broker.
 *
 * Usage in a test:
 *
 *   MQTT::Recording::reset();
 *   ...the code under test builds a client and calls connect()...
 *   MQTT::Recording::fire_connect(0, 3);           client 0, retries 3
 *   MQTT::Recording::inject(0, "$iothub/methods/POST/reboot/?$rid=1", "{}");
 *   ...the code under test calls run() on client 0...
 *   EXPECT_EQ(MQTT::Recording::calls().back().topic, "$iothub/methods/res/200/?$rid=1");
 *
 * Clients are numbered in the order they were made, starting at 0, over
 * the whole test; 'reset' starts the numbering again.
 */

#ifndef _MQTT__RECORDING_H_
#define _MQTT__RECORDING_H_

/* standard includes */
#include <string>
#include <vector>

namespace MQTT::Recording {

	struct Client_info
	{
		std::string client_id, ca_path, cert_path, key_path;

		bool alive;   /* false once the client was destroyed */

		unsigned keep_alive;   /* seconds, of the connections made from now on */
	};

	struct Call
	{
		enum Kind { CONNECT, SUBSCRIBE, PUBLISH };

		unsigned    client;   /* number of the client */
		Kind        kind;
		std::string topic;    /* CONNECT: host, SUBSCRIBE: filter, PUBLISH: topic */
		std::string text;     /* CONNECT: user name, PUBLISH: payload text or "" */
	};

	/**
	 * Every client made since the last 'reset', in order
	 */
	std::vector<Client_info> const &clients();

	/**
	 * Every successful connect, subscribe and publish call, in order
	 */
	std::vector<Call> const &calls();

	/**
	 * Forget all clients and calls
	 *
	 * Clients still alive keep working but are no longer recorded.
	 */
	void reset();

	/**
	 * Forget the calls recorded so far, keeping the clients and their
	 * scripts, for runs that go on for very long
	 */
	void forget_calls();

	/**
	 * Let 'client' connect on its next 'run()', its connect callback seeing
	 * 'retries'
	 *
	 * A client that has not called 'connect' is not connected by it.
	 */
	void fire_connect(unsigned client, unsigned long retries);

	/**
	 * Let 'client' lose its connection on its next 'run()'
	 *
	 * Until a scripted connection follows, as the real client's own
	 * reconnection would, its publications fail.
	 */
	void drop(unsigned client);

	/**
	 * Let 'client' receive a message on its next 'run()'
	 */
	void inject(unsigned client, std::string const &topic, std::string const &payload);

	/**
	 * Make the next publication or subscription at the broker of any client
	 * fail although the client is connected, as when libmosquitto refuses
	 * the call
	 *
	 * A failing call logs an error, throws 'MQTT::Exception' and is not
	 * recorded. A subscription is made at the broker by 'subscribe' while
	 * connected, and for every filter again when a scripted connection
	 * comes; a connection whose subscriptions fail counts as failed, as
	 * with the real client, and the script connects it again.
	 */
	void fail_next_publish();
	void fail_next_subscribe();
}

#endif /* _MQTT__RECORDING_H_ */
