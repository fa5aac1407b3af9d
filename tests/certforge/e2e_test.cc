/*
 * \brief  The certforge binary in the device sandbox, /dev/tpm0 from swtpm
 */

/* local includes */
#include "sandbox_fixture.h"


struct Successful_run : Certforge, testing::WithParamInterface<size_t> { };


TEST_P(Successful_run, files_reports_and_log)
{
	/* up to the 64 characters of a common name, longer ones are refused */
	std::string value;
	for (size_t i = 0; i < GetParam(); i++)
		value += "device-0123456789"[i % 17];
	std::string const expected_identity = value;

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
	EXPECT_FALSE(logged("validity capped")) << log();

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

INSTANTIATE_TEST_SUITE_P(Certforge_identity_length, Successful_run, testing::Values(3, 64),
	[] (auto const &info) { return "characters_" + std::to_string(info.param); });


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

	/* the provider told where the TPM is, so that it does not search */
	ASSERT_EQ(run("export TPM2OPENSSL_TCTI=device:/dev/tpm0"), 0) << log();
	Certificate const device = read_certificate(file_content(certificate));
	Certificate const intermediate = read_certificate(ca_certificate_bytes);
	expect_device_profile(device.get(), intermediate.get(), "cold-device");

	/* the TSS's reports of the expected answers to the probes are not shown */
	for (char const *text : { "ERROR", "WARNING", "Error", "Warning" })
		EXPECT_FALSE(logged(text)) << log();
}


TEST_F(Certforge, identity_in_hid_is_read_as_in_xml)
{
	write_rom("identity", "identity\n  value: device-0001\n-\n");
	ASSERT_EQ(run(), 0) << log();
	EXPECT_EQ(file_content(identity), std::string("device-0001", 12));
}

/*
 * Put the TPM in dictionary-attack lockout: one failed authorization is
 * enough, with the lockout hierarchy's password PASSWORD (empty: none). The
 * tools' objects stay loaded without a resource manager, so they are flushed.
 * The command goes into single quotes: it holds none.
 */
#define LOCK_OUT(PASSWORD) \
	"export TPM2TOOLS_TCTI=device:/dev/tpm0 && cd \"$SANDBOX_DIR\" && P=\"" PASSWORD "\" && " \
	"{ [ -z \"$P\" ] || tpm2_changeauth -c lockout \"$P\"; } && " \
	"tpm2_dictionarylockout -s -n 1 -t 600 -l 600 ${P:+-p \"$P\"} && " \
	"tpm2_createprimary -Q -C o -p secret -c primary.ctx && " \
	"! tpm2_create -Q -C primary.ctx -P wrong -G ecc -u key.pub -r key.priv 2>/dev/null && " \
	"tpm2_getcap properties-variable | grep -q \"inLockout: *1\" && tpm2_flushcontext -t"

/*
 * The lockout is reset only when the TPM is locked out, so a lockout
 * password costs nothing on a TPM that is not
 */
struct Lockout_case { char const *what; char const *prelude; bool reset; };

static void PrintTo(Lockout_case const &c, std::ostream *os) { *os << c.what; }

struct Lockout : Certforge, testing::WithParamInterface<Lockout_case> { };

TEST_P(Lockout, is_reset_only_when_locked_out)
{
	Lockout_case const &c = GetParam();
	write_rom("identity", "<identity value=\"lockout-device\"/>");

	ASSERT_EQ(run(c.prelude), 0) << log();
	EXPECT_TRUE(logged("Identity written to " + identity.string())) << log();
	EXPECT_EQ(logged("TPM dictionary-attack lockout after 1 failed authorizations reset"),
	          c.reset) << log();
	EXPECT_TRUE(reported("certificate"));
}

INSTANTIATE_TEST_SUITE_P(Certforge_run, Lockout, testing::Values(
	Lockout_case { "lockout_password_not_locked_out",
	               "TPM2TOOLS_TCTI=device:/dev/tpm0 tpm2_changeauth -c lockout lockout-secret",
	               false },
	Lockout_case { "locked_out_without_lockout_password", LOCK_OUT(""), true }),
	[] (auto const &info) { return std::string(info.param.what); });


