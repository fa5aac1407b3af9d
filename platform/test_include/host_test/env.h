/*
 * \brief  In-process environment for component tests
 *
 * A 'Host_test::Env' is a 'Libc::Env', so component code runs on it
 * unchanged, whether built directly ('Main main { env };') or through
 * 'Libc::Component::construct(env)'. Nothing runs by itself: signals
 * (timer ticks, ROM changes) are dispatched only when the test calls
 * 'run_until_idle' or 'advance_us'.
 *
 *   Host_test::Env env;                          // virtual clock at 0
 *   env.rom("agent_config", "<config arch=\"arm_v8a\"/>");
 *   Main main { env };
 *   env.run_until_idle();                        // handlers of pending signals
 *   env.advance_us(200'000);                     // timers fire at their deadlines
 *   env.rom("certificate", "new");               // signals the ROM's handlers
 *   env.run_until_idle();
 *   EXPECT_EQ(env.report("installation"), "<installation .../>\n");
 *   EXPECT_TRUE(env.logged("Error: too many"));
 *   env.generate_xml(true);                      // Generator writes XML from now on
 *   EXPECT_EQ(env.exit_code(), std::optional<int>(0));
 *   EXPECT_EQ(env.armed(0), (Host_test::Armed { Host_test::Armed::PERIODIC, 200'000 }));
 *
 * Only one environment may exist at a time, since it captures the
 * process-wide log output. Objects built on it must be destroyed before it
 * (a function-local static of the component outlives the test).
 */

#ifndef _HOST_TEST__ENV_H_
#define _HOST_TEST__ENV_H_

/* Genode includes */
#include <libc/component.h>

/* standard library */
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Host_test {

	struct Report;
	struct Timer_call;
	struct Armed;
	class Env;

	std::ostream &operator << (std::ostream &, Timer_call const &);
	std::ostream &operator << (std::ostream &, Armed const &);
}


/**
 * One submission of a report, as the component submitted it
 */
struct Host_test::Report
{
	std::string label;
	std::string content;    /* every submitted byte, trailing NULs included */

	/**
	 * Content up to the first NUL, as a reader of the text sees it
	 */
	std::string text() const { return content.substr(0, content.find('\0')); }
};


/**
 * One call of a 'Timer::Connection' by the component
 */
struct Host_test::Timer_call
{
	enum Kind { SIGH, TRIGGER_ONCE, TRIGGER_PERIODIC };

	unsigned      timer;     /* connections count from 0 in the order of construction */
	Kind          kind;
	std::uint64_t us;        /* argument of the trigger, 0 for 'sigh' */
	std::uint64_t at_us;     /* virtual time of the call */

	bool operator == (Timer_call const &) const = default;
};


/**
 * What a timer connection has armed
 */
struct Host_test::Armed
{
	enum Mode { NONE, ONCE, PERIODIC };

	Mode          mode;
	std::uint64_t us;        /* deadline of ONCE, period of PERIODIC, 0 for NONE */

	bool operator == (Armed const &) const = default;
};


class Host_test::Env : public Libc::Env
{
	private:

		struct Backend;

		std::unique_ptr<Backend> _backend;

	public:

		Env();
		~Env();

		Env(Env const &) = delete;
		Env &operator = (Env const &) = delete;

		/*
		 * Genode::Env
		 */
		Genode::Entrypoint    &ep()     override;
		Genode::Ram_allocator &ram()    override;
		Genode::Region_map    &rm()     override;
		Genode::Parent        &parent() override;


		/**
		 * Let the component's 'Genode::Generator' write XML (true) or HID
		 *
		 * This is the dynamic linker's config 'generate_xml="yes"' of
		 * Genode. It is HID by default, and again after the environment
		 * is gone.
		 */
		void generate_xml(bool xml);


		/***********************
		 ** Virtual time      **
		 ***********************/

		/**
		 * Microseconds since the environment was created
		 */
		std::uint64_t now_us() const;

		/**
		 * Let 'us' microseconds pass
		 *
		 * Pending signals are dispatched first. Then every timeout due within
		 * the span fires at its exact deadline, in deadline order (timeouts
		 * with equal deadlines in the order they were armed), and the
		 * handlers run before the clock moves on. Handlers may arm new
		 * timeouts, which fire within the same span when due.
		 */
		void advance_us(std::uint64_t us);

		/**
		 * Dispatch pending signals, and the signals their handlers cause,
		 * until none is left, without advancing the clock
		 */
		void run_until_idle();


		/***********************
		 ** ROM modules       **
		 ***********************/

		/**
		 * Set or change the content of ROM 'label' and signal its clients
		 *
		 * Empty content makes the ROM invalid, like a missing one.
		 */
		void rom(std::string const &label, std::string const &content);

		/**
		 * Remove ROM 'label' (it becomes invalid) and signal its clients
		 */
		void remove_rom(std::string const &label);


		/***********************
		 ** Reports           **
		 ***********************/

		/**
		 * Every submission of every report, in the order of submission
		 */
		std::vector<Report> const &reports() const;

		/**
		 * Submissions of report 'label', in order
		 */
		std::vector<Report> reports(std::string const &label) const;

		/**
		 * Text of the latest submission of report 'label'
		 */
		std::optional<std::string> report(std::string const &label) const;

		/**
		 * Let every later submission of report 'label' fail, as a full
		 * report directory does
		 *
		 * An error is logged, nothing is recorded, and the component sees
		 * 'Genode::Host::Report_write_failed' (host/report.h).
		 */
		void refuse_reports(std::string const &label);


		/***********************
		 ** Log output        **
		 ***********************/

		/**
		 * Log lines in order, each without its line end and colour codes
		 */
		std::vector<std::string> const &log() const;

		/**
		 * True if a log line contains 'text'
		 */
		bool logged(std::string const &text) const;

		void clear_log();


		/***********************
		 ** Timers            **
		 ***********************/

		/**
		 * Every call of every timer connection, in the order of the calls
		 */
		std::vector<Timer_call> const &timer_calls() const;

		/**
		 * Timeout armed on connection 'timer' now, NONE once it is closed
		 *
		 * A one-shot that fired is NONE; the deadline is virtual time.
		 */
		Armed armed(unsigned timer) const;

		/**
		 * Number of timer connections constructed so far
		 */
		unsigned timers() const;


		/***********************
		 ** Exit              **
		 ***********************/

		/**
		 * Code handed to 'parent().exit', none if the component did not exit
		 *
		 * After an exit no further handler is dispatched.
		 */
		std::optional<int> exit_code() const;


		/***********************
		 ** Long runs         **
		 ***********************/

		/**
		 * Drop the log lines, the timer calls and all but the latest
		 * submission of each report recorded so far
		 *
		 * For runs that go on for very long, as a fuzzer's, which would
		 * otherwise keep every line and report of millions of inputs.
		 */
		void forget_history();
};

#endif /* _HOST_TEST__ENV_H_ */
