/*
 * \brief  The agent on the test environment, and the steps of its normal
 *         sequence, for the component tests
 *
 * The agent runs through its real entry point on the test environment's
 * virtual clock with the recording MQTT client. Its 'Main' is a static that
 * outlives one test, so every test runs it in a child process of its own
 * ('isolated').
 *
 * Timer connections are named by the role their first arming shows, as the
 * agent promises it (periods and the order of arming), not by the order in
 * which the agent opened them: "state" (periodic 200000), "DPS run" and
 * "hub run" (the first and second armed periodic 10000; a third is the log
 * upload's "upload run"), "register retry"
 * (one-shot), "twin update" (periodic 1000000); "unarmed" for a connection
 * that was never armed.
 */

#ifndef _TESTS__AGENT__AGENT_H_
#define _TESTS__AGENT__AGENT_H_

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <mqtt/recording.h>

/* test includes */
#include <gtest/gtest.h>

/* standard includes */
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Agent_test {

	namespace Recording = MQTT::Recording;

	using Call   = Recording::Call;
	using Lines  = std::vector<std::string>;
	using Armed  = Host_test::Armed;
	using string = std::string;

	/* what each named timer has armed now, those that armed nothing left out */
	using Armed_timers = std::map<string, Armed>;

	struct Agent;

	extern char const * const DPS_HOST;

	extern string const CONFIG;
	extern string const REGISTER_TOPIC;
	extern string const DPS_RESPONSE;
	extern string const ASSIGNED;
	extern string const ASSIGNING;
	extern string const STATUS_QUERY;
	extern string const LASTBOOT;    /* content of the "lastboot" ROM */
	extern string const TELEMETRY;   /* the hub's telemetry topic of "device-1" */

	string twin_get(unsigned n);
	string twin_patch(unsigned n);

	/* "type" of a telemetry message */
	string telemetry_type(string const &payload);

	enum : std::uint64_t { TICK = 200'000, RUN = 10'000, SECOND = 1'000'000 };

	enum : unsigned { DPS = 0, HUB = 1 };   /* numbers of the first two MQTT clients */

	inline Armed periodic(std::uint64_t us) { return { Armed::PERIODIC, us }; }

	/**
	 * Run 'test' on a fresh agent in a child process
	 */
	void isolated(std::function<void(Agent &)> const &test,
	              string const &config = CONFIG, string const &identity = "device-1");

	bool contains(Lines const &lines, string const &text);

	/* parameters of the case tables print as their names */
	template <typename T> requires requires (T const &t) { t.what; }
	std::ostream &operator << (std::ostream &out, T const &c) { return out << c.what; }

	/* names of the cases of a table, for INSTANTIATE_TEST_SUITE_P */
	inline auto const case_name = [] (auto const &info) { return string(info.param.what); };
}


struct Agent_test::Agent
{
	Host_test::Env env { };

	Agent(string const &config, string const &identity);

	/* construct the component and let its first tick run */
	void start();

	void advance(std::uint64_t us) { env.advance_us(us); }

	/* let time pass up to the next tick of the state machine */
	void tick() { advance(TICK - env.now_us() % TICK); }

	void ticks(unsigned n) { while (n--) tick(); }

	/* connect callback of 'client', delivered by its next run */
	void connected(unsigned client, unsigned long retries = 0);

	/* loss of the connection of 'client', noticed by its next run */
	void disconnected(unsigned client);

	/* message to 'client', delivered by its next run */
	void receive(unsigned client, string const &topic, string const &payload);

	void change_certificate(string const &content);

	/* log lines since the last call */
	Lines new_log();

	std::vector<Call> const &calls() const { return Recording::calls(); }

	size_t count(Call::Kind kind, string const &topic) const;

	/**
	 * Calls of the timers since the last call, "<timer> <call> at <time>"
	 *
	 * A call is "sigh", "once <us>" or "periodic <us>". The handler of a
	 * connection that is never armed is left out, it starts nothing.
	 */
	Lines new_timer_log();

	Armed_timers armed() const;

	/*
	 * Steps of the normal sequence, each ending right after the event
	 */

	void register_device();
	void provision();
	void open_session();
	void reach_loop();

	private:

		size_t _timer_calls_seen = 0;

		string _timer_name(unsigned timer) const;
};

#endif /* _TESTS__AGENT__AGENT_H_ */
