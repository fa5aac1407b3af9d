/*
 * \brief  OpenSSL steps of a generation run, with a software CA
 */

/* standard library */
#include <cstdlib>
#include <filesystem>

/* libc */
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <certforge/cert.h>
#include "certificate_profile.h"
#include "scratch_dir.h"

using namespace Profile_test;
namespace fs = std::filesystem;


/* log capture and the scratch directory */
struct Certforge_bio : Scratch_dir
{
	Host_test::Env env { };
};


TEST_F(Certforge_bio, unreadable_input_names_the_file_and_the_reason)
{
	// Opening a directory for reading succeeds on Linux and just the read fails, so this case
	// reaches the second step, while the missing file already fails at the first.
	fs::create_directory(dir / "directory");

	struct Case { std::string path; char const *step; char const *reason; } const cases[] = {
		{ path("missing"),   "open", "No such file or directory" },
		{ path("directory"), "read", "Is a directory" },
	};
	// Both failures end in the same exception type, so the log line is what tells the steps apart.
	for (Case const &c : cases) {
		Memory_bio content { Memory_bio::PUBLIC };
		EXPECT_THROW(content.append_file("intermediate CA certificate", c.path.c_str()),
		             Bio_file_exception);
		EXPECT_TRUE(env.logged(std::string("Error: Cannot ") + c.step
		                       + " intermediate CA certificate '" + c.path + "': "
		                       + c.reason)) << c.path;
	}
	// Here the constructor itself throws, without a Memory_bio involved, and the message has the
	// same form.
	EXPECT_THROW(Bio("intermediate CA key", path("missing").c_str()), Bio_file_exception);
	EXPECT_TRUE(env.logged("Error: Cannot open intermediate CA key '" + path("missing")
	                       + "': No such file or directory"));
}


TEST_F(Certforge_bio, file_is_appended_byte_for_byte)
{
	/* a NUL, no trailing newline, and more than one read buffer */
	std::string content = std::string("-----BEGIN X-----\n\0tail", 24);
	// The length 24 is given because a plain C string would end at the first NUL. It counts 18
	// bytes up to the newline, the NUL, "tail" and the literal's own terminator, so the content
	// has 24 + 5000 = 5024 bytes with two NULs in it.
	content += std::string(5000, 'x');
	write_file(path("in"), content);

	Memory_bio out { Memory_bio::SECRET };
	// Five bytes leave out the terminator of "head\n". The file's content has to follow them, not
	// replace them.
	out.append("head\n", 5);
	out.append_file("input", path("in").c_str());

	std::string bytes;
	// Assigned by length, since the bytes hold NULs and a copy as a C string would stop early.
	out.with_bytes([&] (char const *data, size_t length) { bytes.assign(data, length); });
	EXPECT_EQ(bytes, "head\n" + content);
}


TEST(Certforge_time_text, print_form_and_nothing_after)
{
	// The 15-character values are GeneralizedTime. The 13-character one is UTCTime, whose
	// two-digit years below 50 belong to 20xx, so 49 is read as 2049. A one-digit day is padded
	// with a space, hence the two spaces in "Jan  1".
	struct Case { char const *asn1; char const *text; } const cases[] = {
		{ "20261220235001Z", "Dec 20 23:50:01 2026 GMT" },
		{ "20270101000000Z", "Jan  1 00:00:00 2027 GMT" },
		{ "491231235959Z",   "Dec 31 23:59:59 2049 GMT" },
	};
	for (Case const &c : cases) {
		ASN1_TIME * const time = ASN1_TIME_new();
		ASSERT_TRUE(ASN1_TIME_set_string(time, c.asn1));
		EXPECT_EQ(std::string(time_text(time).string()), c.text);
		ASN1_TIME_free(time);
	}
}


