/*
 * \brief  The certforge binary in the device sandbox, /dev/tpm0 from swtpm
 *
 * Each test runs certforge in a sandbox of its own, on a copy of the TPM
 * state that holds the intermediate CA's key (made by scripts/test-pki in a
 * sandbox run of its own), and checks the files, the reports and the log.
 */

/* standard library */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
	 * inside first, e.g. to configure the TPM)
	 */
	void start(std::string const &prelude = "true")
	{
		std::string const inner = prelude + " && exec " + shell_quoted(CERTFORGE)
		                        + " --rom-dir " + shell_quoted(rom_dir) + " --report-dir "
		                        + shell_quoted(report_dir);
		std::string const line = shell_quoted(SANDBOX) + " --dir " + shell_quoted(dir) + " --tpm"
		                       + " --tpm-flags " + shell_quoted(tpm_flags) + " --bridge "
		                       + shell_quoted(BRIDGE) + " -- /bin/sh -c " + shell_quoted(inner)
		                       + " >" + shell_quoted(dir / "log") + " 2>&1";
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
	int wait_for_exit()
	{
		for (unsigned i = 0; i < 600; i++) {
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

	int run(std::string const &prelude = "true")
	{
		start(prelude);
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
};


struct Successful_run : Certforge, testing::WithParamInterface<size_t> { };


TEST_P(Successful_run, files_reports_and_log)
{
	/* longer identities are cut to 255 characters */
	std::string value;
	for (size_t i = 0; i < GetParam(); i++)
		value += "device-0123456789"[i % 17];
	std::string const expected_identity = value.substr(0, 255);

	write_rom("identity", "<identity value=\"" + value + "\"/>");
	ASSERT_EQ(run(), 0) << log();

	/* the chain: the new certificate's PEM block, then the intermediate file unchanged */
	std::string const chain = file_content(certificate);
	Certificate const device = read_certificate(chain);
	ASSERT_TRUE(device) << chain;
	std::string const device_pem = pem_of(device.get());
	EXPECT_EQ(chain, device_pem + ca_certificate_bytes);

	Certificate const intermediate = read_certificate(ca_certificate_bytes);
	expect_device_profile(device.get(), intermediate.get(), expected_identity);

	write_file(dir / "device.pem", device_pem);
	std::string const verify = "openssl verify -CAfile " + shell_quoted(PKI / "root.pem")
	                         + " -untrusted " + shell_quoted(PKI / "intermediate.pem") + " "
	                         + shell_quoted(dir / "device.pem") + " >/dev/null";
	EXPECT_EQ(std::system(verify.c_str()), 0);

	/* the key: PKCS#8 PEM, owner only, matching the certificate */
	std::string const key = file_content(private_key);
	EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << key;
	struct stat status { };
	ASSERT_EQ(stat(private_key.c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0600u);
	for (fs::path const &level : { dir / "out" / "keys", dir / "out" / "keys" / "device" }) {
		ASSERT_EQ(stat(level.c_str(), &status), 0);
		EXPECT_EQ(status.st_mode & 0777, 0700u) << level;
	}
	BIO * const key_bio = BIO_new_mem_buf(key.data(), int(key.size()));
	EVP_PKEY * const device_key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
	EXPECT_EQ(X509_check_private_key(device.get(), device_key), 1);
	EVP_PKEY_free(device_key);
	BIO_free(key_bio);

	EXPECT_EQ(file_content(identity), expected_identity + std::string(1, '\0'));

	/* each report: the file's bytes, zero-padded to pages of 4096 */
	struct Report { char const *name; std::string file; size_t size; } const reports[] = {
		{ "certificate", chain, 8192 },
		{ "private_key", key,   4096 },
		{ "identity",    file_content(identity), 4096 },
	};
	for (Report const &r : reports) {
		std::string const content = report(r.name);
		EXPECT_EQ(content.size(), r.size) << r.name;
		EXPECT_EQ(content, r.file + std::string(r.size - r.file.size(), '\0')) << r.name;
	}

	/* the log lines in order */
	auto const time = [] (ASN1_TIME const *t) {
		BIO * const bio = BIO_new(BIO_s_mem());
		ASN1_TIME_print(bio, t);
		char *data = nullptr;
		std::string const text(data, size_t(BIO_get_mem_data(bio, &data)));
		BIO_free(bio);
		return text;
	};
	std::string const expected[] = {
		"Private key written to " + private_key.string(),
		"Certificate valid from " + time(X509_get0_notBefore(device.get())) + " to "
		                          + time(X509_get0_notAfter(device.get())),
		"Certificate written to " + certificate.string(),
		"Identity written to " + identity.string(),
		"Reported certificate", "Reported private_key", "Reported identity",
	};
	std::vector<std::string> const lines = log_lines();
	auto position = lines.begin();
	for (std::string const &line : expected) {
		position = std::find_if(position, lines.end(), [&] (std::string const &l) {
			return l.find(line) != std::string::npos; });
		ASSERT_NE(position, lines.end()) << "missing or out of order: " << line << "\n" << log();
	}
}

INSTANTIATE_TEST_SUITE_P(Certforge_identity_length, Successful_run, testing::Values(3, 300));


TEST_F(Certforge, waits_for_an_identity_that_appears_later)
{
	start();

	/* no ROM, then a ROM without a value: nothing happens */
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	EXPECT_TRUE(running()) << log();
	write_rom("identity", "<identity/>");
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	EXPECT_TRUE(running()) << log();
	EXPECT_FALSE(fs::exists(private_key));
	EXPECT_FALSE(reported("identity"));

	write_rom("identity", "<identity value=\"late-device\"/>");
	ASSERT_EQ(wait_for_exit(), 0) << log();
	EXPECT_EQ(file_content(identity), std::string("late-device", 12));
	EXPECT_TRUE(reported("certificate"));
}


TEST_F(Certforge, tpm_that_is_not_started_receives_startup)
{
	/* without startup-clear the TPM answers TPM2_RC_INITIALIZE until started */
	tpm_flags = "not-need-init";
	write_rom("identity", "<identity value=\"cold-device\"/>");

	ASSERT_EQ(run(), 0) << log();
	Certificate const device = read_certificate(file_content(certificate));
	Certificate const intermediate = read_certificate(ca_certificate_bytes);
	expect_device_profile(device.get(), intermediate.get(), "cold-device");
}


TEST_F(Certforge, directory_of_the_identity_file_is_not_created)
{
	identity = dir / "elsewhere" / "identity";
	write_config();
	write_rom("identity", "<identity value=\"device-0001\"/>");

	/* the run gets as far as the identity file */
	EXPECT_NE(run(), 0) << log();
	EXPECT_NE(log().find("Bio_file_exception"), std::string::npos) << log();
	EXPECT_TRUE(fs::exists(private_key));
	EXPECT_TRUE(fs::exists(certificate));
	EXPECT_FALSE(fs::exists(identity.parent_path()));
	EXPECT_FALSE(reported("certificate"));
}


/*
 * Runs that fail: no exit request, no report, the failure named in the log
 */
struct Failing_run
{
	char const *name;
	char const *tpm_flags;
	char const *prelude;       /* shell command inside the sandbox first */
	std::string (*ca_key)();   /* replacement of the intermediate key, or null */
	bool        ca_certificate_missing;
	char const *logged;
	char const *not_logged;
	bool        key_written;
};

static void PrintTo(Failing_run const &c, std::ostream *os) { *os << c.name; }

struct Failing : Certforge, testing::WithParamInterface<Failing_run> { };

TEST_P(Failing, no_exit_request_and_no_report)
{
	Failing_run const &c = GetParam();

	tpm_flags = c.tpm_flags;
	if (c.ca_key) {
		std::string const replacement = c.ca_key();
		ASSERT_FALSE(replacement.empty());
		write_file(ca_key, replacement);
	}
	if (c.ca_certificate_missing)
		fs::remove(ca_certificate);
	write_rom("identity", "<identity value=\"failing-device\"/>");

	EXPECT_NE(run(c.prelude), 0) << log();
	std::string const text = log();
	EXPECT_NE(text.find(c.logged), std::string::npos) << text;
	if (c.not_logged) {
		EXPECT_EQ(text.find(c.not_logged), std::string::npos) << text; }

	EXPECT_EQ(fs::exists(private_key), c.key_written);
	EXPECT_FALSE(fs::exists(certificate));
	EXPECT_FALSE(fs::exists(identity));
	for (char const *name : { "certificate", "private_key", "identity" })
		EXPECT_FALSE(reported(name)) << name;
	EXPECT_EQ(text.find("Reported"), std::string::npos) << text;
}

/* text that no decoder takes for a key */
static std::string garbage_key() { return "not a key\n"; }

/* a PEM block, but of another kind */
static std::string request_as_key() { return file_content(PKI / "intermediate.csr"); }

/* swtpm flags of a TPM that is ready at once */
static char const * const STARTED = "not-need-init,startup-clear";

INSTANTIATE_TEST_SUITE_P(Certforge_run, Failing, testing::Values(
	Failing_run { "lockout_password", STARTED,
	              "TPM2TOOLS_TCTI=device:/dev/tpm0 tpm2_changeauth -c lockout lockout-secret",
	              nullptr, false, "Error: Esys_DictionaryAttackLockReset failed", nullptr,
	              false },

	/* a TPM not initialised at all answers the probe with TPM2_RC_FAILURE */
	Failing_run { "tpm_answers_the_probe_with_failure", "", "true", nullptr, false,
	              "Error: Esys_GetCapability failed", "Esys_Startup", false },

	/* the key file is garbage: opened first, it would fail as a key */
	Failing_run { "missing_intermediate_certificate", STARTED, "true", garbage_key,
	              true, "Bio_file_exception", "Keypair_exception", true },

	/* PEM, but no key that the tpm2 provider decodes */
	Failing_run { "intermediate_key_not_for_the_provider", STARTED, "true",
	              request_as_key, false, "Keypair_exception", nullptr, true }),
	[] (testing::TestParamInfo<Failing_run> const &info) { return info.param.name; });
