/*
 * \brief  Self-check of one endpoint: name, TCP, TLS and the device certificate
 */

/* Genode includes */
#include <base/log.h>

/* library includes */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

/* local includes */
#include <agent/check/self_check.h>
#include <agent/core/timestamp.h>
#include <agent/check/tls_files.h>
#include <logging/escaped.h>
#include <mqtt/policy.h>

using namespace Genode;
using Azure_iot_agent::Self_check;
using Logging::Escaped;

using Text = Self_check::Text;

/*
 * A server refuses the client's certificate after the TLS 1.3 handshake,
 * within one round trip. Beyond this, it is taken as accepted.
 */
enum { CONNECT_TIMEOUT_MS = 5000, VERDICT_TIMEOUT_MS = 1000 };


namespace {

	// Owns the descriptor, with -1 for none, so that each early return of the check closes it. A
	// copy would close the same descriptor twice.
	struct Socket
	{
		int fd { -1 };

		Socket() { }
		Socket(Socket const &) = delete;
		~Socket() { if (fd >= 0) close(fd); }
	};

	// Must be declared after the 'Socket' it uses: it is then destroyed first, while the
	// descriptor is still open. 'SSL_set_fd' does not pass ownership, so closing stays with
	// 'Socket'. Both free functions accept null, which covers a set-up that failed halfway.
	struct Tls_session
	{
		SSL_CTX *context { SSL_CTX_new(TLS_client_method()) };
		SSL     *ssl     { nullptr };

		Tls_session() { }
		Tls_session(Tls_session const &) = delete;
		~Tls_session()
		{
			SSL_free(ssl);
			SSL_CTX_free(context);
		}
	};
}


/* outcome of a TLS step that was given a time */
struct Tls_step { int result; bool timed_out; };

/*
 * Repeat the OpenSSL call 'fn' on the non-blocking socket while it waits for
 * the socket, for at most 'ms', so that a silent peer cannot hold the check
 */
template <typename FN>
static Tls_step in_time(SSL *ssl, int fd, unsigned ms, FN const &fn)
{
	// One deadline for all rounds, so that a peer sending a byte now and then cannot extend the
	// time. Signed, as the time left may become negative.
	long long const deadline = (long long)Azure_iot_client::monotonic_ms() + ms;
	for (;;) {
		int const result = fn();
		if (result > 0)
			return { result, false };

		int const kind = SSL_get_error(ssl, result);
		// Zero means that OpenSSL waits for nothing and the failure is final. This is tested
		// before the time left, so that a real failure at the deadline is not reported as a
		// time-out.
		short const events = kind == SSL_ERROR_WANT_READ  ? POLLIN
		                   : kind == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
		long long const left = deadline - (long long)Azure_iot_client::monotonic_ms();
		if (!events)
			return { result, false };
		if (left <= 0)
			return { result, true };

		// The result of the poll does not matter: after readiness, time-out or interruption, the
		// next round calls 'fn' once more and then looks at the deadline.
		pollfd wait { fd, events, 0 };
		(void)poll(&wait, 1, int(left));
	}
}


/* connect within the time-out on the non-blocking socket, errno of the failure or 0 */
static int connect_in_time(int fd, sockaddr const *address, socklen_t length)
{
	// The socket stays non-blocking afterwards, which 'in_time' needs for its OpenSSL calls to
	// return instead of waiting.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

	int code = 0;
	if (connect(fd, address, length) != 0) {
		code = errno;
		// The connection is still being made. The socket becomes writable when the attempt ends,
		// well or badly, and SO_ERROR then replaces 'code' with the outcome, 0 for success.
		if (code == EINPROGRESS) {
			pollfd wait { fd, POLLOUT, 0 };
			int const ready = poll(&wait, 1, CONNECT_TIMEOUT_MS);
			socklen_t size = sizeof(code);
			if (ready == 0)
				code = ETIMEDOUT;
			else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
				code = errno;
		}
	}
	return code;
}


static Text openssl_reason(unsigned long error)
{
	char const * const reason = ERR_reason_error_string(error);
	return Text(reason ? reason : "unknown TLS failure");
}


