/*
 * \brief  Fixture: the certforge binary in the device sandbox, /dev/tpm0 from swtpm
 *
 * Each test runs certforge in a sandbox of its own, on a copy of the TPM
 * state that holds the intermediate CA's key (made by scripts/test-pki in a
 * sandbox run of its own), and checks the files, the reports and the log.
 */

#ifndef _TESTS__CERTFORGE__SANDBOX_FIXTURE_H_
#define _TESTS__CERTFORGE__SANDBOX_FIXTURE_H_

/* standard library */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

/* libc */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* local includes */
#include "certificate_profile.h"

using namespace Profile_test;
namespace fs = std::filesystem;


/* set by CMake */
static fs::path const PKI_RUN   { CERTFORGE_TEST_PKI };
static fs::path const PKI       { PKI_RUN / "pki" };
static char const *   CERTFORGE { CERTFORGE_BINARY };
static char const *   SANDBOX   { SANDBOX_SCRIPT };
static char const *   BRIDGE    { TPM_PTY_BRIDGE };


static std::string shell_quoted(fs::path const &text) { return "'" + text.string() + "'"; }


struct Certforge : testing::Test
{
	fs::path dir;

	/* inputs */
	fs::path rom_dir, report_dir, ca_certificate, ca_key;

	/* outputs, the key's directories missing at first */
	fs::path private_key, certificate, identity;

	std::string ca_certificate_bytes;

	std::string tpm_flags { "not-need-init,startup-clear" };  /* ready at once */

	std::string tpm_silent_from { };  /* command code from which the TPM answers no more */

	std::string tpm_drop { };  /* CODE:N, the first N commands of that code unanswered */

	std::string wrapper { };  /* command that runs certforge, e.g. strace with its options */

	int pid = -1;

	void SetUp() override
	{
		char name[] = "/tmp/certforge-e2e-XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		dir = name;

		rom_dir    = dir / "rom";
		report_dir = dir / "report";
		fs::create_directories(rom_dir);
		fs::create_directories(dir / "ca");
		fs::create_directories(dir / "out");
		fs::copy(PKI_RUN / "tpm", dir / "tpm", fs::copy_options::recursive);

		/*
		 * The chain's second part is the intermediate file as it is: here
		 * with text after the PEM block, no final newline, and long enough
		 * for the certificate report to take a second page.
		 */
		ca_certificate = dir / "ca" / "intermediate.pem";
		ca_certificate_bytes = file_content(PKI / "intermediate.pem")
		                     + "issued for the certforge tests\n" + std::string(3800, '#')
		                     + "\nend without newline";
		write_file(ca_certificate, ca_certificate_bytes);
		ca_key = dir / "ca" / "intermediate.key";
		fs::copy(PKI / "intermediate.key.pem", ca_key);

		private_key = dir / "out" / "keys" / "device" / "private_key.pem";
		certificate = dir / "out" / "certificate.pem";
		identity    = dir / "out" / "identity";
		write_config();
	}

