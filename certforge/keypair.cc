/*
 * \brief  Device key pair, EC P-256
 */

/* OpenSSL includes */
#include <openssl/pem.h>

/* local includes */
#include <certforge/keypair.h>


EVP_PKEY *Keypair::_generate(Context const &context)
{
	Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> const key_context {
		EVP_PKEY_CTX_new_from_name(context.ossl(), "EC", nullptr) };

	if (!key_context.exists())
		throw Keypair_exception();

	EVP_PKEY *key = nullptr;
	if (EVP_PKEY_keygen_init(key_context.ptr()) <= 0
	 || EVP_PKEY_CTX_set_group_name(key_context.ptr(), "prime256v1") <= 0
	 || EVP_PKEY_keygen(key_context.ptr(), &key) <= 0)
		throw Keypair_exception();

	return key;
}


void Keypair::write_private_key(Bio &bio) const
{
	if (!PEM_write_bio_PrivateKey(bio.ossl(), ossl(), nullptr, nullptr, 0, nullptr, nullptr))
		throw Keypair_exception();
}
