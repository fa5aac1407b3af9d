/*
 * \brief  The bare libmosquitto clients that the benchmarks compare the agent
 *         with, and the cloud-side drivers of its measurements
 *
 *   bench_peer idle  HOST DEVICE CA CERT KEY
 *                                         device client that does nothing but
 *                                         poll its connection every 10 ms
 *   bench_peer echo  HOST DEVICE CA CERT KEY
 *                                         device client that answers every
 *                                         "test_echo" call at once
 *   bench_peer burst HOST COUNT           cloud side: COUNT "test_echo" calls in
 *                                         one go, then waits for the answers
 *   bench_peer desired HOST COUNT REPORT_DIR PATCHES
 *                                         cloud side: each line of PATCHES as a
 *                                         desired patch, then waits for the
 *                                         "dynamic_deploy" report in REPORT_DIR
 *
 * Device clients connect to HOST:8883 with TLS and the client certificate of
 * DEVICE, sign in as DEVICE (client ID and user name), subscribe as the agent does and print "connected" once subscribed; they run
 * until SIGTERM. Cloud-side drivers use HOST:1884 and print one JSON line of
 * results. Device clients publish and subscribe with QoS 1 as the agent does,
 * the cloud side with QoS 0 as IoT Hub and the simulated cloud do.
 */

/* library includes */
#include <mosquitto.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

/* standard includes */
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

enum { DEVICE_PORT = 8883, SERVICE_PORT = 1884, KEEP_ALIVE = 240, DEVICE_QOS = 1, CLOUD_QOS = 0 };

char const *const METHODS  = "$iothub/methods/POST/";
char const *const RESPONSE = "$iothub/methods/res/";

volatile std::sig_atomic_t stopping = 0;

double now_s()
{
	timespec ts { };
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return double(ts.tv_sec) + double(ts.tv_nsec)/1e9;
}


[[noreturn]] void fail(char const *what, int result)
{
	std::fprintf(stderr, "bench_peer: %s: %s\n", what, mosquitto_strerror(result));
	std::exit(1);
}


void check(int result, char const *what) { if (result != MOSQ_ERR_SUCCESS) fail(what, result); }


std::string rid_of(char const *topic)
{
	char const *rid = std::strstr(topic, "$rid=");
	if (!rid)
		return "";
	rid += 5;
	return std::string(rid, std::strcspn(rid, "&"));
}


struct Client
{
	mosquitto *mosq;

	int const qos;

	bool connected = false;

	std::vector<std::string> filters { };

	std::function<void(mosquitto_message const &)> on_message { };