	void TearDown() override
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
		if (!HasFailure())
			fs::remove_all(dir);
		else
			std::printf("kept %s\n", dir.c_str());
	}

	void write_config()
	{
		write_rom("config", "<config intermediate_ca_private_key=\"" + ca_key.string() + "\""
		                    " intermediate_ca_certificate=\"" + ca_certificate.string() + "\""
		                    " private_key=\"" + private_key.string() + "\""
		                    " certificate=\"" + certificate.string() + "\""
		                    " identity=\"" + identity.string() + "\"/>");
	}

	/* written beside and renamed, as a ROM changes on the device */
	void write_rom(std::string const &name, std::string const &content)
	{
		fs::path const temporary = rom_dir / ("." + name + ".new");
		write_file(temporary, content);
		fs::rename(temporary, rom_dir / name);
	}

	/**
	 * Start certforge in the sandbox, after 'prelude' (a shell command run
	 * inside first, e.g. to configure the TPM) and before 'postlude' (run
	 * inside after certforge, e.g. to keep what a mount of the sandbox holds)
	 */
	void start(std::string const &prelude = "true", std::string const &postlude = "true")
	{
		std::string const inner = prelude + " && { " + wrapper + " " + shell_quoted(CERTFORGE)
		                        + " --rom-dir " + shell_quoted(rom_dir) + " --report-dir "
		                        + shell_quoted(report_dir) + "; rc=$?; " + postlude
		                        + "; exit $rc; }";
		std::string const silent = (tpm_silent_from.empty() ? ""
		                          : " --tpm-silent-from " + tpm_silent_from)
		                         + (tpm_drop.empty() ? "" : " --tpm-drop " + tpm_drop);
		std::string const line = shell_quoted(SANDBOX) + " --dir " + shell_quoted(dir) + " --tpm"
		                       + " --tpm-flags " + shell_quoted(tpm_flags) + silent
		                       + " --bridge " + shell_quoted(BRIDGE) + " -- /bin/sh -c "
		                       + shell_quoted(inner) + " >" + shell_quoted(dir / "log") + " 2>&1";
		pid = fork();
		if (pid == 0) {
			execl("/bin/bash", "bash", "-c", line.c_str(), (char *)nullptr);
			_exit(127);
		}
	}

	bool running()
	{
		return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
	}

	/* exit code, bounded by a generous deadline */
	int wait_for_exit(unsigned seconds = 30)
	{
		for (unsigned i = 0; i < seconds*20; i++) {
			int status = 0;
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		ADD_FAILURE() << "certforge did not end";
		return -1;
	}

	int run(std::string const &prelude = "true", std::string const &postlude = "true")
	{
		start(prelude, postlude);
		return wait_for_exit();
	}

	std::string log() const { return file_content(dir / "log"); }

	std::vector<std::string> log_lines() const
	{
		std::vector<std::string> lines;
		std::string const text = log();
		for (size_t start = 0, end; start < text.size(); start = end + 1) {
			end = text.find('\n', start);
			if (end == std::string::npos)
				end = text.size();
			lines.push_back(text.substr(start, end - start));
		}
		return lines;
	}

	std::string report(char const *name) const { return file_content(report_dir / name); }

	bool reported(char const *name) const { return fs::exists(report_dir / name); }

	bool logged(std::string const &text) const { return log().find(text) != std::string::npos; }

	/**
	 * A working identity of an earlier run
	 */
	void write_previous()
	{
		fs::create_directories(private_key.parent_path());
		write_file(private_key, "previous key\n");
		write_file(certificate, "previous chain\n");
		write_file(identity, std::string("previous-device", 16));
		chmod(private_key.c_str(), 0600);
		chmod(certificate.c_str(), 0644);
		chmod(identity.c_str(), 0644);
	}

	struct File_state
	{
		std::string content;
		mode_t      mode;
		ino_t       inode;

		bool operator == (File_state const &) const = default;
	};

	using State = std::map<std::string, File_state>;

	/**
	 * Every entry below 'root' by its relative path
	 *
	 * The inode shows a file that was replaced by one of the same content,
	 * unless the state was copied out of a mount of the sandbox.
	 */
	static State state_of(fs::path const &root, bool inodes = true)
	{
		State state;
		for (fs::directory_entry const &entry : fs::recursive_directory_iterator(root)) {
			struct stat status { };
			lstat(entry.path().c_str(), &status);
			state[fs::relative(entry.path(), root)] = {
				.content = entry.is_regular_file() ? file_content(entry.path()) : "",
				.mode    = status.st_mode & 07777,
				.inode   = inodes ? status.st_ino : 0 };
		}
		return state;
	}

	void expect_nothing_reported() const
	{
		for (char const *name : { "certificate", "private_key", "identity" })
			EXPECT_FALSE(reported(name)) << name;
		EXPECT_FALSE(logged("Reported")) << log();
	}
};


inline std::ostream &operator << (std::ostream &os, Certforge::State const &state)
{
	for (auto const &[name, file] : state)
		os << "\n  " << name << " mode " << std::oct << file.mode << std::dec << ", "
		   << file.content.size() << " bytes";
	return os;
}

#endif /* _TESTS__CERTFORGE__SANDBOX_FIXTURE_H_ */