TEST_F(Certforge, directory_of_the_identity_file_is_not_created)
{
	identity = dir / "elsewhere" / "identity";
	write_config();
	write_rom("identity", "<identity value=\"device-0001\"/>");

	/* the run gets as far as the identity file, and then writes none of the three */
	EXPECT_NE(run(), 0) << log();
	EXPECT_NE(log().find("Error: Cannot create the new file for identity '" + identity.string()
	                     + "': No such file or directory"), std::string::npos) << log();
	EXPECT_FALSE(fs::exists(private_key));
	EXPECT_FALSE(fs::exists(certificate));
	EXPECT_FALSE(fs::exists(identity.parent_path()));
	EXPECT_FALSE(reported("certificate"));
}


/*
 * Variants of the intermediate CA certificate of the test PKI
 */
namespace Intermediate_variant {

	struct Key_deleter { void operator () (EVP_PKEY *key) const { EVP_PKEY_free(key); } };

	using Key = std::unique_ptr<EVP_PKEY, Key_deleter>;

	inline Key read_key(std::string const &pem)
	{
		BIO * const bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
		Key key { PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) };
		BIO_free(bio);
		return key;
	}

	inline Key new_key() { return Key { EVP_EC_gen("P-256") }; }

	/**
	 * The intermediate certificate after 'change', signed again by the root
	 */
	inline std::string changed(std::function<void(X509 *)> const &change)
	{
		Certificate const certificate = read_certificate(file_content(PKI / "intermediate.pem"));
		change(certificate.get());
		Key const root = read_key(file_content(PKI / "root.key"));
		if (!X509_sign(certificate.get(), root.get(), EVP_sha256()))
			return "";
		return pem_of(certificate.get());
	}

	inline void other_public_key(X509 *certificate)
	{
		Key const other = new_key();
		X509_set_pubkey(certificate, other.get());
	}

	inline void valid_between(X509 *certificate, long from_s, long to_s)
	{
		X509_gmtime_adj(X509_getm_notBefore(certificate), from_s);
		X509_gmtime_adj(X509_getm_notAfter(certificate), to_s);
	}

	inline void replace_extension(X509 *certificate, int nid, char const *value)
	{
		int const position = X509_get_ext_by_NID(certificate, nid, -1);
		X509_EXTENSION_free(X509_delete_ext(certificate, position));
		X509_EXTENSION * const extension = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
		X509_add_ext(certificate, extension, -1);
		X509_EXTENSION_free(extension);
	}

	inline void no_certificate_signing(X509 *certificate)
	{
		replace_extension(certificate, NID_key_usage, "critical,digitalSignature");
	}

	inline void not_a_ca(X509 *certificate)
	{
		replace_extension(certificate, NID_basic_constraints, "critical,CA:FALSE");
	}

	template <typename I2D, typename T>
	inline std::string der(I2D i2d, T const *object)
	{
		unsigned char *bytes = nullptr;
		int const length = i2d(object, &bytes);
		std::string const result(reinterpret_cast<char *>(bytes), size_t(std::max(length, 0)));
		OPENSSL_free(bytes);
		return result;
	}
}


/*
 * Runs that fail: the previous identity stays as it was, no temporary file
 * is left, nothing is reported, and the log names the failure
 */
struct Failing_run
{
	char const *name;
	char const *tpm_flags;
	char const *prelude;             /* shell command inside the sandbox first */
	std::string (*ca_certificate)(); /* replacement of the intermediate certificate, or null */
	std::string (*ca_key)();         /* replacement of the intermediate key, or null */
	bool        ca_certificate_missing;
	char const *identity;            /* identity ROM, null for a valid one */
	std::string (*logged)(Certforge const &);
	char const *not_logged;
};

static void PrintTo(Failing_run const &c, std::ostream *os) { *os << c.name; }

struct Failing : Certforge, testing::WithParamInterface<Failing_run> { };

