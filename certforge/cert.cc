/*
 * \brief  Device certificate issued by the intermediate CA
 */

/* OpenSSL includes */
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

/* local includes */
#include <certforge/cert.h>


// Issues an X.509 certificate for the subject and key of a signing request and checks the result
// before anyone can use it. The Cert constructor draws a random serial, converts it to ASN.1,
// fills in names, validity, key and basic constraints, then signs and verifies. Failures surface
// as exceptions, so a Cert that exists has passed verification. PEM output and time formatting go
// through memory BIOs.
Bignum::Bignum()
{
	/* top bit always set: the serial lies in [2^63, 2^64) */
	if (!_bignum.exists() || !BN_rand(ossl(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY))
		throw_openssl_failure<Bignum_exception>("Cannot draw the certificate's serial number");
}


Asn1int::Asn1int(Bignum const &bignum)
{
	// Given a target, the conversion fills the integer already owned here instead of allocating
	// one, so the result needs only a null check.
	if (!_integer.exists() || !BN_to_ASN1_INTEGER(bignum.ossl(), ossl()))
		throw_openssl_failure<Asn1int_exception>("Cannot encode the certificate's serial number");
}


[[noreturn]] static void throw_issuance_failure()
{
	throw_openssl_failure<Cert_exception>("Cannot issue the device certificate");
}


/**
 * End the certificate's validity no later than the CA certificate's
 *
 * A certificate that outlives its issuer's would be refused from then on
 * by every verifier that checks the whole chain.
 */
static void cap_validity(X509 *certificate, X509 const *ca)
{
	ASN1_TIME const * const ca_end = X509_get0_notAfter(ca);
	if (ASN1_TIME_compare(X509_get0_notAfter(certificate), ca_end) <= 0)
		return;

	if (!X509_set1_notAfter(certificate, ca_end))
		throw_openssl_failure<Cert_exception>("Cannot issue the device certificate");

	Genode::log("Certificate validity capped at the intermediate CA certificate's end, ",
	            time_text(ca_end));
}


void Cert::_verify(Intermediate_ca const &ca) const
{
	/* the CA's certificate and its public key belong to the global context */
	Default_context const global { Context(Context::GLOBAL_DEFAULT) };

	// Locals are destroyed in reverse order, so the verification context goes before the store it
	// refers to.
	Owned<X509_STORE, X509_STORE_free>         const store { X509_STORE_new() };
	Owned<X509_STORE_CTX, X509_STORE_CTX_free> const verification { X509_STORE_CTX_new() };

	/* the intermediate is the trust anchor: its own issuer is not at hand */
	if (!store.exists() || !verification.exists()
	 || !X509_STORE_add_cert(store.ptr(), ca.certificate())
	 || !X509_STORE_set_flags(store.ptr(), X509_V_FLAG_PARTIAL_CHAIN)
	 || !X509_STORE_CTX_init(verification.ptr(), store.ptr(), ossl(), nullptr))
		throw_openssl_failure<Cert_exception>("Cannot verify the device certificate");

	// Only 1 means success; 0 and negative values are both failures.
	if (X509_verify_cert(verification.ptr()) != 1) {
		int const error = X509_STORE_CTX_get_error(verification.ptr());
		Genode::error("Device certificate does not verify against intermediate CA "
		              "certificate '", ca.certificate_path(), "': ",
		              X509_verify_cert_error_string(error));
		throw Cert_exception();
	}
}


Cert::Cert(Intermediate_ca const &ca, Csr const &request, Role role,
           unsigned long lifetime_seconds)
{
	if (!_certificate.exists())
		throw_issuance_failure();

	X509 * const cert = ossl();

	/* a certificate that carries extensions must say it is version 3 */
	if (!X509_set_version(cert, X509_VERSION_3))
		throw_issuance_failure();
	{
		Bignum  const random { };
		Asn1int const serial { random };
		X509_set_serialNumber(cert, serial.ossl());
	}

	X509_set_issuer_name(cert, X509_get_subject_name(ca.certificate()));
	X509_set_subject_name(cert, X509_REQ_get_subject_name(request.ossl()));

	/* five minutes of slack for clocks behind ours */
	X509_gmtime_adj(X509_getm_notBefore(cert), -300);
	X509_gmtime_adj(X509_getm_notAfter(cert), long(lifetime_seconds));
	cap_validity(cert, ca.certificate());

	{
		Owned<EVP_PKEY, EVP_PKEY_free> const key { X509_REQ_get_pubkey(request.ossl()) };
		if (!key.exists() || !X509_set_pubkey(cert, key.ptr()))
			throw_issuance_failure();
	}

	X509V3_CTX extension_context { };
	X509V3_set_ctx(&extension_context, cert, cert, nullptr, nullptr, 0);
	X509V3_set_ctx_nodb(&extension_context);

	char const * const constraints = role == AUTHORITY ? "critical, CA:TRUE"
	                                                   : "critical, CA:FALSE";
	{
		Owned<X509_EXTENSION, X509_EXTENSION_free> const extension {
			X509V3_EXT_conf_nid(nullptr, &extension_context, NID_basic_constraints,
			                    constraints) };

		if (!extension.exists() || !X509_add_ext(cert, extension.ptr(), -1))
			throw_issuance_failure();
	}

	if (!X509_sign(cert, ca.private_key(), EVP_sha256()))
		throw_openssl_failure<Cert_exception>("Cannot sign the device certificate with "
		                                      "the intermediate CA key");
	_verify(ca);
}


void Cert::write_pem(Memory_bio &pem) const
{
	if (!PEM_write_bio_X509(pem.ossl(), ossl()))
		throw_openssl_failure<Cert_exception>("Cannot write the device certificate");
}


Time_text time_text(ASN1_TIME const *time)
{
	Owned<BIO, BIO_free_all> const memory { BIO_new(BIO_s_mem()) };
	if (!memory.exists() || !ASN1_TIME_print(memory.ptr(), time))
		throw_openssl_failure<Cert_exception>("Cannot print a certificate time");

	char text[64] { };
	// Reads at most 63 characters and a terminator, which is also what Time_text can hold.
	if (BIO_gets(memory.ptr(), text, sizeof(text)) < 0)
		throw_openssl_failure<Cert_exception>("Cannot print a certificate time");

	char const * const printed = text;
	return Time_text(printed);
}