	Client(char const *id, int qos) : mosq(mosquitto_new(id, true, this)), qos(qos)
	{
		if (!mosq)
			fail("mosquitto_new", MOSQ_ERR_NOMEM);
		check(mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
		      "protocol version");
		check(mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");

		mosquitto_connect_callback_set(mosq, [] (mosquitto *m, void *obj, int code) {
			Client &c = *static_cast<Client *>(obj);
			if (code != 0)
				fail("CONNACK", MOSQ_ERR_CONN_REFUSED);
			for (std::string const &filter : c.filters)
				check(mosquitto_subscribe(m, nullptr, filter.c_str(), c.qos), "subscribe");
			if (c.filters.empty())
				c.connected = true;
		});
		mosquitto_subscribe_callback_set(mosq, [] (mosquitto *, void *obj, int, int,
		                                           int const *) {
			static_cast<Client *>(obj)->connected = true; });
		mosquitto_message_callback_set(mosq, [] (mosquitto *, void *obj,
		                                         mosquitto_message const *message) {
			Client &c = *static_cast<Client *>(obj);
			if (c.on_message)
				c.on_message(*message);
		});
	}

	~Client() { mosquitto_destroy(mosq); }

	void tls(char const *ca, char const *cert, char const *key)
	{
		check(mosquitto_tls_set(mosq, ca, nullptr, cert, key, nullptr), "TLS files");
		check(mosquitto_tls_opts_set(mosq, 1, "tlsv1.2", nullptr), "TLS options");
	}

	void connect(char const *host, int port)
	{
		check(mosquitto_connect(mosq, host, port, KEEP_ALIVE), "connect");
		double const deadline = now_s() + 30;
		while (!connected && now_s() < deadline)
			check(mosquitto_loop(mosq, 100, 1), "loop while connecting");
		if (!connected)
			fail("connect", MOSQ_ERR_TIMEOUT);
	}

	void publish(std::string const &topic, void const *payload, size_t length)
	{
		check(mosquitto_publish(mosq, nullptr, topic.c_str(), int(length), payload, qos, false),
		      "publish");
	}
};


/* the agent's subscriptions on the hub */
void subscribe_as_device(Client &client)
{
	client.filters = { "$iothub/methods/POST/#", "$iothub/twin/res/#",
	                   "$iothub/twin/PATCH/properties/desired/#" };
}


/* poll every 10 ms, on a fixed grid as a periodic timer does */
int idle(Client &client)
{
	std::printf("connected\n");
	std::fflush(stdout);

	timespec next { };
	clock_gettime(CLOCK_MONOTONIC, &next);
	while (!stopping) {
		next.tv_nsec += 10'000'000;
		if (next.tv_nsec >= 1'000'000'000) {
			next.tv_nsec -= 1'000'000'000;
			next.tv_sec++;
		}
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
		check(mosquitto_loop(client.mosq, 0, 1), "loop");
	}
	return 0;
}


int echo(Client &client)
{
	client.on_message = [&] (mosquitto_message const &message) {
		std::string const topic = message.topic;
		if (topic.rfind(std::string(METHODS) + "test_echo/", 0) != 0)
			return;
		client.publish(std::string(RESPONSE) + "200/?$rid=" + rid_of(message.topic),
		               message.payload, size_t(message.payloadlen));
	};
	std::printf("connected\n");
	std::fflush(stdout);

	while (!stopping) {
		int const result = mosquitto_loop(client.mosq, 100, 1);
		if (result != MOSQ_ERR_SUCCESS && !stopping)
			fail("loop", result);
	}
	return 0;
}


int burst(Client &client, char const *host, unsigned count)
{
	std::map<std::string, std::string> sent;
	unsigned answered = 0, wrong = 0, repeated = 0;
	double   last = 0;

	client.on_message = [&] (mosquitto_message const &message) {
		auto const call = sent.find(rid_of(message.topic));
		std::string const payload((char const *)message.payload, size_t(message.payloadlen));
		std::string const expected = std::string(RESPONSE) + "200/";
		if (call == sent.end() || call->second.empty())
			repeated++;
		else if (std::string(message.topic).rfind(expected, 0) != 0 || payload != call->second)
			wrong++;
		else
			answered++;
		if (call != sent.end())
			call->second.clear();
		last = now_s();
	};
	client.filters = { std::string(RESPONSE) + "#" };
	client.connect(host, SERVICE_PORT);

	double const first = now_s();
	for (unsigned i = 0; i < count; i++) {
		std::string const rid = "b" + std::to_string(i);
		/* in the agent's JSON text form, so that an answer is the same bytes */
		std::string const payload = "{ \"message\": \"call " + std::to_string(i) + "\" }";
		sent[rid] = payload;
		client.publish(std::string(METHODS) + "test_echo/?$rid=" + rid, payload.data(),
		               payload.size());
		/* the send queue is libmosquitto's, emptied as the socket takes it */
		check(mosquitto_loop(client.mosq, 0, 1), "loop while sending");
	}

	/* the burst is over once nothing came for five seconds */
	while (answered + wrong < count && now_s() - std::max(last, first) < 5)
		check(mosquitto_loop(client.mosq, 50, 1), "loop while waiting");

	std::printf("{\"sent\": %u, \"answered\": %u, \"wrong\": %u, \"repeated\": %u, "
	            "\"seconds\": %.6f}\n", count, answered, wrong, repeated, last - first);
	return 0;
}


int desired(Client &client, char const *host, unsigned count, std::string const &report_dir,
            std::string const &patches_file)
{
	std::vector<std::string> patches;
	std::ifstream in(patches_file);
	for (std::string line; std::getline(in, line); )
		patches.push_back(line);
	if (patches.empty())
		fail("no patches", MOSQ_ERR_INVAL);

	int const inotify = inotify_init1(IN_NONBLOCK);
	if (inotify < 0 || inotify_add_watch(inotify, report_dir.c_str(), IN_MOVED_TO) < 0)
		fail("inotify", MOSQ_ERR_ERRNO);

	client.connect(host, SERVICE_PORT);

	std::vector<double> latencies;
	for (unsigned i = 0; i < count; i++) {
		std::string const &patch = patches[i % patches.size()];
		std::string const topic = "$iothub/twin/PATCH/properties/desired/?$version="
		                        + std::to_string(i + 2);
		/* a late write of the previous patch's report is no answer to this one */
		alignas(inotify_event) char stale[4096];
		while (read(inotify, stale, sizeof(stale)) > 0);

		double const start = now_s();
		client.publish(topic, patch.data(), patch.size());

		/* the report is seen as it appears, the connection kept meanwhile */
		bool written = false;
		while (!written && now_s() - start < 10) {
			pollfd fds[2] { { inotify, POLLIN, 0 }, { mosquitto_socket(client.mosq), POLLIN, 0 } };
			poll(fds, 2, 100);
			if (fds[1].revents)
				check(mosquitto_loop(client.mosq, 0, 1), "loop");
			alignas(inotify_event) char buffer[4096];
			for (ssize_t n; (n = read(inotify, buffer, sizeof(buffer))) > 0; )
				for (char const *p = buffer; p < buffer + n; ) {
					inotify_event const &event = *reinterpret_cast<inotify_event const *>(p);
					if (event.len && std::strcmp(event.name, "dynamic_deploy") == 0)
						written = true;
					p += sizeof(inotify_event) + event.len;
				}
		}
		if (!written)
			fail("no dynamic_deploy report within 10 s", MOSQ_ERR_TIMEOUT);
		latencies.push_back(now_s() - start);

		/*
		 * The next patch after the agent settled, at a random point of its
		 * run period, as patches come from operators
		 */
		double const pause = now_s() + 0.02 + 0.01*double(random())/double(RAND_MAX);
		while (now_s() < pause)
			check(mosquitto_loop(client.mosq, 5, 1), "loop");
	}

	std::sort(latencies.begin(), latencies.end());
	auto percentile = [&] (double p) {
		return latencies[std::min(latencies.size() - 1, size_t(p*double(latencies.size())))]; };
	std::printf("{\"p50\": %.6f, \"p99\": %.6f, \"count\": %zu}\n", percentile(0.5),
	            percentile(0.99), latencies.size());
	return 0;
}

} /* anonymous namespace */


