/*
 * \brief  certforge killed at each step of its commit, killed in the TPM, run
 *         twice at once, and the order of its writes, flushes and renames
 *
 * A kill leaves what was written in the page cache, where the next run finds
 * it: whether a power cut is survived shows only in the order of the system
 * calls, which a trace of a run gives.
 */

/* standard library */
#include <cctype>
#include <set>
#include <sstream>

/* local includes */
#include "sandbox_fixture.h"


/**
 * One system call of a trace: its name, the paths it names, its result
 */
struct Call
{
	int                      pid;
	std::string              name;
	std::vector<std::string> paths;

	bool names(std::string const &path) const
	{
		return std::find(paths.begin(), paths.end(), path) != paths.end();
	}
};


/**
 * The calls that 'strace -f -y -o FILE' recorded, in their order
 *
 * Paths are the quoted arguments and the files behind descriptors.
 */
static std::vector<Call> trace_of(fs::path const &file)
{
	std::vector<Call> calls;
	std::istringstream lines { file_content(file) };
	for (std::string line; std::getline(lines, line); ) {

		/* "PID NAME(ARGUMENTS) = RESULT", not the lines of signals and exits */
		size_t const name  = line.find_first_not_of(' ', line.find(' '));
		size_t const open  = line.find('(', name);
		size_t const close = line.rfind(") = ");
		if (name == std::string::npos || open == std::string::npos
		 || close == std::string::npos || close < open || !std::isdigit(line[0]))
			continue;

		Call call { std::stoi(line), line.substr(name, open - name), { } };
		std::string const arguments = line.substr(open + 1, close - open - 1);
		for (size_t i = 0; i < arguments.size(); i++) {
			char const end = arguments[i] == '"' ? '"'
			               : arguments[i] == '<' && i && std::isdigit(arguments[i - 1]) ? '>'
			               : 0;
			if (!end)
				continue;
			size_t const last = arguments.find(end, i + 1);
			if (last == std::string::npos)
				break;
			call.paths.push_back(arguments.substr(i + 1, last - i - 1));
			i = last;
		}
		calls.push_back(call);
	}
	return calls;
}


struct Commit_faults : Certforge
{
	fs::path key_directory() const { return private_key.parent_path(); }

	fs::path record() const { return key_directory() / ".certforge.commit"; }

	std::vector<fs::path> outputs() const { return { private_key, certificate, identity }; }

	static std::string strace(std::string const &options, fs::path const &trace)
	{
		return "strace -f -y -o " + shell_quoted(trace) + " " + options;
	}

	/* certforge run inside the sandbox with its own ROMs, reports and log */
	std::string certforge(std::string const &wrapper_of_run, fs::path const &roms,
	                      fs::path const &reports, fs::path const &log) const
	{
		return wrapper_of_run + " " + shell_quoted(CERTFORGE) + " --rom-dir "
		       + shell_quoted(roms) + " --report-dir " + shell_quoted(reports) + " >"
		       + shell_quoted(log) + " 2>&1";
	}

	/* a second ROM directory with the same config and an identity of its own */
	fs::path other_roms(std::string const &value) const
	{
		fs::path const roms = dir / ("rom-" + value);
		fs::create_directories(roms);
		fs::copy_file(rom_dir / "config", roms / "config");
		write_file(roms / "identity", "<identity value=\"" + value + "\"/>");
		return roms;
	}

	void set_identity(std::string const &value)
	{
		write_rom("identity", "<identity value=\"" + value + "\"/>");
	}