TEST_P(Failing, previous_identity_stays_and_nothing_is_reported)
{
	Failing_run const &c = GetParam();

	tpm_flags = c.tpm_flags;
	if (c.ca_certificate) {
		std::string const replacement = c.ca_certificate();
		ASSERT_FALSE(replacement.empty());
		write_file(ca_certificate, replacement);
	}
	if (c.ca_key) {
		std::string const replacement = c.ca_key();
		ASSERT_FALSE(replacement.empty());
		write_file(ca_key, replacement);
	}
	if (c.ca_certificate_missing)
		fs::remove(ca_certificate);
	write_rom("identity", c.identity ? c.identity : "<identity value=\"failing-device\"/>");

	write_previous();
	State const previous = state_of(dir / "out");

	EXPECT_EQ(run(c.prelude), 1) << log();
	std::string const expected = c.logged(*this);
	EXPECT_TRUE(logged(expected)) << expected << "\n" << log();
	if (c.not_logged) {
		EXPECT_FALSE(logged(c.not_logged)) << log(); }

	EXPECT_EQ(state_of(dir / "out"), previous);
	expect_nothing_reported();
}

/* text that no decoder takes for a key or a certificate */
static std::string garbage() { return "not a key\n"; }

/* a PEM block, but of another kind */
static std::string request_as_key() { return file_content(PKI / "intermediate.csr"); }

static std::string root_certificate() { return file_content(PKI / "root.pem"); }

static std::string same_subject_other_key() {
	return Intermediate_variant::changed(Intermediate_variant::other_public_key); }

/* the public key's bytes in the certificate replaced, its signature left as it was */
static std::string modified_public_key()
{
	using Intermediate_variant::der;

	Certificate const original = read_certificate(file_content(PKI / "intermediate.pem"));
	Intermediate_variant::Key const other = Intermediate_variant::new_key();

	std::string bytes = der(i2d_X509, original.get());
	std::string const key = der(i2d_PUBKEY, X509_get0_pubkey(original.get()));
	std::string const replacement = der(i2d_PUBKEY, other.get());
	size_t const at = bytes.find(key);
	if (at == std::string::npos || key.size() != replacement.size())
		return "";
	bytes.replace(at, key.size(), replacement);

	unsigned char const *p = reinterpret_cast<unsigned char const *>(bytes.data());
	Certificate const modified { d2i_X509(nullptr, &p, long(bytes.size())) };
	return modified ? pem_of(modified.get()) : "";
}

static std::string expired() {
	return Intermediate_variant::changed([] (X509 *c) {
		Intermediate_variant::valid_between(c, -2*86400, -86400); }); }

static std::string not_yet_valid() {
	return Intermediate_variant::changed([] (X509 *c) {
		Intermediate_variant::valid_between(c, 86400, 2*86400); }); }

static std::string no_certificate_signing() {
	return Intermediate_variant::changed(Intermediate_variant::no_certificate_signing); }

static std::string not_a_ca() {
	return Intermediate_variant::changed(Intermediate_variant::not_a_ca); }

/* swtpm flags of a TPM that is ready at once */
static char const * const STARTED = "not-need-init,startup-clear";

static std::string key_mismatch(Certforge const &t)
{
	return "Error: Intermediate CA certificate '" + t.ca_certificate.string() + "' does not "
	       "hold the public key of intermediate CA key '" + t.ca_key.string() + "'";
}

