/*
 * \brief  In-process environment for component tests
 */

/* Genode includes */
#include <base/log.h>
#include <host/log_sink.h>
#include <host/generate_xml.h>
#include <host_test/env.h>

/* standard library */
#include <algorithm>
#include <iostream>
#include <map>
#include <set>

/* local includes */
#include <host/backend.h>



// Runs a component inside the test process on a virtual clock, with ROM content, reports, log
// lines and timer calls held in memory for the test to inspect. The clock moves only in
// advance_us, which alternates between running pending handlers and stepping to the next deadline.
// Reports, log lines and timer calls pile up in the order they occur until the test drops them.
// The log is captured through a static function that finds its backend through the static
// 'current' pointer, so only one environment should exist at a time.
struct Host_test::Env::Backend : Genode::Host::Backend
{
	Genode::uint64_t now = 0;

	std::map<std::string, std::string> roms    { };
	std::vector<Report>                reports { };
	std::set<std::string>              refused_reports { };
	std::vector<std::string>           log     { };

	/* connections by number, null once closed */
	std::vector<Timer::Connection const *> timers      { };
	std::vector<Timer_call>                timer_calls { };

	Genode::Host::Component_env env { *this };

	static Backend *current;

	static void capture(char const *line, unsigned long len)
	{
		current->log.emplace_back(line, len);
		std::cout << "[test] " << current->log.back() << std::endl;
	}

	Backend()
	{
		current = this;
		Genode::Host::log_sink(capture);
	}

	~Backend()
	{
		// The sink is detached before the pointer is cleared, because capture() dereferences
		// 'current' for every line it gets.
		Genode::Host::log_sink(nullptr);
		current = nullptr;
	}

	Genode::uint64_t now_us() const override { return now; }

	std::optional<std::string> rom_content(Genode::Session_label const &label) override
	{
		auto const rom = roms.find(label.string());
		if (rom == roms.end())
			return { };
		return rom->second;
	}

	bool submit_report(char const *label, char const *data, Genode::size_t length) override
	{
		// A refused report is not recorded. The error satisfies the rule that the backend logs the
		// reason, and the false result makes the reporter throw Report_write_failed.
		if (refused_reports.count(label)) {
			Genode::error("cannot write report '", label, "': refused by the test");
			return false;
		}
		reports.push_back(Report { .label = label, .content { data, length } });
		return true;
	}

	unsigned number(Timer::Connection const &timer) const
	{
		// Connections are numbered from 0 in the order they were opened. The result is the index
		// into 'timers', so it holds only for a connection that is still open.
		return unsigned(std::find(timers.begin(), timers.end(), &timer) - timers.begin());
	}

	void timer_event(Timer::Connection const &timer, Timer_event event,
	                 Genode::uint64_t us) override
	{
		auto call = [&] (Timer_call::Kind kind) {
			// 'us' is the argument the component passed, 'at_us' the virtual time at which it made
			// the call.
			timer_calls.push_back({ .timer = number(timer), .kind = kind,
			                        .us = us, .at_us = now }); };

		switch (event) {
		case Timer_event::OPENED:           timers.push_back(&timer);            break;
		// The entry is nulled rather than erased, which keeps the numbers of the other
		// connections. It also prevents a later connection at the same address from being taken
		// for this one.
		case Timer_event::CLOSED:           timers[number(timer)] = nullptr;     break;
		case Timer_event::SIGH:             call(Timer_call::SIGH);              break;
		case Timer_event::TRIGGER_ONCE:     call(Timer_call::TRIGGER_ONCE);      break;
		case Timer_event::TRIGGER_PERIODIC: call(Timer_call::TRIGGER_PERIODIC);  break;
		}
	}
};


Host_test::Env::Backend *Host_test::Env::Backend::current = nullptr;


Host_test::Env::Env() : _backend(std::make_unique<Backend>()) { }

// The XML setting lives outside the environment, so it is switched off here rather than carried
// over into the next test.
Host_test::Env::~Env() { Genode::Host::generate_xml(false); }


void Host_test::Env::generate_xml(bool xml) { Genode::Host::generate_xml(xml); }

Genode::Entrypoint    &Host_test::Env::ep()     { return _backend->env.ep(); }
Genode::Ram_allocator &Host_test::Env::ram()    { return _backend->env.ram(); }
Genode::Region_map    &Host_test::Env::rm()     { return _backend->env.rm(); }
Genode::Parent        &Host_test::Env::parent() { return _backend->env.parent(); }


std::uint64_t Host_test::Env::now_us() const { return _backend->now; }


void Host_test::Env::run_until_idle() { _backend->dispatch_pending(); }