	/**
	 * The identity's name if key, chain and identity file below 'out' are
	 * one identity, else what is wrong
	 */
	std::string whole_identity(fs::path const &out) const
	{
		auto const at = [&] (fs::path const &file) {
			return out / fs::relative(file, dir / "out"); };

		for (fs::path const &file : outputs())
			if (!fs::exists(at(file)))
				return "missing " + file.filename().string();

		std::string const chain = file_content(at(certificate));
		Certificate const device = read_certificate(chain);
		if (!device)
			return "chain without certificate";
		if (chain != pem_of(device.get()) + ca_certificate_bytes)
			return "chain is not the certificate and the CA's";

		std::string const key = file_content(at(private_key));
		BIO * const bio = BIO_new_mem_buf(key.data(), int(key.size()));
		EVP_PKEY * const device_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
		bool const matches = device_key && X509_check_private_key(device.get(), device_key);
		EVP_PKEY_free(device_key);
		BIO_free(bio);
		if (!matches)
			return "key does not belong to the certificate";

		char name[256] { };
		X509_NAME_get_text_by_NID(X509_get_subject_name(device.get()), NID_commonName,
		                          name, sizeof(name));
		if (file_content(at(identity)) != std::string(name) + '\0')
			return "identity is not the certificate's name";
		return name;
	}

	/* entries below the outputs' directories that are none of ours */
	std::vector<std::string> leftovers() const
	{
		std::vector<std::string> result;
		std::set<fs::path> const expected { private_key, certificate, identity,
		                                    dir / "out" / "keys", key_directory() };
		for (fs::directory_entry const &entry : fs::recursive_directory_iterator(dir / "out"))
			if (!expected.count(entry.path()))
				result.push_back(entry.path().string());
		return result;
	}

	fs::path lock() const { return key_directory() / ".certforge.lock"; }

	/**
	 * Shell command that starts a run of "device-a" whose flush of its
	 * first new file takes 'delay' (its exit code to "rc-a"), and returns
	 * once that run holds the lock: its new files are there
	 */
	std::string first_run_holding_the_lock(char const *delay)
	{
		std::string const first = certforge(
			std::string("strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=")
			+ delay + ":when=1", other_roms("device-a"), dir / "report-a", dir / "log-a");
		return "{ " + first + "; echo $? > " + shell_quoted(dir / "rc-a") + "; } & "
		       "until ls " + shell_quoted(key_directory()) + "/.certforge-* >/dev/null 2>&1; do "
		       "sleep 0.01; done";
	}

	/**
	 * Calls that change the outputs' directories, by name, as a run makes
	 * them one after the other
	 */
	struct Steps : std::vector<Call>
	{
		std::map<std::string, unsigned> counts() const
		{
			std::map<std::string, unsigned> result;
			for (Call const &call : *this)
				result[call.name]++;
			return result;
		}

		/* "rename:N" of the N-th rename, the one that puts a new file at 'target' */
		std::string renames_before(fs::path const &target) const
		{
			unsigned n = 0;
			for (Call const &call : *this) {
				n += call.name == "rename";
				if (call.name == "rename" && call.paths.size() == 2
				 && call.paths[1] == target.string()
				 && call.paths[0].find(".previous") == std::string::npos)
					return "rename:" + std::to_string(n);
			}
			return "";
		}
	};

	/* the steps of a run from the present state, which it changes */
	Steps steps_of_run()
	{
		fs::path const trace = dir / "trace";
		wrapper = strace("-e trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat",
		                 trace);
		run();
		wrapper = "";
		std::vector<Call> const calls = trace_of(trace);
		Steps steps;
		for (Call const &call : calls)
			if (call.pid == calls.front().pid)
				steps.push_back(call);
		return steps;
	}

	/**
	 * Make the identity "old-device", keep it at 'old_state', and give the
	 * steps of a run that replaces it by "new-device"
	 */
	Steps steps_of_replacement(fs::path const &old_state)
	{
		set_identity("old-device");
		EXPECT_EQ(run(), 0) << log();
		keep(dir / "out", old_state);

		set_identity("new-device");
		return steps_of_run();
	}

	/* a run killed at 'step', "NAME:N" for the N-th call of NAME; its exit code */
	std::string kill_run(std::string const &step)
	{
		size_t const colon = step.find(':');
		std::string const name = step.substr(0, colon), n = step.substr(colon + 1);
		std::string const killed = certforge(
			"strace -f -o /dev/null -e trace=" + name + " -e inject=" + name
			+ ":signal=KILL:when=" + n, rom_dir, dir / "killed-report", dir / "killed.log");
		run(killed + "; echo $? > " + shell_quoted(dir / "killed.rc") + "; false");
		return file_content(dir / "killed.rc");
	}

