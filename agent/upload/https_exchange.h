/*
 * \brief  One HTTPS exchange with libcurl, authenticated by the device's certificate
 *
 * Every exchange of the file upload trusts only the device's CA certificates,
 * verifies the peer and its host name, presents the device's certificate and
 * gives up on a peer that stops answering.
 */

#ifndef _AGENT__UPLOAD__HTTPS_EXCHANGE_H_
#define _AGENT__UPLOAD__HTTPS_EXCHANGE_H_

/* Genode includes */
#include <base/exception.h>
#include <base/stdint.h>
#include <util/noncopyable.h>

/* libcurl includes */
#include <curl/curl.h>

namespace Azure_iot_client {

	struct Tls_files;
	class  Https_exchange;

	/**
	 * HTTP-like outcome of an exchange, 500 for one that got no response
	 */
	using Status = Genode::uint16_t;

	enum : Status { STATUS_OK = 200, STATUS_FAILED = 500 };

	inline bool success(Status status) { return status >= 200 && status <= 299; }
}


struct Azure_iot_client::Tls_files
{
	/* a PEM file or a directory of hashed certificates */
	char const *ca_certificates;

	char const *certificate;
	char const *private_key;
};


class Azure_iot_client::Https_exchange : Genode::Noncopyable
{
	private:

		/*
		 * A transfer blocks the agent, so a peer that accepts the connection
		 * and then stops answering must end it: the connection, TLS handshake
		 * included, within the connect time-out, and afterwards less than the
		 * low-speed limit for its whole time counts as a failed transfer.
		 */
		enum : long {
			CONNECT_TIMEOUT_S           = 30,
			LOW_SPEED_LIMIT_BYTES_PER_S = 1,
			LOW_SPEED_TIME_S            = 60,
		};

		CURL       *_curl;
		curl_slist *_headers { nullptr };

		void _set_ca_certificates(char const *path);

	public:

		/**
		 * libcurl could not set up the exchange, logged as an error
		 */
		struct Init_exception : Genode::Exception { };

		/**
		 * \throw Init_exception
		 */
		Https_exchange(char const *url, Tls_files const &tls);

		~Https_exchange();

		/**
		 * Add a request header, sent in the order of the calls
		 *
		 * \throw Init_exception
		 */
		void header(char const *line);

		/**
		 * Handle for the options of the method, body and response
		 */
		CURL *curl() { return _curl; }

		/**
		 * Perform the exchange and return its status
		 *
		 * The status is the HTTP response code; an exchange that got no
		 * final response or hit the time-out counts as 500.
		 */
		Status perform();
};

#endif /* _AGENT__UPLOAD__HTTPS_EXCHANGE_H_ */
