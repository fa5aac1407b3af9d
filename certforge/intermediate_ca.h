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
#include <certforge/paths.h>

class Intermediate_ca : Genode::Noncopyable
{
	private:

		/*
		 * The file's bytes, read once: the certificate that is checked is
		 * the one that goes into the chain
		 */
		struct Certificate_file : Memory_bio
		{
			Certificate_file(char const *path) : Memory_bio(PUBLIC)
			{
				append_file("intermediate CA certificate", path);
			}
		};

		static X509     *_read_certificate(Certificate_file const &, char const *path);
		static EVP_PKEY *_read_private_key(Bio const &, char const *path);

		void _check(char const *private_key_path) const;

		Context                       &_provider_context;
		File_path                const _certificate_path;
		Certificate_file         const _certificate_file;
		Owned<X509, X509_free>   const _certificate;
		Bio                      const _private_key_file;

		/* the provider context is the default while the CA's key is in use */
		Default_context          const _default_context { _provider_context };
		Owned<EVP_PKEY, EVP_PKEY_free> const _private_key;

	public:

		/**
		 * The certificate is read first; the key file is opened only after
		 * it. The key is read through the provider context, so only a key
		 * that the tpm2 provider decodes is accepted. The certificate must
		 * hold the key's public key, allow it to sign certificates and be
		 * valid now.
		 *
		 * \throw Bio_file_exception
		 * \throw Cert_exception     certificate not readable as PEM, not
		 *                           the key's, not for signing
		 *                           certificates, or not valid now
		 * \throw Keypair_exception  key not decoded by the provider
		 */
		Intermediate_ca(Context &provider_context, char const *certificate_path,
		                char const *private_key_path);

		X509     *certificate() const { return _certificate.ptr(); }
		EVP_PKEY *private_key() const { return _private_key.ptr(); }

		File_path const &certificate_path() const { return _certificate_path; }

		/**
		 * Every byte of the certificate file, for the chain
		 */
		Memory_bio const &certificate_file() const { return _certificate_file; }
};

#endif /* _CERTFORGE__INTERMEDIATE_CA_H_ */