	struct Sweep { unsigned tried, recorded, broken; };

	/**
	 * Kill a run at each of 'steps', each time from the state 'start', and
	 * check the identity after the kill and after the next run
	 *
	 * After each kill, the identity on the disk is whole, or a commit
	 * record says how to make it whole. The next run makes it whole before
	 * anything else: here it then ends at an identity it refuses.
	 */
	Sweep kill_sweep(fs::path const &start, Steps const &steps, std::string const &value)
	{
		keep(start, dir / "out");
		bool        const start_whole    = !fs::exists(record());
		std::string const start_identity = whole_identity(dir / "out");
		std::string const start_chain    = file_content(certificate);

		Sweep sweep { 0, 0, 0 };
		for (auto const &[name, count] : steps.counts()) {
			for (unsigned n = 1; n <= count; n++) {
				std::string const step = name + ":" + std::to_string(n);
				SCOPED_TRACE(step);
				keep(start, dir / "out");
				set_identity(value);
				EXPECT_EQ(kill_run(step), "137\n");
				sweep.tried++;

				std::string const after_kill = whole_identity(dir / "out");
				bool const as_before   = start_whole && after_kill == start_identity
				                      && file_content(certificate) == start_chain;
				bool const interrupted = fs::exists(record());
				sweep.recorded += interrupted;
				bool whole = as_before || after_kill == "new-device" || interrupted;
				EXPECT_TRUE(whole) << after_kill;

				set_identity("");
				EXPECT_EQ(run(), 1) << log();
				EXPECT_TRUE(logged("Error: Identity is empty")) << log();
				std::string const after_next = whole_identity(dir / "out");
				bool const recovered = interrupted ? after_next == "new-device"
				                                   : after_next == after_kill;
				EXPECT_TRUE(recovered) << after_next;
				EXPECT_EQ(leftovers(), std::vector<std::string>());
				whole = whole && recovered && leftovers().empty();
				sweep.broken += !whole;
			}
		}
		return sweep;
	}

	void keep(fs::path const &from, fs::path const &to) const
	{
		fs::remove_all(to);
		fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
	}
};


TEST_F(Commit_faults, new_files_are_on_the_disk_before_they_replace_and_success_after)
{
	set_identity("old-device");
	ASSERT_EQ(run(), 0) << log();

	fs::path const trace = dir / "trace";
	wrapper = strace("-e trace=openat,write,fsync,fdatasync,rename,renameat,renameat2,"
	                 "unlink,unlinkat", trace);
	set_identity("new-device");
	ASSERT_EQ(run(), 0) << log();
	std::vector<Call> const calls = trace_of(trace);

	auto const first = [&] (size_t from, auto const &condition) {
		for (size_t i = from; i < calls.size(); i++)
			if (condition(calls[i]))
				return i;
		return calls.size();
	};
	auto const is = [] (Call const &call, char const *prefix) {
		return call.name.rfind(prefix, 0) == 0; };
	auto const flush_of = [&] (fs::path const &path) {
		return [&, path] (Call const &c) { return is(c, "fsync") && c.names(path); }; };

	size_t const record_in_place = first(0, [&] (Call const &c) {
		return is(c, "rename") && c.paths.size() == 2 && c.paths[1] == record().string(); });
	ASSERT_LT(record_in_place, calls.size()) << "no commit record";

	/* the record's content, and then its name, are on the disk first */
	std::string const record_written = calls[record_in_place].paths[0];
	EXPECT_LT(first(0, flush_of(record_written)), record_in_place);
	size_t const record_flushed = first(record_in_place, flush_of(key_directory()));

	size_t last_replacement = 0;
	for (fs::path const &target : outputs()) {
		SCOPED_TRACE(target);
		size_t const replaced = first(0, [&] (Call const &c) {
			return is(c, "rename") && c.paths.size() == 2 && c.paths[1] == target.string()
			    && c.paths[0].find(".previous") == std::string::npos; });
		ASSERT_LT(replaced, calls.size());
		std::string const fresh = calls[replaced].paths[0];
		size_t const created = first(0, [&] (Call const &c) {
			return is(c, "openat") && c.names(fresh); });

		/* content and name of the new file flushed before the record names it */
		EXPECT_LT(first(created, flush_of(fresh)), record_in_place);
		EXPECT_LT(first(created, flush_of(target.parent_path())), record_in_place);

		/* replaced only once the record is on the disk */
		EXPECT_LT(record_flushed, replaced);
		last_replacement = std::max(last_replacement, replaced);
	}

	/* every replacement on the disk before the record goes and the reports come */
	size_t const record_removed = first(last_replacement, [&] (Call const &c) {
		return is(c, "unlink") && c.names(record().string()); });
	ASSERT_LT(record_removed, calls.size());
	for (fs::path const &target : outputs())
		EXPECT_LT(first(last_replacement, flush_of(target.parent_path())), record_removed)
			<< target;

	size_t const first_report = first(0, [&] (Call const &c) {
		return is(c, "openat") && !c.paths.empty()
		    && c.paths[0].rfind(report_dir.string(), 0) == 0; });
	EXPECT_LT(record_removed, first_report);
	EXPECT_LT(first_report, calls.size());
}


