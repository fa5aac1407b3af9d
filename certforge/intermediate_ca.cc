/*
 * \brief  Intermediate CA whose private key is held by the TPM
 */

/* OpenSSL includes */
#include <openssl/pem.h>
#include <openssl/x509v3.h>

/* local includes */
#include <certforge/cert.h>
#include <certforge/intermediate_ca.h>


X509 *Intermediate_ca::_read_certificate(Certificate_file const &file, char const *path)
{
	X509 *certificate = nullptr;

	/* a view of its own, so that the bytes stay for the chain */
	file.with_bytes([&] (char const *data, Genode::size_t length) {
		Owned<BIO, BIO_free_all> const view { BIO_new_mem_buf(data, int(length)) };
		if (view.exists())
			certificate = PEM_read_bio_X509(view.ptr(), nullptr, nullptr, nullptr); });

	if (!certificate)
		throw_openssl_failure<Cert_exception>("Cannot read intermediate CA certificate '",
		                                      path, "'");
	return certificate;
}


EVP_PKEY *Intermediate_ca::_read_private_key(Bio const &file, char const *path)
{
	EVP_PKEY * const key = PEM_read_bio_PrivateKey(file.ossl(), nullptr, nullptr, nullptr);
	if (!key)
		throw_openssl_failure<Keypair_exception>("Cannot load intermediate CA key '", path, "'");
	return key;
}


void Intermediate_ca::_check(char const *private_key_path) const
{
	/* the certificate's public key is a key of the global context, like its reading */
	Default_context const global { Context(Context::GLOBAL_DEFAULT) };

	X509 * const ca = certificate();

	if (EVP_PKEY_eq(X509_get0_pubkey(ca), private_key()) != 1) {
		Genode::error("Intermediate CA certificate '", _certificate_path, "' does not hold "
		              "the public key of intermediate CA key '", private_key_path, "'");
		throw Cert_exception();
	}

	/* without a key usage extension, a certificate's key may do anything */
	if (!(X509_get_key_usage(ca) & KU_KEY_CERT_SIGN)) {
		Genode::error("Intermediate CA certificate '", _certificate_path, "' does not allow "
		              "its key to sign certificates (no keyCertSign in its key usage)");
		throw Cert_exception();
	}

	/* a time that cannot be compared counts as out of range */
	if (X509_cmp_current_time(X509_get0_notBefore(ca)) != -1) {
		Genode::error("Intermediate CA certificate '", _certificate_path,
		              "' is not valid before ", time_text(X509_get0_notBefore(ca)));
		throw Cert_exception();
	}
	if (X509_cmp_current_time(X509_get0_notAfter(ca)) != 1) {
		Genode::error("Intermediate CA certificate '", _certificate_path,
		              "' expired at ", time_text(X509_get0_notAfter(ca)));
		throw Cert_exception();
	}
}


Intermediate_ca::Intermediate_ca(Context &provider_context, char const *certificate_path,
                                 char const *private_key_path)
:
	_provider_context(provider_context),
	_certificate_path(certificate_path),
	_certificate_file(certificate_path),
	_certificate(_read_certificate(_certificate_file, certificate_path)),
	_private_key_file("intermediate CA key", private_key_path),
	_private_key(_read_private_key(_private_key_file, private_key_path))
{
	_check(private_key_path);
}