TEST(Certforge_csr, subject_is_one_common_name_signed_with_the_key)
{
	/* beyond 64 characters, where a character-set conversion would refuse */
	std::string const identities[] = { "device-0001", std::string(255, 'd') };

	Context const context { Context::GLOBAL_DEFAULT };
	for (std::string const &identity : identities) {
		Keypair const keypair { context };
		Csr const request { keypair, identity.c_str() };

		// The name belongs to the request and must not be freed here.
		X509_NAME * const subject = X509_REQ_get_subject_name(request.ossl());
		ASSERT_EQ(X509_NAME_entry_count(subject), 1);
		// Room for the 255-character identity and its NUL. OpenSSL cuts the text to the buffer, so
		// a smaller one would make the comparison fail.
		char text[300] { };
		X509_NAME_get_text_by_NID(subject, NID_commonName, text, sizeof(text));
		EXPECT_EQ(std::string(text), identity);

		// Compared with 1 because an error gives a negative value, which a plain truth test would
		// take for success.
		EXPECT_EQ(X509_REQ_verify(request.ossl(), keypair.ossl()), 1);
		EXPECT_EQ(std::string(EVP_PKEY_get0_type_name(keypair.ossl())), "EC");
		char group[32] { };
		EVP_PKEY_get_group_name(keypair.ossl(), group, sizeof(group), nullptr);
		// OpenSSL's name for the curve NIST calls P-256.
		EXPECT_EQ(std::string(group), "prime256v1");
	}
}


/*
 * The issuance with a software CA read through the default context: the
 * profile does not depend on where the CA's key lives
 */
struct Certforge_issuance : Scratch_dir
{
	void SetUp() override
	{
		// The base class creates the directory that the command below changes into, so it has to
		// run first.
		Scratch_dir::SetUp();
		// Creates a self-signed CA valid for two days. With -nodes the key is stored without a
		// passphrase, so nothing prompts during the run.
		std::string const command =
			"cd '" + dir.string() + "' && openssl req -x509 -newkey ec"
			" -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
			" -subj '/C=DE/O=Unit Test/CN=Unit Test CA' -days 2 2>/dev/null";
		// A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
		// its CA files.
		ASSERT_EQ(std::system(command.c_str()), 0);
	}
};


TEST_F(Certforge_issuance, device_certificate_profile)
{
	Context context { Context::GLOBAL_DEFAULT };
	Keypair const keypair { context };
	Csr const request { keypair, "device-0001" };

	Intermediate_ca const ca { context, path("ca.pem").c_str(), path("ca.key").c_str() };
	Cert const certificate { ca, request, Cert::END_ENTITY, Cert::DEFAULT_LIFETIME_SECONDS };

	expect_device_profile(certificate.ossl(), ca.certificate(), "device-0001");
	// The certificate must carry the requester's public key, not the one of the CA that signed it.
	EXPECT_EQ(X509_check_private_key(certificate.ossl(), keypair.ossl()), 1);
}


/* number of times the file at 'path' is opened while 'fn' runs */
template <typename FN>
static unsigned opened(std::string const &path, FN const &fn)
{
	// Non-blocking, so that the read loop ends with an error once the queue is empty instead of
	// waiting for further events.
	int const notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	// The watch must stand before 'fn' runs, as earlier opens are not reported, and the file must
	// exist by then.
	EXPECT_GE(inotify_add_watch(notify, path.c_str(), IN_OPEN), 0) << path;
	fn();

	/* events on a watched file carry no name */
	unsigned count = 0;
	inotify_event events[64];
	for (ssize_t n; (n = read(notify, events, sizeof(events))) > 0; )
		count += unsigned(size_t(n) / sizeof(inotify_event));
	close(notify);
	return count;
}


TEST_F(Certforge_issuance, certificate_read_before_the_key_file_is_opened)
{
	/* the key file would fail too, but the certificate's failure comes first */
	Context context { Context::GLOBAL_DEFAULT };
	write_file(path("garbage.key"), "not a key\n");
	unsigned const opened_without_certificate = opened(path("garbage.key"), [&] {
		EXPECT_THROW(Intermediate_ca(context, path("missing.pem").c_str(),
		                             path("garbage.key").c_str()), Bio_file_exception); });
	EXPECT_EQ(opened_without_certificate, 0u);

	// With a readable certificate the constructor goes on to the key file, opens it and fails on
	// its content, hence the other exception type.
	unsigned const opened_with_certificate = opened(path("garbage.key"), [&] {
		EXPECT_THROW(Intermediate_ca(context, path("ca.pem").c_str(),
		                             path("garbage.key").c_str()), Keypair_exception); });
	EXPECT_EQ(opened_with_certificate, 1u);

	// The file can be read but holds a key where a certificate is expected: a parse failure,
	// reported apart from a file that cannot be opened.
	EXPECT_THROW(Intermediate_ca(context, path("ca.key").c_str(), path("ca.key").c_str()),
	             Cert_exception);
}
