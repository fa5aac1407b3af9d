/*
 * \brief  The TLS alert with which a peer refused a connection attempt, or
 *         the reason why its certificate was refused
 */

/* library includes */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

/* local includes */
#include <mqtt/peer_alert.h>


void MQTT::Peer_alert::keep(void *ssl, int socket)
{
	if (_ssl || !ssl || socket < 0)
		return;

	_socket = dup(socket);
	if (_socket < 0)
		return;

	SSL_up_ref(static_cast<SSL *>(ssl));
	_ssl = ssl;
}


void MQTT::Peer_alert::release()
{
	if (_ssl)
		SSL_free(static_cast<SSL *>(_ssl));
	if (_socket >= 0)
		close(_socket);

	_ssl    = nullptr;
	_socket = -1;
}


std::string MQTT::Peer_alert::certificate_refusal() const
{
	SSL const *ssl = static_cast<SSL const *>(_ssl);
	if (!ssl)
		return { };

	/* libmosquitto's own check of the host name leaves an error that tells nothing */
	long const result = SSL_get_verify_result(ssl);
	if (result == X509_V_OK || result == X509_V_ERR_UNSPECIFIED)
		return { };
	return X509_verify_cert_error_string(result);
}


std::string MQTT::Peer_alert::take()
{
	SSL *ssl = static_cast<SSL *>(_ssl);

	/* during the handshake, libmosquitto reads alerts itself */
	std::string text { };
	if (!ssl || !SSL_is_init_finished(ssl)) {
		release();
		return text;
	}

	/*
	 * libmosquitto closed its descriptor, which a new socket may have taken
	 * since, so the session reads from the duplicate, without waiting
	 */
	ERR_clear_error();
	if (SSL_set_fd(ssl, _socket) == 1) {

		/* what comes before the alert (a session ticket, data) is skipped */
		char buffer[256];
		int  result = 0;
		for (unsigned i = 0; i < 4 && (result = SSL_read(ssl, buffer, sizeof(buffer))) > 0; i++);

		if (result <= 0 && SSL_get_error(ssl, result) == SSL_ERROR_SSL) {
			char error[256] { };
			ERR_error_string_n(ERR_peek_error(), error, sizeof(error));
			text = error;
		}
	}
	ERR_clear_error();
	release();
	return text;
}
