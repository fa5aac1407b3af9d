/*
 * \brief  One HTTPS exchange with libcurl, authenticated by the device's certificate
 *
 * Every exchange of the file upload trusts only the device's CA certificates,
 * verifies the peer and its host name and presents the device's certificate.
 * The exchange is performed by an 'Exchange_runner', which also bounds its
 * time without progress.
 */

#ifndef _AGENT__UPLOAD__HTTPS_EXCHANGE_H_
#define _AGENT__UPLOAD__HTTPS_EXCHANGE_H_

/* Genode includes */
#include <base/exception.h>
#include <base/stdint.h>
#include <util/noncopyable.h>

/* libcurl includes */
#include <curl/curl.h>

/* local includes */
#include <agent/core/tls_files.h>

namespace Azure_iot_client {

	class  Https_exchange;

	/**
	 * HTTP-like outcome of an exchange, 500 for one that got no response
	 */
	using Status = Genode::uint16_t;

	enum : Status { STATUS_OK = 200, STATUS_FAILED = 500 };

	inline bool success(Status status) { return status >= 200 && status <= 299; }
}


class Azure_iot_client::Https_exchange : Genode::Noncopyable
{
	private:

		enum : long {
			CONNECT_TIMEOUT_S = 30,

			/*
			 * The upload shares the device's uplink with the hub session. What
			 * the socket holds unsent or unacknowledged queues in front of the
			 * session's packets on a slow link, so it is kept to about half a
			 * second at 230 kB/s (the kernel doubles the value), and libcurl
			 * hands the socket its smallest piece.
			 */
			SEND_BUFFER_BYTES   = 64 * 1024,
			UPLOAD_BUFFER_BYTES = 16 * 1024,
		};

		CURL       *_curl;
		curl_slist *_headers { nullptr };

		void _set_ca_certificates(char const *path);

		static int _set_socket_options(void *, curl_socket_t, curlsocktype);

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
		 * Handle with the headers set, for the transfer
		 */
		CURL *prepared();

		/**
		 * Bytes sent and received so far, for judging progress
		 */
		curl_off_t bytes_moved() const;

		/**
		 * Status of the finished exchange, whose transfer ended with 'result'
		 *
		 * The status is the HTTP response code; an exchange that got no
		 * final response counts as 500. A failed transfer is logged.
		 */
		Status status(CURLcode result) const;
};

#endif /* _AGENT__UPLOAD__HTTPS_EXCHANGE_H_ */