// Moves the clock by 'us' and stops at every deadline on the way, so that handlers see the time
// their timeout was due. If a component at time 0 calls trigger_periodic(400), advancing by 1000
// fires at 0, 400 and 800, moves the next deadline to 1200 and leaves the clock at 1000.
void Host_test::Env::advance_us(std::uint64_t us)
{
	Genode::uint64_t const end = _backend->now + us;

	for (;;) {
		// Handlers run before the next deadline is looked up, as they may arm, change or stop
		// timeouts.
		run_until_idle();
		// Once the component has exited, the clock stays at the time of the exit instead of moving
		// on to the end.
		if (_backend->exit_value())
			return;

		std::optional<Genode::uint64_t> const deadline = _backend->next_deadline();
		if (!deadline || *deadline > end)
			break;

		_backend->now = std::max(_backend->now, *deadline);
		_backend->fire_due_timeouts();
	}
	_backend->now = end;
}


void Host_test::Env::rom(std::string const &label, std::string const &content)
{
	// The content is stored before the clients are signalled, so a handler that reads the ROM
	// again finds the new content.
	_backend->roms[label] = content;
	_backend->rom_changed(label);
}


void Host_test::Env::remove_rom(std::string const &label)
{
	// With the entry gone, rom_content() returns none, which stands for an invalid module.
	_backend->roms.erase(label);
	_backend->rom_changed(label);
}


std::vector<Host_test::Report> const &Host_test::Env::reports() const
{
	return _backend->reports;
}


std::vector<Host_test::Report> Host_test::Env::reports(std::string const &label) const
{
	std::vector<Report> result;
	std::copy_if(_backend->reports.begin(), _backend->reports.end(),
	             std::back_inserter(result),
	             [&] (Report const &report) { return report.label == label; });
	return result;
}


std::optional<std::string> Host_test::Env::report(std::string const &label) const
{
	// The search runs from the back, so the latest submission under the label is found first.
	auto const latest = std::find_if(_backend->reports.rbegin(), _backend->reports.rend(),
	                                 [&] (Report const &report) { return report.label == label; });
	if (latest == _backend->reports.rend())
		return { };
	return latest->text();
}


void Host_test::Env::refuse_reports(std::string const &label)
{
	_backend->refused_reports.insert(label);
}


std::vector<std::string> const &Host_test::Env::log() const { return _backend->log; }


bool Host_test::Env::logged(std::string const &text) const
{
	return std::any_of(_backend->log.begin(), _backend->log.end(), [&] (std::string const &line) {
		return line.find(text) != std::string::npos; });
}


void Host_test::Env::clear_log() { _backend->log.clear(); }


std::vector<Host_test::Timer_call> const &Host_test::Env::timer_calls() const
{
	return _backend->timer_calls;
}


Host_test::Armed Host_test::Env::armed(unsigned timer) const
{
	// A number that was never handed out makes at() throw std::out_of_range, whereas a closed
	// connection reads as not armed.
	Timer::Connection const * const connection = _backend->timers.at(timer);
	if (!connection)
		return { Armed::NONE, 0 };

	std::optional<Backend::Timeout> const timeout = _backend->timeout(*connection);
	if (!timeout)
		return { Armed::NONE, 0 };

	// The value next to the mode depends on it: a periodic timeout reports its period, a one-shot
	// timeout its absolute deadline. Calling trigger_once(500) at time 200 therefore reads as
	// "once at 700".
	if (timeout->period_us)
		return { Armed::PERIODIC, timeout->period_us };

	return { Armed::ONCE, timeout->deadline_us };
}


// Closed connections count too, since their entries stay in place.
unsigned Host_test::Env::timers() const { return unsigned(_backend->timers.size()); }


std::ostream &Host_test::operator << (std::ostream &out, Timer_call const &call)
{
	// Indexed by Timer_call::Kind, so the order has to match that of the enumerators.
	static char const * const kinds[] = { "sigh", "trigger_once", "trigger_periodic" };
	return out << "timer " << call.timer << " " << kinds[call.kind] << "(" << call.us << ")"
	           << " at " << call.at_us;
}


std::ostream &Host_test::operator << (std::ostream &out, Armed const &armed)
{
	switch (armed.mode) {
	case Armed::NONE:     return out << "none";
	case Armed::ONCE:     return out << "once at " << armed.us;
	case Armed::PERIODIC: return out << "periodic " << armed.us;
	}
	return out;
}


std::optional<int> Host_test::Env::exit_code() const { return _backend->exit_value(); }


// Drops the log, the timer calls and all but the latest report of each label, so report() gives
// the same answer as before. ROMs, refused labels and connections stay. A label keeps the place of
// its first report: A1, B1, A2 become A2, B1.
void Host_test::Env::forget_history()
{
	std::vector<Report> latest;
	for (Report &report : _backend->reports) {
		auto const same = [&] (Report const &kept) { return kept.label == report.label; };
		auto const kept = std::find_if(latest.begin(), latest.end(), same);
		if (kept == latest.end())
			latest.push_back(std::move(report));
		else
			*kept = std::move(report);
	}
	_backend->reports = std::move(latest);
	_backend->log.clear();
	_backend->timer_calls.clear();
}
