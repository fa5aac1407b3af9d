/*
 * \brief  The TLS alert with which a peer refused a connection attempt, or
 *         the reason why its certificate was refused
 *
 * TLS 1.3 sends the server's verdict on the client certificate after the
 * handshake. The server closes the connection right after its alert, so
 * libmosquitto may meet the closed connection first on a write and give the
 * connection up without reading the alert that had already arrived. The
 * attempt's TLS session and a duplicate of its socket are therefore kept
 * until the attempt's outcome, so that the alert can still be read.
 */

#ifndef _MQTT__PEER_ALERT_H_
#define _MQTT__PEER_ALERT_H_

/* Genode includes */
#include <util/noncopyable.h>

/* standard includes */
#include <string>

namespace MQTT { class Peer_alert; }


class MQTT::Peer_alert : Genode::Noncopyable
{
	private:

		void *_ssl    = nullptr;   /* the attempt's OpenSSL session, one reference */
		int   _socket = -1;        /* duplicate of the attempt's socket */

	public:

		~Peer_alert() { release(); }

		/**
		 * Keep the TLS session and the socket of the attempt under way
		 *
		 * \param ssl  the session as 'mosquitto_ssl_get' returns it, or nullptr
		 *
		 * The first session kept holds until 'release' or 'take'.
		 */
		void keep(void *ssl, int socket);

		/**
		 * Let go of the session and the socket, the attempt's outcome is known
		 */
		void release();

		/**
		 * Why the peer's certificate was refused, empty if it was not
		 *
		 * Called once libmosquitto gave the attempt up, before 'take'.
		 */
		std::string certificate_refusal() const;

		/**
		 * OpenSSL's text of the alert that the peer sent after the handshake
		 *
		 * Called once libmosquitto gave the attempt up. Empty if no alert
		 * came. Releases the session and the socket.
		 */
		std::string take();
};

#endif /* _MQTT__PEER_ALERT_H_ */