TEST_F(Commit_faults, kill_at_each_step_of_the_commit_leaves_one_whole_identity)
{
	fs::path const old_state = dir / "old";
	Steps const steps = steps_of_replacement(old_state);
	ASSERT_FALSE(steps.empty());

	Sweep const sweep = kill_sweep(old_state, steps, "new-device");
	std::printf("kill points tried in the commit: %u (%u of them in a recorded commit), "
	            "identities broken: %u, runs needed to recover: 1\n", sweep.tried,
	            sweep.recorded, sweep.broken);
	EXPECT_GE(sweep.tried, 20u);
	EXPECT_GE(sweep.recorded, 5u);
}


TEST_F(Commit_faults, kill_at_each_step_of_the_recovery_leaves_one_whole_identity)
{
	fs::path const old_state = dir / "old";
	Steps const steps = steps_of_replacement(old_state);
	keep(old_state, dir / "out");

	/* a run killed as it is about to replace the first output, the key missing */
	set_identity("new-device");
	ASSERT_EQ(kill_run(steps.renames_before(private_key)), "137\n");
	ASSERT_TRUE(fs::exists(record()));
	ASSERT_FALSE(fs::exists(private_key));
	fs::path const interrupted = dir / "interrupted";
	keep(dir / "out", interrupted);

	/* the steps of the next run, which finishes that commit */
	set_identity("");
	Steps const recovery = steps_of_run();
	EXPECT_TRUE(logged("Finishing the output commit that an earlier run did not end"));

	Sweep const sweep = kill_sweep(interrupted, recovery, "");
	std::printf("kill points tried in the recovery: %u, identities broken: %u, "
	            "runs needed to recover: 1\n", sweep.tried, sweep.broken);
	EXPECT_GE(sweep.tried, 8u);
}