INSTANTIATE_TEST_SUITE_P(Certforge_run, Failing, testing::Values(
	Failing_run { "locked_out_with_lockout_password", STARTED, LOCK_OUT("lockout-secret"),
	              nullptr, nullptr, false, nullptr,
	              [] (Certforge const &) -> std::string {
	              	return "Error: The TPM is in dictionary-attack lockout after 1 failed "
	              	       "authorizations and refused to reset it with an empty lockout "
	              	       "password: the lockout hierarchy has a password."; },
	              nullptr },

	/*
	 * A TPM not initialised at all answers the probe with TPM2_RC_FAILURE:
	 * the TSS's report of it is shown, it is no start-up that was expected
	 */
	Failing_run { "tpm_answers_the_probe_with_failure", "", "true", nullptr, nullptr, false,
	              nullptr, [] (Certforge const &) -> std::string {
	              	return "Esys Finish ErrorCode (0x00000101)"; }, "Esys_Startup" },

	/* the key file is garbage: opened first, it would fail as a key */
	Failing_run { "missing_intermediate_certificate", STARTED, "true", nullptr, garbage, true,
	              nullptr, [] (Certforge const &t) {
	              	return "Error: Cannot open intermediate CA certificate '"
	              	       + t.ca_certificate.string() + "': No such file or directory"; },
	              "intermediate CA key" },

	Failing_run { "corrupt_intermediate_certificate", STARTED, "true", garbage, nullptr, false,
	              nullptr, [] (Certforge const &t) {
	              	return "Error: Cannot read intermediate CA certificate '"
	              	       + t.ca_certificate.string() + "': no start line"; }, nullptr },

	/* PEM, but no key that the tpm2 provider decodes: named as the CA's key */
	Failing_run { "intermediate_key_not_for_the_provider", STARTED, "true", nullptr,
	              request_as_key, false, nullptr, [] (Certforge const &t) {
	              	return "Error: Cannot load intermediate CA key '" + t.ca_key.string()
	              	       + "': "; }, "device key pair" },

	Failing_run { "certificate_of_another_key_with_the_same_subject", STARTED, "true",
	              same_subject_other_key, nullptr, false, nullptr, key_mismatch, nullptr },

	Failing_run { "root_certificate_as_intermediate", STARTED, "true", root_certificate,
	              nullptr, false, nullptr, key_mismatch, nullptr },

	Failing_run { "modified_public_key", STARTED, "true", modified_public_key, nullptr, false,
	              nullptr, key_mismatch, nullptr },

	Failing_run { "expired_intermediate_certificate", STARTED, "true", expired, nullptr, false,
	              nullptr, [] (Certforge const &t) {
	              	return "Error: Intermediate CA certificate '" + t.ca_certificate.string()
	              	       + "' expired at "; }, nullptr },

	Failing_run { "intermediate_certificate_not_yet_valid", STARTED, "true", not_yet_valid,
	              nullptr, false, nullptr, [] (Certforge const &t) {
	              	return "Error: Intermediate CA certificate '" + t.ca_certificate.string()
	              	       + "' is not valid before "; }, nullptr },

	/* the CA's key and time are right, but what it signs does not verify */
	Failing_run { "intermediate_certificate_of_no_ca", STARTED, "true", not_a_ca, nullptr,
	              false, nullptr, [] (Certforge const &t) {
	              	return "Error: Device certificate does not verify against intermediate CA"
	              	       " certificate '" + t.ca_certificate.string()
	              	       + "': invalid CA certificate"; }, nullptr },

	/* refused before the TPM is asked to sign with the CA's key */
	Failing_run { "intermediate_certificate_without_certificate_signing", STARTED, "true",
	              no_certificate_signing, nullptr, false, nullptr, [] (Certforge const &t) {
	              	return "Error: Intermediate CA certificate '" + t.ca_certificate.string()
	              	       + "' does not allow its key to sign certificates (no keyCertSign in"
	              	       " its key usage)"; }, "Device certificate does not verify" },

	Failing_run { "identity_of_invalid_utf8", STARTED, "true", nullptr, nullptr, false,
	              "<identity value=\"device-\xff\xfe\"/>", [] (Certforge const &) -> std::string {
	              	return "Error: Identity is not valid UTF-8"; }, nullptr },

	Failing_run { "identity_empty", STARTED, "true", nullptr, nullptr, false,
	              "<identity value=\"\"/>", [] (Certforge const &) -> std::string {
	              	return "Error: Identity is empty"; }, nullptr },

	/* one more than a common name holds, and one longer than the ROM's buffer: not cut */
	Failing_run { "identity_of_65_characters", STARTED, "true", nullptr, nullptr, false,
	              "<identity value=\"device-0123456789-0123456789-0123456789-0123456789-"
	              "0123456789-012\"/>", [] (Certforge const &) -> std::string {
	              	return "Error: Identity is longer than 64 characters"; }, nullptr },

	Failing_run { "identity_of_336_characters", STARTED, "true", nullptr, nullptr, false,
	              "<identity value=\"ddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
	              "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
	              "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
	              "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
	              "ddddddddddddddddddddddddddddddddddddddddddddddddddddddddd\"/>",
	              [] (Certforge const &) -> std::string {
	              	return "Error: Identity is longer than 64 characters"; }, nullptr },

	Failing_run { "identity_with_a_control_character", STARTED, "true", nullptr, nullptr,
	              false, "<identity value=\"device\t0001\"/>",
	              [] (Certforge const &) -> std::string {
	              	return "Error: Identity contains a control character"; }, nullptr },

	/* HID holds a '"' in a value, the identity's report and readers in XML would not */
	Failing_run { "identity_holding_a_quote", STARTED, "true", nullptr, nullptr, false,
	              "identity\n  value: device-\"1\"\n-\n",
	              [] (Certforge const &) -> std::string {
	              	return "Warning: refusing the value of 'identity': it holds a '\"', which "
	              	       "a report in XML cannot hold as written"; }, nullptr }),
	[] (testing::TestParamInfo<Failing_run> const &info) { return info.param.name; });


