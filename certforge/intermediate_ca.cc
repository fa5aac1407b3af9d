/*
 * \brief  Intermediate CA whose private key is held by the TPM
 */

/* OpenSSL includes */
#include <openssl/pem.h>

/* local includes */
#include <certforge/intermediate_ca.h>


X509 *Intermediate_ca::_read_certificate(Bio const &file)
{
	X509 * const certificate = PEM_read_bio_X509(file.ossl(), nullptr, nullptr, nullptr);
	if (!certificate)
		throw Cert_exception();
	return certificate;
}


EVP_PKEY *Intermediate_ca::_read_private_key(Bio const &file)
{
	EVP_PKEY * const key = PEM_read_bio_PrivateKey(file.ossl(), nullptr, nullptr, nullptr);
	if (!key)
		throw Keypair_exception();
	return key;
}


Intermediate_ca::Intermediate_ca(Context &provider_context, char const *certificate_path,
                                 char const *private_key_path)
:
	_provider_context(provider_context),
	_certificate_file(certificate_path, Bio::READ),
	_certificate(_read_certificate(_certificate_file)),
	_private_key_file(private_key_path, Bio::READ),
	_private_key(_read_private_key(_private_key_file))
{ }
