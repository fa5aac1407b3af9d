/*
 * \brief  Device certificate issued by the intermediate CA
 */

#ifndef _CERTFORGE__CERT_H_
#define _CERTFORGE__CERT_H_

/* Genode includes */
#include <util/string.h>

/* local includes */
#include <certforge/csr.h>
#include <certforge/intermediate_ca.h>

/**
 * Random 64-bit serial number with the top bit set
 */
class Bignum : Genode::Noncopyable
{
	private:

		Owned<BIGNUM, BN_free> const _bignum { BN_new() };

	public:

		/**
		 * \throw Bignum_exception
		 */
		Bignum();

		BIGNUM *ossl() const { return _bignum.ptr(); }
};


class Asn1int : Genode::Noncopyable
{
	private:

		Owned<ASN1_INTEGER, ASN1_INTEGER_free> const _integer { ASN1_INTEGER_new() };

	public:

		/**
		 * \throw Asn1int_exception
		 */
		Asn1int(Bignum const &);

		ASN1_INTEGER *ossl() const { return _integer.ptr(); }
};


class Cert : Genode::Noncopyable
{
	private:

		Owned<X509, X509_free> const _certificate { X509_new() };

		void _verify(Intermediate_ca const &ca) const;

	public:

		enum Role { END_ENTITY, AUTHORITY };

		/* lifetime unless the configuration names another: one day and one hour */
		enum : unsigned long { DEFAULT_LIFETIME_SECONDS = 86400 + 3600 };

		/**
		 * Certificate for the request's subject and key, valid from five
		 * minutes ago until 'lifetime_seconds' from now, but not beyond the
		 * CA certificate, signed by 'ca'
		 *
		 * \throw Cert_exception     also if the signed certificate does not
		 *                           verify against the CA's certificate
		 * \throw Bignum_exception
		 * \throw Asn1int_exception
		 */
		Cert(Intermediate_ca const &ca, Csr const &request, Role role,
		     unsigned long lifetime_seconds);

		X509 *ossl() const { return _certificate.ptr(); }

		/**
		 * \throw Cert_exception
		 */
		void write_pem(Memory_bio &pem) const;
};


using Time_text = Genode::String<64>;

/**
 * Time as 'ASN1_TIME_print' renders it, e.g. "Dec 20 23:50:01 2026 GMT"
 *
 * \throw Cert_exception
 */
Time_text time_text(ASN1_TIME const *time);

#endif /* _CERTFORGE__CERT_H_ */
