/*
 * \brief  Checks of an issued device certificate and helpers to read PEM
 */

#ifndef _TESTS__CERTFORGE__CERTIFICATE_PROFILE_H_
#define _TESTS__CERTFORGE__CERTIFICATE_PROFILE_H_

/* standard library */
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

/* OpenSSL */
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

/* GoogleTest */
#include <gtest/gtest.h>

namespace Profile_test {

	/* A file that cannot be opened yields an empty string, not an error. */
	inline std::string file_content(std::string const &path)
	{
		std::ifstream in(path, std::ios::binary);
		return { std::istreambuf_iterator<char>(in), { } };
	}

	inline void write_file(std::string const &path, std::string const &content)
	{
		/* The temporary stream is destroyed at the end of the statement, so the content is flushed
		   and the file closed before the function returns. Existing content is replaced. */
		std::ofstream(path, std::ios::binary) << content;
	}

	struct X509_deleter { void operator () (X509 *x) const { X509_free(x); } };

	using Certificate = std::unique_ptr<X509, X509_deleter>;

	/**
	 * First certificate of a PEM text
	 */
	inline Certificate read_certificate(std::string const &pem)
	{
		/* The BIO reads from the memory of 'pem' without copying it. The parsed certificate is an
		   object of its own and outlives both. */
		BIO * const bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
		/* Text without a readable certificate gives a null pointer, which expect_device_profile()
		   rejects first. */
		Certificate result { PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) };
		BIO_free(bio);
		return result;
	}

	inline std::string pem_of(X509 *certificate)
	{
		BIO * const bio = BIO_new(BIO_s_mem());
		PEM_write_bio_X509(bio, certificate);
		char *data = nullptr;
		long const length = BIO_get_mem_data(bio, &data);
		/* The data belongs to the BIO, so it must be copied before BIO_free(). */
		std::string const result(data, size_t(length));
		BIO_free(bio);
		return result;
	}

	inline std::string der_of(X509_NAME const *name)
	{
		/* A null pointer makes OpenSSL allocate the output buffer, which the caller then has to
		   free with OPENSSL_free(). */
		unsigned char *der = nullptr;
		int const length = i2d_X509_NAME(name, &der);
		std::string const result(reinterpret_cast<char *>(der), size_t(length));
		OPENSSL_free(der);
		return result;
	}

	inline long validity_seconds(X509 *certificate)
	{
		int days = 0, seconds = 0;
		/* The difference comes as whole days plus remaining seconds: 90300 seconds are reported as
		   1 day and 3900 seconds. */
		ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate),
		               X509_get0_notAfter(certificate));
		return long(days) * 86400 + seconds;
	}

	/**
	 * The profile of a device certificate issued by 'issuer' for 'identity'
	 */
	inline void expect_device_profile(X509 *certificate, X509 *issuer,
	                                  std::string const &identity)
	{
		/* A failed assertion returns from this function only; the calling test goes on. */
		ASSERT_NE(certificate, nullptr);

		/* extensions are defined for version 3 only */
		EXPECT_EQ(X509_get_version(certificate), X509_VERSION_3);

		/* serial in [2^63, 2^64) */
		BIGNUM * const serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
		/* Exactly 64 bits means that the top bit is set. The bit count ignores the sign, hence the
		   separate check for a negative number. */
		EXPECT_EQ(BN_num_bits(serial), 64);
		EXPECT_FALSE(BN_is_negative(serial));
		BN_free(serial);

		/* 25 hours and the 5 minutes back-dating, a second more at a boundary */
		long const validity = validity_seconds(certificate);
		EXPECT_TRUE(validity == 90300 || validity == 90301) << validity;

		/* basicConstraints, critical, CA:FALSE, and nothing else */
		ASSERT_EQ(X509_get_ext_count(certificate), 1);
		/* The extension still belongs to the certificate and must not be freed, unlike the decoded
		   constraints below. */
		X509_EXTENSION * const extension = X509_get_ext(certificate, 0);
		EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), NID_basic_constraints);
		EXPECT_EQ(X509_EXTENSION_get_critical(extension), 1);
		int critical = 0;
		auto * const constraints = static_cast<BASIC_CONSTRAINTS *>(
			X509_get_ext_d2i(certificate, NID_basic_constraints, &critical, nullptr));
		ASSERT_NE(constraints, nullptr);
		EXPECT_FALSE(constraints->ca);
		BASIC_CONSTRAINTS_free(constraints);

		/* Comparing the encoded names also detects a different string type or order of entries,
		   which would not show in printed text. */
		EXPECT_EQ(der_of(X509_get_issuer_name(certificate)),
		          der_of(X509_get_subject_name(issuer)));

		X509_NAME * const subject = X509_get_subject_name(certificate);
		ASSERT_EQ(X509_NAME_entry_count(subject), 1);
		X509_NAME_ENTRY * const entry = X509_NAME_get_entry(subject, 0);
		EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
		ASN1_STRING const * const value = X509_NAME_ENTRY_get_data(entry);
		/* The explicit length keeps embedded NULs, so a common name stored with its terminator
		   would not match. */
		EXPECT_EQ(std::string(reinterpret_cast<char const *>(ASN1_STRING_get0_data(value)),
		                      size_t(ASN1_STRING_length(value))), identity);

		/* signed by the issuer's key */
		EXPECT_EQ(X509_verify(certificate, X509_get0_pubkey(issuer)), 1);
	}
}

#endif /* _TESTS__CERTFORGE__CERTIFICATE_PROFILE_H_ */