/*
 * Configured files that are one, however the paths spell them: refused
 * before anything is written
 */
struct Same_file_run
{
	char const *name;
	void (*configure)(Certforge &);
	char const *first, *second;   /* the attributes named in the error */
};

static void PrintTo(Same_file_run const &c, std::ostream *os) { *os << c.name; }

struct Same_file : Certforge, testing::WithParamInterface<Same_file_run> { };

TEST_P(Same_file, is_refused_before_anything_is_written)
{
	Same_file_run const &c = GetParam();
	write_previous();
	c.configure(*this);
	write_config();
	write_rom("identity", "<identity value=\"device-0001\"/>");
	State const previous = state_of(dir / "out");
	State const ca       = state_of(dir / "ca");

	EXPECT_EQ(run(), 1) << log();
	EXPECT_TRUE(logged(std::string("Error: Paths of '") + c.first + "' and '" + c.second
	                   + "' in the config name the same file")) << log();
	EXPECT_EQ(state_of(dir / "out"), previous);
	EXPECT_EQ(state_of(dir / "ca"), ca);
	expect_nothing_reported();
}

INSTANTIATE_TEST_SUITE_P(Certforge_config, Same_file, testing::Values(
	Same_file_run { "key_and_chain", [] (Certforge &t) { t.certificate = t.private_key; },
	                "private_key", "certificate" },

	Same_file_run { "identity_and_key_through_dot", [] (Certforge &t) {
	                	t.identity = t.dir / "out" / "keys" / "." / "device" / "."
	                	           / "private_key.pem"; },
	                "private_key", "identity" },

	Same_file_run { "key_and_intermediate_certificate_through_dot_dot", [] (Certforge &t) {
	                	t.private_key = t.dir / "out" / ".." / "ca" / "intermediate.pem"; },
	                "intermediate_ca_certificate", "private_key" },

	Same_file_run { "chain_and_identity_through_double_slash", [] (Certforge &t) {
	                	t.certificate = (t.dir / "out").string() + "//identity"; },
	                "certificate", "identity" },

	Same_file_run { "chain_and_identity_through_a_linked_directory", [] (Certforge &t) {
	                	fs::create_directory_symlink(t.dir / "out", t.dir / "linked");
	                	t.identity = t.dir / "linked" / "certificate.pem"; },
	                "certificate", "identity" },

	/* a link at an input's name is read through, so its target would be replaced */
	Same_file_run { "intermediate_key_linked_to_the_key", [] (Certforge &t) {
	                	fs::remove(t.ca_key);
	                	fs::create_symlink(t.private_key, t.ca_key); },
	                "intermediate_ca_private_key", "private_key" }),
	[] (testing::TestParamInfo<Same_file_run> const &info) { return info.param.name; });