int main(int argc, char **argv)
{
	std::signal(SIGTERM, [] (int) { stopping = 1; });
	std::signal(SIGINT,  [] (int) { stopping = 1; });

	std::string const mode = argc > 2 ? argv[1] : "";
	mosquitto_lib_init();

	if ((mode == "idle" || mode == "echo") && argc == 7) {

		/* the hub knows a device by its certificate's name, its client ID and user name */
		Client client { argv[3], DEVICE_QOS };
		std::string const user = std::string(argv[2]) + "/" + argv[3] + "/?api-version=2020-09-30";
		check(mosquitto_username_pw_set(client.mosq, user.c_str(), nullptr), "user name");
		client.tls(argv[4], argv[5], argv[6]);
		subscribe_as_device(client);
		client.connect(argv[2], DEVICE_PORT);
		return mode == "idle" ? idle(client) : echo(client);
	}
	if (mode == "burst" && argc == 4) {
		Client client { "bench-burst", CLOUD_QOS };
		return burst(client, argv[2], unsigned(std::stoul(argv[3])));
	}
	if (mode == "desired" && argc == 6) {
		Client client { "bench-desired", CLOUD_QOS };
		return desired(client, argv[2], unsigned(std::stoul(argv[3])), argv[4], argv[5]);
	}
	std::fprintf(stderr, "usage: bench_peer idle|echo HOST DEVICE CA CERT KEY | burst HOST COUNT"
	                     " | desired HOST COUNT REPORT_DIR PATCHES\n");
	return 2;
}
