/*
 * \brief  Device key pair, EC P-256
 */

#ifndef _CERTFORGE__KEYPAIR_H_
#define _CERTFORGE__KEYPAIR_H_

/* OpenSSL includes */
#include <openssl/evp.h>

/* local includes */
#include <certforge/bio.h>
#include <certforge/context.h>

class Keypair : Genode::Noncopyable
{
	private:

		Owned<EVP_PKEY, EVP_PKEY_free> const _key;

		static EVP_PKEY *_generate(Context const &context);

	public:

		/**
		 * \throw Keypair_exception
		 */
		Keypair(Context const &context) : _key(_generate(context)) { }

		EVP_PKEY *ossl() const { return _key.ptr(); }

		/**
		 * Write the private key as unencrypted PKCS#8 PEM
		 *
		 * \throw Keypair_exception
		 */
		void write_private_key(Memory_bio &pem) const;
};

#endif /* _CERTFORGE__KEYPAIR_H_ */
