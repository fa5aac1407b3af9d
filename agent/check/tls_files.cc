/*
 * \brief  What the self-check learns of the device's TLS files
 */

/* library includes */
#include <errno.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* local includes */
#include <agent/check/tls_files.h>

using namespace Azure_iot_agent::Check;


// Reads the device's TLS files with OpenSSL and turns what it finds into values and problem texts
// for the self-check. Private_key and Chain first ask file_state(), then parse through
// with_pem_file(), and own the OpenSSL objects until they are destroyed. An empty problem text
// means that the key, or at least one certificate, was read, and callers must see to that before
// they use the chain's other methods.
File_state Azure_iot_agent::Check::file_state(char const *path)
{
	struct stat st { };
	if (stat(path, &st) != 0)
		return { Text("'", path, "' is missing"), false };

	bool const directory = S_ISDIR(st.st_mode);
	// A directory also needs search permission, without which the files in it cannot be opened.
	if (access(path, directory ? (R_OK | X_OK) : R_OK) != 0) {
		char const * const reason = strerror(errno);
		return { Text("'", path, "' cannot be read (", reason, ")"), directory };
	}

	return { Text(), directory };
}


/* call 'fn' with the open file, OpenSSL's errors of reading it dropped */
template <typename FN>
static void with_pem_file(char const *path, FN const &fn)
{
	// If the file cannot be opened, fn does not run, and the caller's count or key keeps its
	// initial value.
	if (FILE *file = fopen(path, "r")) {
		fn(file);
		fclose(file);
	}
	// Reading certificates until none is left ends with an error even for a good file; left in the
	// queue, it could be taken for a failure of a later TLS call.
	ERR_clear_error();
}


unsigned Azure_iot_agent::Check::count_certificates(char const *path)
{
	unsigned count = 0;
	with_pem_file(path, [&] (FILE *file) {
		for (X509 *cert; (cert = PEM_read_X509(file, nullptr, nullptr, nullptr)); count++)
			X509_free(cert); });
	return count;
}


Time Azure_iot_agent::Check::time_text(ASN1_TIME const *time)
{
	// Stays empty, and so gives an empty Time, if the time cannot be printed.
	char text[64] { };
	BIO *memory = BIO_new(BIO_s_mem());
	if (memory && ASN1_TIME_print(memory, time))
		(void)BIO_gets(memory, text, sizeof(text));
	BIO_free(memory);
	return Time(Genode::Cstring(text));
}


Private_key::Private_key(char const *path)
{
	problem = file_state(path).problem;
	if (problem != "")
		return;

	/* an encrypted key is refused rather than prompted for */
	with_pem_file(path, [&] (FILE *file) {
		// Without a callback, OpenSSL asks for the password on the terminal and the check would
		// wait for input.
		static auto const no_prompt = [] (char *, int, int, void *) { return 0; };
		_key = PEM_read_PrivateKey(file, nullptr, no_prompt, nullptr); });
	if (!_key)
		problem = Text("'", path, "' holds no PEM private key without a password");
}


Private_key::~Private_key() { EVP_PKEY_free(_key); }


Chain::Chain(char const *path)
{
	problem = file_state(path).problem;
	if (problem != "")
		return;

	with_pem_file(path, [&] (FILE *file) {
		// The limit is tested before the next read, so no certificate is read that has no slot and
		// would never be freed.
		for (X509 *cert; count < MAX
		             && (cert = PEM_read_X509(file, nullptr, nullptr, nullptr)); )
			_certificates[count++] = cert; });
	if (count == 0)
		problem = Text("'", path, "' holds no PEM certificate");
}


Chain::~Chain()
{
	for (unsigned i = 0; i < count; i++)
		X509_free(_certificates[i]);
}


unsigned Chain::first_not_signed_by_next() const
{
	// The last certificate has no successor and is not tested, so a single one gives 0. With
	// three, i takes the values 0 and 1.
	for (unsigned i = 0; i + 1 < count; i++) {
		EVP_PKEY * const issuer_key = X509_get0_pubkey(_certificates[i + 1]);
		bool const signed_by_next = issuer_key
		                         && X509_verify(_certificates[i], issuer_key) == 1;
		ERR_clear_error();
		if (!signed_by_next)
			return i + 1;
	}
	return 0;
}


Validity Chain::validity() const
{
	X509 * const cert = device();

	time_t const now = time(nullptr);
	ASN1_TIME *now_asn1 = ASN1_TIME_set(nullptr, now);
	Time const now_text = now_asn1 ? time_text(now_asn1) : Time("unknown");
	ASN1_TIME_free(now_asn1);

	Validity::State state = Validity::VALID;
	// A null second argument compares with the current time. An unreadable end date compares as 0
	// and so counts as ended.
	if (X509_cmp_time(X509_get0_notBefore(cert), nullptr) > 0)
		state = Validity::NOT_YET;
	else if (X509_cmp_time(X509_get0_notAfter(cert), nullptr) <= 0)
		state = Validity::ENDED;

	return { state, time_text(X509_get0_notBefore(cert)), time_text(X509_get0_notAfter(cert)),
	         now_text };
}


Name Chain::common_name() const
{
	// Zeroed, so a certificate without a common name gives an empty Name.
	char text[Name::capacity()] { };
	X509_NAME_get_text_by_NID(X509_get_subject_name(device()), NID_commonName,
	                          text, sizeof(text));
	return Name(Genode::Cstring(text));
}