// OpenSSL reports a received alert as SSL_AD_REASON_OFFSET (1000) plus the alert's number:
// certificate_expired, alert 45, becomes reason 1045. The library is compared too, as other
// libraries number their reasons independently.
static bool alert_received(unsigned long error)
{
	return ERR_GET_LIB(error) == ERR_LIB_SSL
	    && ERR_GET_REASON(error) >= SSL_AD_REASON_OFFSET;
}


// Runs four checks in order, each needing the one before: name, TCP, TLS and acceptance of the
// device certificate. Each gets one result per run, since a failure skips the rest through
// 'skip_from' before returning.
void Self_check::_check_endpoint(char const *service, Name const &host)
{
	Text const name_check       { service, " ", ENDPOINT_CHECKS[0] };
	Text const tcp_check        { service, " ", ENDPOINT_CHECKS[1] };
	Text const tls_check        { service, " ", ENDPOINT_CHECKS[2] };
	Text const acceptance_check { service, " ", ENDPOINT_CHECKS[3] };

	// 'first' indexes the four checks: 'skip_from(2, ...)' after a failed connection skips TLS and
	// acceptance.
	auto skip_from = [&] (unsigned first, char const *because) {
		Text const *checks[] { &name_check, &tcp_check, &tls_check, &acceptance_check };
		for (unsigned i = first; i < 4; i++)
			_skipped(*checks[i], because);
	};

	Text const where = !Genode::strcmp(service, "DPS")
	                 ? "the DPS endpoint is the build setting CLOUDLINK_DPS_ENDPOINT"
	                 : "check iot_hub_hostname in 'agent_config'";

	char const * const port_text = "8883";
	static_assert(MQTT::Policy::PORT == 8883, "the check uses the agent's port");

	addrinfo hints { };
	hints.ai_family   = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;

	addrinfo *addresses = nullptr;
	int const resolved = getaddrinfo(host.string(), port_text, &hints, &addresses);
	if (resolved != 0 || !addresses) {
		_failure(name_check, Text("'", Escaped(host.string()), "' does not resolve (",
		                          gai_strerror(resolved), ")"),
		         Text(where, ", and the device's name service"));
		skip_from(1, "needs the name");
		return;
	}

	char address_text[INET6_ADDRSTRLEN] { };
	void const *raw = addresses->ai_family == AF_INET6
	                ? (void const *)&((sockaddr_in6 *)addresses->ai_addr)->sin6_addr
	                : (void const *)&((sockaddr_in *)addresses->ai_addr)->sin_addr;
	inet_ntop(addresses->ai_family, raw, address_text, sizeof(address_text));
	char const * const address = address_text;
	_passed(name_check, Text("'", Escaped(host.string()), "' is ", address));

	Socket socket { };
	socket.fd = ::socket(addresses->ai_family, SOCK_STREAM, 0);
	int const connected = socket.fd < 0 ? errno
	                    : connect_in_time(socket.fd, addresses->ai_addr, addresses->ai_addrlen);
	// Not earlier, since 'connect_in_time' reads the address from this list.
	freeaddrinfo(addresses);

	if (connected != 0) {
		char const * const reason = strerror(connected);
		_failure(tcp_check, Text("no connection to port ", port_text, " of '",
		                         Escaped(host.string()), "' (", reason, ")"),
		         Text("check that the device reaches it and that nothing on the way "
		              "blocks port ", port_text));
		skip_from(2, "needs the connection");
		return;
	}
	_passed(tcp_check, Text("connected to port ", port_text));

	Tls_session tls { };
	// The chain stops at the first failure, so no call gets a null context or session. The host
	// name is set twice for two purposes: to tell the server which name is wanted, and to have its
	// certificate checked against that name.
	bool const set_up = tls.context
		&& SSL_CTX_set_min_proto_version(tls.context, TLS1_2_VERSION)
		&& (tls.ssl = SSL_new(tls.context))
		&& SSL_set_tlsext_host_name(tls.ssl, host.string())
		&& SSL_set1_host(tls.ssl, host.string())
		&& SSL_set_fd(tls.ssl, socket.fd);
	if (!set_up) {
		_failure(tls_check, "cannot set up TLS", "the device lacks memory or OpenSSL");
		skip_from(3, "needs TLS");
		return;
	}

	/* the files' own faults are the checks above, the handshake goes on without them */
	bool const ca_directory = Check::file_state(_tls.ca_certificates).directory;
	// The CA setting may name a directory or a file, and OpenSSL takes them as different
	// arguments, so the other one is null.
	SSL_CTX_load_verify_locations(tls.context, ca_directory ? nullptr : _tls.ca_certificates,
	                              ca_directory ? _tls.ca_certificates : nullptr);
	SSL_use_certificate_chain_file(tls.ssl, _tls.certificate);
	SSL_use_PrivateKey_file(tls.ssl, _tls.private_key, SSL_FILETYPE_PEM);
	// With this, a server certificate that does not verify ends the handshake, and the verify
	// result below tells why.
	SSL_set_verify(tls.ssl, SSL_VERIFY_PEER, nullptr);
	// Errors left by loading the files would otherwise be taken for errors of the handshake, by
	// 'SSL_get_error' as well as by the peek below.
	ERR_clear_error();

	Text const expired_remedy   { "the device certificate has ended: run certforge for "
	                              "a new one" };
	Text const untrusted_remedy { "register the CA that signed the device's intermediate "
	                              "CA with DPS and the hub (see README, Connecting to Azure)" };

	auto refused = [&] (unsigned long error) {
		bool const expired = ERR_GET_REASON(error) == SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED;
		_failure(acceptance_check, Text("'", Escaped(host.string()), "' refused it (",
		                                openssl_reason(error), ")"),
		         expired ? expired_remedy : untrusted_remedy);
	};

	Tls_step const handshake = in_time(tls.ssl, socket.fd, CONNECT_TIMEOUT_MS,
	                                   [&] { return SSL_connect(tls.ssl); });
	if (handshake.result != 1) {
		unsigned long const error = ERR_peek_last_error();
		long const verified = SSL_get_verify_result(tls.ssl);
		ERR_clear_error();

		// The order matters: a time-out leaves no error to explain, and a failed verification is
		// this side's own verdict, so an alert is considered only after both.
		if (handshake.timed_out) {
			_failure(tls_check, Text("no TLS handshake within ", (unsigned)CONNECT_TIMEOUT_MS,
			                         " ms"), "the server must speak TLS on this port");
			skip_from(3, "needs TLS");
		} else if (verified != X509_V_OK) {
			_failure(tls_check, Text("the server certificate does not verify (",
			                         X509_verify_cert_error_string(verified), ")"),
			         Text("install the CA certificates that issued it in '",
			              _tls.ca_certificates, "'"));
			skip_from(3, "needs TLS");
		} else if (alert_received(error)) {
			// With TLS 1.2 the server judges the client certificate within the handshake, so its
			// alert arrives here and counts against acceptance, not against TLS.
			_passed(tls_check, "the server certificate verifies");
			refused(error);
		} else {
			_failure(tls_check, Text("the handshake failed (", openssl_reason(error), ")"),
			         "the server must speak TLS 1.2 or later on this port");
			skip_from(3, "needs TLS");
		}
		return;
	}
	_passed(tls_check, Text("the server certificate verifies, ", SSL_get_version(tls.ssl)));

	/*
	 * The server's verdict on the client certificate comes after the
	 * handshake, behind the session tickets, which the reads pass over
	 */
	char buffer[256];
	// The bound keeps a server that goes on sending from holding the check: eight reads of at most
	// 1000 ms each.
	for (unsigned i = 0; i < 8; i++) {
		Tls_step const read = in_time(tls.ssl, socket.fd, VERDICT_TIMEOUT_MS, [&] {
			return SSL_read(tls.ssl, buffer, sizeof(buffer)); });
		if (read.result > 0)
			continue;
		// Silence is the good case: an MQTT server waits for the client to speak first, and a
		// refusal would have come by now.
		if (read.timed_out)
			break;

		// Must come before the error queue is cleared, because 'SSL_get_error' consults it.
		int const kind = SSL_get_error(tls.ssl, read.result);
		unsigned long const error = ERR_peek_last_error();
		ERR_clear_error();

		if (kind == SSL_ERROR_SSL && alert_received(error)) {
			refused(error);
			return;
		}
		// A close without an alert gives no reason. It is taken as a refusal of the certificate,
		// with the remedy for an unknown CA.
		if (kind == SSL_ERROR_ZERO_RETURN || kind == SSL_ERROR_SYSCALL) {
			_failure(acceptance_check, "the server closed the connection after the handshake",
			         untrusted_remedy);
			return;
		}
		break;
	}
	_passed(acceptance_check, "no refusal");
}
