/*
 * \brief  Intermediate CA whose private key is held by the TPM
 */

#ifndef _CERTFORGE__INTERMEDIATE_CA_H_
#define _CERTFORGE__INTERMEDIATE_CA_H_

/* OpenSSL includes */
#include <openssl/x509.h>

/* local includes */
#include <certforge/bio.h>
#include <certforge/context.h>

class Intermediate_ca : Genode::Noncopyable
{
	private:

		/*
		 * Makes the provider context the thread's default while the CA's
		 * key is in use and restores the previous default afterwards, so
		 * that the default never names a freed context.
		 */
		struct Default_context : Genode::Noncopyable
		{
			OSSL_LIB_CTX * const previous;

			Default_context(Context &context)
			: previous(OSSL_LIB_CTX_set0_default(context.ossl())) { }

			~Default_context() { OSSL_LIB_CTX_set0_default(previous); }
		};

		static X509     *_read_certificate(Bio const &);
		static EVP_PKEY *_read_private_key(Bio const &);

		Context                       &_provider_context;
		Bio                      const _certificate_file;
		Owned<X509, X509_free>   const _certificate;
		Bio                      const _private_key_file;
		Default_context          const _default_context { _provider_context };
		Owned<EVP_PKEY, EVP_PKEY_free> const _private_key;

	public:

		/**
		 * The certificate is read first; the key file is opened only after
		 * it. The key is read through the provider context, so only a key
		 * that the tpm2 provider decodes is accepted.
		 *
		 * \throw Bio_file_exception
		 * \throw Cert_exception     certificate not readable as PEM
		 * \throw Keypair_exception  key not decoded by the provider
		 */
		Intermediate_ca(Context &provider_context, char const *certificate_path,
		                char const *private_key_path);

		X509     *certificate() const { return _certificate.ptr(); }
		EVP_PKEY *private_key() const { return _private_key.ptr(); }
};

#endif /* _CERTFORGE__INTERMEDIATE_CA_H_ */