TEST_F(Commit_faults, run_after_three_runs_killed_in_the_tpm_succeeds)
{
	/* each of three runs hangs at the signature, its CA key loaded, and is killed */
	tpm_drop = "0x15d:3";
	std::string const tools = "export TPM2TOOLS_TCTI=device:/dev/tpm0; ";
	std::string const killed_runs =
		"for k in 1 2 3; do " + shell_quoted(CERTFORGE) + " --rom-dir " + shell_quoted(rom_dir)
		+ " --report-dir " + shell_quoted(dir / "killed-report") + " >" + shell_quoted(dir)
		+ "/killed-$k.log 2>&1 & pid=$!; "
		"for i in $(seq 400); do "
		"  [ \"$(grep -c dropped \"$SANDBOX_DIR/tpm_pty_bridge.log\")\" -ge $k ] && break; "
		"  sleep 0.05; "
		"done; kill -KILL $pid; wait $pid; done; true";

	/* an object made persistent by someone else stays */
	std::string const prelude = tools + "tpm2_createprimary -Q -C o -c "
	                          + shell_quoted(dir / "primary.ctx")
	                          + " && tpm2_evictcontrol -Q -C o -c "
	                          + shell_quoted(dir / "primary.ctx") + " 0x81000001"
	                          + " && tpm2_flushcontext -t && { " + killed_runs + "; }";
	std::string const postlude = tools + "tpm2_getcap handles-transient > "
	                           + shell_quoted(dir / "transient") + "; tpm2_getcap "
	                           "handles-persistent > " + shell_quoted(dir / "persistent");

	set_identity("device-0001");
	ASSERT_EQ(run(prelude, postlude), 0) << log();

	std::string const bridge = file_content(dir / "tpm_pty_bridge.log");
	EXPECT_NE(bridge.find("dropped, 0 more to drop"), std::string::npos) << bridge;
	for (char const *run : { "killed-2.log", "killed-3.log" })
		EXPECT_NE(file_content(dir / run).find("that earlier runs left in the TPM"),
		          std::string::npos) << run;

	EXPECT_TRUE(logged("Lock '" + lock().string()
	                   + "' of a run that ended without letting go taken over")) << log();
	EXPECT_TRUE(logged("transient objects that earlier runs left in the TPM")) << log();
	EXPECT_EQ(whole_identity(dir / "out"), "device-0001");

	EXPECT_EQ(file_content(dir / "transient"), "");
	EXPECT_NE(file_content(dir / "persistent").find("0x81000001"), std::string::npos);
}


TEST_F(Commit_faults, second_run_waits_for_the_first_and_the_outputs_do_not_mix)
{
	set_identity("device-b");
	ASSERT_EQ(run(first_run_holding_the_lock("1s"), "wait"), 0) << log();
	EXPECT_TRUE(logged("Waiting for another certforge run, which holds '" + lock().string()
	                   + "'")) << log();
	EXPECT_EQ(file_content(dir / "rc-a"), "0\n") << file_content(dir / "log-a");

	/* each run reported its own identity, and the later one is in place */
	EXPECT_EQ(file_content(dir / "report-a" / "identity").substr(0, 9),
	          std::string("device-a", 9));
	EXPECT_EQ(report("identity").substr(0, 9), std::string("device-b", 9));
	EXPECT_EQ(whole_identity(dir / "out"), "device-b");
	EXPECT_EQ(leftovers(), std::vector<std::string>());
}


TEST_F(Commit_faults, run_that_waits_longer_than_30_seconds_gives_up)
{
	set_identity("device-b");
	start(first_run_holding_the_lock("35s"), "wait");
	EXPECT_EQ(wait_for_exit(60), 1) << log();
	EXPECT_TRUE(logged("Error: Another certforge run held '" + lock().string() + "' for 30 "
	                   "seconds: this run gives up")) << log();
	expect_nothing_reported();

	/* the first run went on as if nothing had happened */
	EXPECT_EQ(file_content(dir / "rc-a"), "0\n") << file_content(dir / "log-a");
	EXPECT_EQ(whole_identity(dir / "out"), "device-a");
}


TEST_F(Commit_faults, deadline_neither_cuts_into_the_commit_nor_fails_it_afterwards)
{
	/*
	 * The TPM preparation (its first pipe) takes 55 s of the deadline's 60,
	 * and the commit (its first rename, of the record) 8 s
	 */
	wrapper = "strace -f -o /dev/null -e trace=pipe2,rename"
	          " -e inject=pipe2:delay_exit=55s:when=1 -e inject=rename:delay_enter=8s:when=1";

	set_identity("slow-device");
	auto const begin = std::chrono::steady_clock::now();
	start();
	ASSERT_EQ(wait_for_exit(120), 0) << log();
	auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(
		std::chrono::steady_clock::now() - begin).count();

	EXPECT_GE(seconds, 62);
	EXPECT_FALSE(logged("did not end within")) << log();
	EXPECT_TRUE(logged("Reported identity")) << log();
	EXPECT_EQ(whole_identity(dir / "out"), "slow-device");
}
