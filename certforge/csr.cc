/*
 * \brief  Certificate signing request naming the device identity
 */

/* local includes */
#include <certforge/csr.h>
#include <certforge/reason.h>


Csr::Csr(Keypair const &keypair, char const *identity)
{
	if (!_request.exists())
		throw_openssl_failure<Csr_exception>(
			"Cannot create the certificate signing request");

	Owned<X509_NAME, X509_NAME_free> const subject { X509_NAME_new() };

	/*
	 * A UTF8String is set as given, whereas a character-set conversion
	 * would refuse common names longer than 64 characters. A refused entry
	 * must not leave the request without a subject.
	 */
	if (!subject.exists()
	 || !X509_NAME_add_entry_by_txt(subject.ptr(), "commonName", V_ASN1_UTF8STRING,
	                                reinterpret_cast<unsigned char const *>(identity),
	                                -1, -1, 0))
		throw_openssl_failure<Csr_exception>(
			"Cannot create the certificate signing request");

	X509_REQ_set_subject_name(ossl(), subject.ptr());

	if (!X509_REQ_set_pubkey(ossl(), keypair.ossl())
	 || !X509_REQ_sign(ossl(), keypair.ossl(), EVP_sha256()))
		throw_openssl_failure<Csr_exception>(
			"Cannot create the certificate signing request");
}
