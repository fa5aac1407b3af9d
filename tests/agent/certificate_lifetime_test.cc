/*
 * \brief  Component tests of cloudlink: the device certificate's end, on the
 *         virtual clock
 */

/* OpenSSL includes */
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

/* local includes */
#include <tests/agent/agent.h>

using namespace Agent_test;

static char const * const ENDS     = "device certificate ends on '";
static char const * const WARNED   = "Warning: 80 % of the device certificate's validity has "
                                     "passed";
static char const * const HAS_ENDED = "Error: the device certificate has ended";


/* PEM of a self-signed certificate valid from 'from_s' to 'to_s', seconds from now */
static string certificate(long from_s, long to_s)
{
	EVP_PKEY *key = EVP_EC_gen("P-256");
	X509 *cert = X509_new();
	X509_set_version(cert, X509_VERSION_3);
	ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
	X509_NAME *name = X509_get_subject_name(cert);
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
	                           (unsigned char const *)"device-1", -1, -1, 0);
	X509_set_issuer_name(cert, name);
	X509_gmtime_adj(X509_getm_notBefore(cert), from_s);
	X509_gmtime_adj(X509_getm_notAfter(cert), to_s);
	X509_set_pubkey(cert, key);
	X509_sign(cert, key, EVP_sha256());

	BIO *pem = BIO_new(BIO_s_mem());
	PEM_write_bio_X509(pem, cert);
	char *data = nullptr;
	long const length = BIO_get_mem_data(pem, &data);
	string text(data, size_t(length));
	BIO_free(pem);
	X509_free(cert);
	EVP_PKEY_free(key);

	/* as certforge reports it, zero-padded */
	return text + string(4096 - text.size() % 4096, '\0');
}


static size_t count(Lines const &lines, string const &text)
{
	size_t n = 0;
	for (string const &line : lines)
		n += line.find(text) != string::npos;
	return n;
}


struct Lifetime_case
{
	char const *what;
	long        from_s, to_s;     /* validity, seconds from the start */
	long        warn_s, end_s;    /* when the warning and the end come, -1 for at once */
};

class Certificate_end : public ::testing::TestWithParam<Lifetime_case> { };

TEST_P(Certificate_end, is_said_at_start_warned_once_and_said_when_it_comes)
{
	Lifetime_case const c = GetParam();
	isolated([&] (Agent &agent) {

		agent.env.rom("certificate", certificate(c.from_s, c.to_s));
		agent.start();

		Lines const start = agent.new_log();
		EXPECT_EQ(1u, count(start, ENDS)) << testing::PrintToString(start);
		EXPECT_EQ(c.warn_s < 0 && c.end_s >= 0 ? 1u : 0u, count(start, WARNED));
		EXPECT_EQ(c.end_s < 0 ? 1u : 0u, count(start, HAS_ENDED));

		/* a second may pass between making the certificate and reading it */
		Lines later { };
		auto advance_to = [&] (long s) {
			agent.advance(std::uint64_t(s) * SECOND - agent.env.now_us());
			for (string const &line : agent.new_log())
				later.push_back(line);
		};

		if (c.warn_s > 0) {
			advance_to(c.warn_s - 2);
			EXPECT_EQ(0u, count(later, WARNED));
			advance_to(c.warn_s + 1);
			EXPECT_EQ(1u, count(later, WARNED));
		}
		if (c.end_s > 0) {
			advance_to(c.end_s - 2);
			EXPECT_EQ(0u, count(later, HAS_ENDED));
			advance_to(c.end_s + 1);
			EXPECT_EQ(1u, count(later, HAS_ENDED));
		}

		/* each is said once, however long the agent runs on */
		advance_to(c.end_s + 3600);
		EXPECT_EQ(c.warn_s > 0 ? 1u : 0u, count(later, WARNED));
		EXPECT_EQ(c.end_s > 0 ? 1u : 0u, count(later, HAS_ENDED));
		EXPECT_EQ(0u, count(later, ENDS));
	});
}

/* certforge's certificates begin five minutes before their issuance */
INSTANTIATE_TEST_SUITE_P(Certificate, Certificate_end, ::testing::Values(
	Lifetime_case { "fresh",               -300, 1000,  740, 1000 },
	Lifetime_case { "most_of_it_passed",   -900,  100,   -1,  100 },
	Lifetime_case { "ended_before_start", -1000,  -10,   -1,   -1 }),
	case_name);


TEST(Certificate_end, new_certificate_is_followed_from_its_own_start)
{
	isolated([&] (Agent &agent) {

		agent.env.rom("certificate", certificate(-300, 1000));
		agent.start();
		agent.advance(800 * SECOND);
		EXPECT_EQ(1u, count(agent.new_log(), WARNED));

		/* certforge ran again: a new end, and no warning until its own 80 % */
		agent.change_certificate(certificate(-300, 2000));
		Lines const changed = agent.new_log();
		EXPECT_EQ(1u, count(changed, ENDS)) << testing::PrintToString(changed);
		EXPECT_EQ(0u, count(changed, WARNED));

		agent.advance(1500 * SECOND);
		Lines const later = agent.new_log();
		EXPECT_EQ(0u, count(later, WARNED));
		EXPECT_EQ(0u, count(later, HAS_ENDED)) << "the first certificate's end is forgotten";

		agent.advance(200 * SECOND);
		EXPECT_EQ(1u, count(agent.new_log(), WARNED));
	});
}


TEST(Certificate_end, rom_without_a_certificate_says_nothing)
{
	isolated([&] (Agent &agent) {
		agent.start();
		agent.advance(100 * SECOND);
		Lines const log = agent.new_log();
		EXPECT_EQ(0u, count(log, ENDS) + count(log, WARNED) + count(log, HAS_ENDED));
	});
}