TEST_F(Certforge, output_with_a_name_of_certforge_is_refused)
{
	identity = dir / "out" / ".certforge.lock";
	write_config();
	write_rom("identity", "<identity value=\"device-0001\"/>");

	EXPECT_EQ(run(), 1) << log();
	EXPECT_TRUE(logged("Error: Path of 'identity' in the config names a file that certforge "
	                   "keeps for itself: '" + identity.string() + "'")) << log();
	EXPECT_FALSE(fs::exists(private_key));
	expect_nothing_reported();
}


TEST_F(Certforge, validity_ends_with_the_intermediate_certificate)
{
	/* the intermediate expires in two hours, the device certificate would in 25 */
	ca_certificate_bytes = Intermediate_variant::changed([] (X509 *c) {
		Intermediate_variant::valid_between(c, -86400, 7200); });
	ASSERT_FALSE(ca_certificate_bytes.empty());
	write_file(ca_certificate, ca_certificate_bytes);
	write_rom("identity", "<identity value=\"device-0001\"/>");
	ASSERT_EQ(run(), 0) << log();

	Certificate const device       = read_certificate(file_content(certificate));
	Certificate const intermediate = read_certificate(ca_certificate_bytes);
	ASSERT_TRUE(device);
	EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(device.get()),
	                            X509_get0_notAfter(intermediate.get())), 0);

	std::string const capped = "Certificate validity capped at the intermediate CA "
	                           "certificate's end, ";
	std::string const text = log();
	size_t const at = text.find(capped);
	EXPECT_NE(at, std::string::npos) << text;
	EXPECT_EQ(text.find(capped, at + 1), std::string::npos) << text;
}


TEST_F(Certforge, configured_path_that_does_not_fit_is_refused)
{
	/* cut to 1023 characters, it would name the directory above */
	certificate = dir / "out" / (std::string(1100 - dir.string().size(), 'c') + "/x");
	write_config();
	write_rom("identity", "<identity value=\"device-0001\"/>");
	write_previous();
	State const previous = state_of(dir / "out");

	EXPECT_EQ(run(), 1) << log();
	EXPECT_TRUE(logged("Error: Path of 'certificate' in the config is longer than 1023 "
	                   "characters")) << log();
	EXPECT_EQ(state_of(dir / "out"), previous);
	expect_nothing_reported();
}


/*
 * A disk that fills up while the new files are written: the file whose
 * space ran out is named with the system's reason
 */
struct Full_disk_run { char const *name; unsigned free_pages; char const *failing; };

static void PrintTo(Full_disk_run const &c, std::ostream *os) { *os << c.name; }

struct Full_disk : Certforge, testing::WithParamInterface<Full_disk_run> { };

TEST_P(Full_disk, previous_identity_stays)
{
	Full_disk_run const &c = GetParam();

	/* the previous files are laid into a small tmpfs of the sandbox */
	fs::path const out = dir / "out", previous_files = dir / "previous", after = dir / "after";
	write_previous();
	fs::rename(out, previous_files);
	fs::create_directory(out);
	State const previous = state_of(previous_files, false);

	std::string const prelude =
		"mount -t tmpfs -o size=64k tmpfs " + shell_quoted(out)
		+ " && cp -a " + shell_quoted(previous_files) + "/. " + shell_quoted(out)
		+ " && { cat /dev/zero > " + shell_quoted(out / "fill") + " 2>/dev/null; true; }"
		+ " && truncate -s -" + std::to_string(c.free_pages * 4096) + " "
		+ shell_quoted(out / "fill");
	std::string const postlude = "rm " + shell_quoted(out / "fill") + " && cp -a "
	                           + shell_quoted(out) + " " + shell_quoted(after);

	write_rom("identity", "<identity value=\"full-disk-device\"/>");
	EXPECT_EQ(run(prelude, postlude), 1) << log();

	fs::path const target = std::string(c.failing) == "private key" ? private_key
	                      : std::string(c.failing) == "certificate" ? certificate : identity;
	EXPECT_TRUE(logged(std::string("Error: Cannot write ") + c.failing + " '"
	                   + target.string() + "': No space left on device")) << log();
	EXPECT_EQ(state_of(after, false), previous);
	expect_nothing_reported();
}

