/*
 * \brief  Certificate signing request naming the device identity
 */

#ifndef _CERTFORGE__CSR_H_
#define _CERTFORGE__CSR_H_

/* OpenSSL includes */
#include <openssl/x509.h>

/* local includes */
#include <certforge/keypair.h>

class Csr : Genode::Noncopyable
{
	private:

		Owned<X509_REQ, X509_REQ_free> const _request { X509_REQ_new() };

	public:

		/**
		 * Request for the key pair, signed with it, with 'identity' as the
		 * only entry of its subject, a commonName
		 *
		 * \throw Csr_exception
		 */
		Csr(Keypair const &keypair, char const *identity);

		X509_REQ *ossl() const { return _request.ptr(); }
};

#endif /* _CERTFORGE__CSR_H_ */
