/*
 * \brief  A mosquitto broker with TLS client certificates for the tests of the
 *         real client, and its cloud-side peer
 *
 * The client's port is fixed, so the tests run in a network namespace of
 * their own, where the broker listens on 127.0.0.1:8883 (TLS, client
 * certificate required) and on 127.0.0.1:1884 for the peer (tests/mqtt/peer.py).
 */

#ifndef _TESTS__MQTT__TEST_BROKER_H_
#define _TESTS__MQTT__TEST_BROKER_H_

/* standard includes */
#include <string>
#include <vector>
#include <sys/types.h>

namespace Test_broker {

	enum { PEER_PORT = 1884 };

	/**
	 * Enter a private network namespace and make the TLS files, once a process
	 *
	 * Without root, nothing is done and 'ready' stays false. As root, a
	 * namespace that cannot be made is a test failure. The files are
	 * removed when the process exits.
	 */
	void set_up();

	bool ready();

	/**
	 * Path of a file in the directory of the TLS files and the broker logs
	 *
	 * ca.pem, ca/ (hashed), client.pem/.key ("device-1"), server, untrusted
	 * and misnamed broker certificates (tests/mqtt/make_tls_files.sh).
	 */
	std::string path(char const *name);

	pid_t spawn(std::vector<std::string> const &args, bool quiet = false);

	/* end a spawned process by its PID and reap it */
	void stop(pid_t &pid);

	std::string content_of(std::string const &path);

	bool accepts(unsigned short port);

	struct Broker;
	struct Subscriber;

	/**
	 * Publish 'payload' on 'topic' 'count' times from the peer, with QoS 1
	 */
	void publish(std::string const &topic, std::string const &payload, unsigned count = 1);

	/**
	 * Connect as 'client_id', which takes the session over from the client
	 * of that ID, and leave
	 */
	void take_over(std::string const &client_id);
}


struct Test_broker::Broker
{
	pid_t pid = -1;

	/* start with the broker certificate 'server_cert' (a base name in 'path') */
	void start(std::string const &server_cert);

	~Broker() { stop(pid); }
};


/**
 * Peer that receives what is published on 'filter', from 'start' on
 */
struct Test_broker::Subscriber
{
	pid_t       pid = -1;
	std::string file;

	void start(std::string const &filter);

	/* "topic payload" of each message received so far */
	std::vector<std::string> messages() const;

	~Subscriber() { stop(pid); }
};

#endif /* _TESTS__MQTT__TEST_BROKER_H_ */