INSTANTIATE_TEST_SUITE_P(Certforge_run, Full_disk, testing::Values(
	Full_disk_run { "no_room_for_the_key",      0, "private key" },
	Full_disk_run { "room_for_the_key_only",    1, "certificate" },
	Full_disk_run { "no_room_for_the_identity", 3, "identity" }),
	[] (testing::TestParamInfo<Full_disk_run> const &info) { return info.param.name; });


TEST_F(Certforge, failure_while_moving_into_place_puts_the_earlier_files_back)
{
	/*
	 * A file mounted at the certificate's path cannot be replaced, and the
	 * key is in place by then
	 */
	fs::path const after = dir / "after";
	write_previous();
	write_file(dir / "mounted", "mounted chain\n");
	State const previous = state_of(dir / "out", false);

	std::string const prelude = "mount --bind " + shell_quoted(dir / "mounted") + " "
	                          + shell_quoted(certificate);
	std::string const postlude = "cp -a " + shell_quoted(dir / "out") + " " + shell_quoted(after);

	write_rom("identity", "<identity value=\"busy-device\"/>");
	EXPECT_EQ(run(prelude, postlude), 1) << log();
	EXPECT_TRUE(logged("Error: Cannot replace certificate '" + certificate.string()
	                   + "': Device or resource busy")) << log();
	EXPECT_TRUE(logged("Warning: Previous private key put back at '" + private_key.string()
	                   + "'")) << log();

	/* as before the run, the mounted file seen at the certificate's path */
	State expected = previous;
	expected["certificate.pem"].content = "mounted chain\n";
	EXPECT_EQ(state_of(after, false), expected);
	expect_nothing_reported();
}


/*
 * Links at the output paths are replaced, never written through, and the
 * files have their modes whatever the umask
 */
struct Links_and_umask : Certforge, testing::WithParamInterface<char const *> { };

TEST_P(Links_and_umask, links_are_replaced_and_modes_are_explicit)
{
	fs::create_directories(private_key.parent_path());
	write_file(dir / "victim", "not to be overwritten\n");
	fs::create_symlink(dir / "victim", private_key);
	write_file(dir / "linked", "not to be overwritten either\n");
	fs::create_hard_link(dir / "linked", certificate);
	fs::create_symlink(dir / "missing-victim", identity);

	write_rom("identity", "<identity value=\"linked-device\"/>");
	ASSERT_EQ(run(std::string("umask ") + GetParam()), 0) << log();

	EXPECT_EQ(file_content(dir / "victim"), "not to be overwritten\n");
	EXPECT_EQ(file_content(dir / "linked"), "not to be overwritten either\n");
	EXPECT_FALSE(fs::exists(dir / "missing-victim"));

	struct Expected { fs::path path; mode_t mode; } const files[] = {
		{ private_key, 0600 }, { certificate, 0644 }, { identity, 0644 } };
	for (Expected const &file : files) {
		struct stat status { };
		ASSERT_EQ(lstat(file.path.c_str(), &status), 0);
		EXPECT_TRUE(S_ISREG(status.st_mode)) << file.path;
		EXPECT_EQ(status.st_nlink, 1u) << file.path;
		EXPECT_EQ(status.st_mode & 07777, file.mode) << file.path;
	}
	EXPECT_EQ(file_content(identity), std::string("linked-device", 14));
	EXPECT_TRUE(read_certificate(file_content(certificate)));

	/* nothing but the outputs and the key's directories beside them */
	EXPECT_EQ(state_of(dir / "out").size(), 5u) << state_of(dir / "out");
}

