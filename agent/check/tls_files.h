/*
 * \brief  What the self-check learns of the device's TLS files
 */

#ifndef _AGENT__CHECK__TLS_FILES_H_
#define _AGENT__CHECK__TLS_FILES_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/string.h>

/* library includes */
#include <openssl/x509.h>

namespace Azure_iot_agent::Check {

	using Text = Genode::String<512>;
	using Name = Genode::String<257>;
	using Time = Genode::String<64>;

	struct File_state;
	struct Validity;
	class  Private_key;
	class  Chain;

	/* whether 'path' is there and readable, the problem if not */
	File_state file_state(char const *path);

	unsigned count_certificates(char const *path);

	Time time_text(ASN1_TIME const *);
}


struct Azure_iot_agent::Check::File_state
{
	Text problem;     /* empty if the file is there and readable */
	bool directory;
};


struct Azure_iot_agent::Check::Validity
{
	enum State { VALID, NOT_YET, ENDED } state;

	Time not_before, not_after, now;
};


class Azure_iot_agent::Check::Private_key : Genode::Noncopyable
{
	private:

		EVP_PKEY *_key { nullptr };

	public:

		Text problem { };   /* empty if the key was read */

		Private_key(char const *path);
		~Private_key();

		EVP_PKEY *key() const { return _key; }
};


class Azure_iot_agent::Check::Chain : Genode::Noncopyable
{
	public:

		enum { MAX = 8 };

	private:

		X509 *_certificates[MAX] { };

	public:

		unsigned count   { 0 };
		Text     problem { };    /* empty if at least the device certificate was read */

		Chain(char const *path);
		~Chain();

		X509 *device() const { return _certificates[0]; }

		/* number (from 1) of the first certificate the next one did not sign, or 0 */
		unsigned first_not_signed_by_next() const;

		Validity validity() const;

		Name common_name() const;
};

#endif /* _AGENT__CHECK__TLS_FILES_H_ */
