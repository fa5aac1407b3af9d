/*
 * \brief  Device key pair, EC P-256
 */

/* OpenSSL includes */
#include <openssl/pem.h>

/* local includes */
#include <certforge/keypair.h>
#include <certforge/reason.h>


// Makes a P-256 key in the given library context and later writes it as PEM into a caller's memory
// BIO; an OpenSSL failure in either step is logged and thrown as Keypair_exception.
EVP_PKEY *Keypair::_generate(Context const &context)
{
	Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> const key_context {
		EVP_PKEY_CTX_new_from_name(context.ossl(), "EC", nullptr) };

	if (!key_context.exists())
		throw_openssl_failure<Keypair_exception>("Cannot generate the device key pair");

	// Null makes the keygen call allocate a new key.
	EVP_PKEY *key = nullptr;
	// Failure can be zero or negative, so testing for zero alone would miss some.
	if (EVP_PKEY_keygen_init(key_context.ptr()) <= 0
	 || EVP_PKEY_CTX_set_group_name(key_context.ptr(), "prime256v1") <= 0
	 || EVP_PKEY_keygen(key_context.ptr(), &key) <= 0)
		throw_openssl_failure<Keypair_exception>("Cannot generate the device key pair");

	// Ownership passes to the constructor's _key, which frees it.
	return key;
}


void Keypair::write_private_key(Memory_bio &pem) const
{
	// Without a cipher, the passphrase arguments have no use.
	if (!PEM_write_bio_PrivateKey(pem.ossl(), ossl(), nullptr, nullptr, 0, nullptr, nullptr))
		throw_openssl_failure<Keypair_exception>("Cannot write the device's private key");
}