INSTANTIATE_TEST_SUITE_P(Certforge_run, Links_and_umask, testing::Values("000", "077"),
	[] (testing::TestParamInfo<char const *> const &info) {
		return std::string("umask_") + info.param; });


TEST_F(Certforge, failure_in_a_later_attempt_ends_the_process)
{
	write_previous();
	State const previous = state_of(dir / "out");
	start();

	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	ASSERT_TRUE(running()) << log();

	fs::remove(ca_certificate);
	write_rom("identity", "<identity value=\"late-device\"/>");
	EXPECT_EQ(wait_for_exit(), 1) << log();
	EXPECT_TRUE(logged("Error: Cannot open intermediate CA certificate '")) << log();
	EXPECT_EQ(state_of(dir / "out"), previous);
	expect_nothing_reported();
}


TEST_F(Certforge, report_that_cannot_be_written_is_a_failure)
{
	/* the report directory is a tmpfs of the sandbox that is full */
	fs::create_directories(report_dir);
	std::string const prelude =
		"mount -t tmpfs -o size=16k tmpfs " + shell_quoted(report_dir)
		+ " && { cat /dev/zero > " + shell_quoted(report_dir / "fill") + " 2>/dev/null; true; }";

	write_rom("identity", "<identity value=\"device-0001\"/>");
	EXPECT_EQ(run(prelude), 1) << log();
	EXPECT_TRUE(logged("Error: cannot write report 'certificate': No space left on device"))
		<< log();
	EXPECT_FALSE(logged("Reported")) << log();

	/* the files themselves are complete */
	EXPECT_TRUE(logged("Identity written to " + identity.string())) << log();
	EXPECT_EQ(file_content(identity), std::string("device-0001", 12));
}


TEST_F(Certforge, reports_carry_the_files_of_the_run_when_the_config_changed_meanwhile)
{
	start();
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));
	ASSERT_TRUE(running()) << log();

	/* another configuration names other files while certforge waits */
	fs::path const original_certificate = certificate;
	fs::path const original_private_key = private_key;
	fs::path const original_identity    = identity;
	fs::create_directories(dir / "other");
	certificate = dir / "other" / "certificate";
	private_key = dir / "other" / "private_key";
	identity    = dir / "other" / "identity";
	for (fs::path const &file : { certificate, private_key, identity })
		write_file(file, "other file\n");
	write_config();

	write_rom("identity", "<identity value=\"device-0001\"/>");
	ASSERT_EQ(wait_for_exit(), 0) << log();

	/* the run used the configuration it started with, so do the reports */
	struct Report { char const *name; fs::path file; } const reports[] = {
		{ "certificate", original_certificate }, { "private_key", original_private_key },
		{ "identity", original_identity } };
	for (Report const &r : reports) {
		std::string const file = file_content(r.file);
		ASSERT_FALSE(file.empty()) << r.file;
		EXPECT_EQ(report(r.name).substr(0, file.size()), file) << r.name;
	}
	for (fs::path const &file : { certificate, private_key, identity })
		EXPECT_EQ(file_content(file), "other file\n");
}


TEST_F(Certforge, tpm_that_stops_answering_ends_the_run_after_the_deadline)
{
	/* the TPM answers until the certificate is to be signed (TPM2_Sign) */
	tpm_silent_from = "0x15d";
	write_previous();
	State const previous = state_of(dir / "out");
	write_rom("identity", "<identity value=\"device-0001\"/>");

	auto const begin = std::chrono::steady_clock::now();
	start("export TPM2OPENSSL_TCTI=device:/dev/tpm0");
	EXPECT_EQ(wait_for_exit(120), 1) << log();
	auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(
		std::chrono::steady_clock::now() - begin).count();

	EXPECT_GE(seconds, 60);
	EXPECT_TRUE(logged("Error: Generation run did not end within 60 seconds: the TPM does "
	                   "not answer")) << log();
	EXPECT_NE(file_content(dir / "tpm_pty_bridge.log").find("silent from now on"),
	          std::string::npos);
	EXPECT_EQ(state_of(dir / "out"), previous);
	expect_nothing_reported();
}
