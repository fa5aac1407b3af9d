/*
 * \brief  One HTTPS exchange with libcurl, authenticated by the device's certificate
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <sys/socket.h>
#include <sys/stat.h>

/* local includes */
#include <agent/upload/https_exchange.h>

using namespace Genode;
using Azure_iot_client::Https_exchange;
using Azure_iot_client::Status;


Https_exchange::Https_exchange(char const *url, Tls_files const &tls)
:
	_curl(curl_easy_init())
{
	if (!_curl) {
		error("failed to initialize curl");
		throw Init_exception();
	}

	curl_easy_setopt(_curl, CURLOPT_URL,         url);
	curl_easy_setopt(_curl, CURLOPT_FAILONERROR, 1L);

	_set_ca_certificates(tls.ca_certificates);
	curl_easy_setopt(_curl, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(_curl, CURLOPT_SSL_VERIFYHOST, 2L);
	curl_easy_setopt(_curl, CURLOPT_SSLCERT,        tls.certificate);
	curl_easy_setopt(_curl, CURLOPT_SSLKEY,         tls.private_key);

	/* time-outs by alarm signals would break into the entrypoint */
	curl_easy_setopt(_curl, CURLOPT_NOSIGNAL,       1L);
	curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);

	curl_easy_setopt(_curl, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER_BYTES);
	curl_easy_setopt(_curl, CURLOPT_SOCKOPTFUNCTION,   _set_socket_options);
}


void Https_exchange::_set_ca_certificates(char const *path)
{
	/*
	 * With OpenSSL, a CA path must be a directory of hashed certificates,
	 * a single PEM file is taken only as CA info. The other option is
	 * cleared so that libcurl's built-in trust store is never consulted.
	 */
	struct stat status { };
	bool const directory = stat(path, &status) == 0 && S_ISDIR(status.st_mode);

	curl_easy_setopt(_curl, CURLOPT_CAINFO, directory ? nullptr : path);
	curl_easy_setopt(_curl, CURLOPT_CAPATH, directory ? path : nullptr);
}


int Https_exchange::_set_socket_options(void *, curl_socket_t socket, curlsocktype)
{
	/* a socket that keeps the kernel's buffer works as well, only queues more */
	int const bytes = SEND_BUFFER_BYTES;
	(void)setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
	return CURL_SOCKOPT_OK;
}


Https_exchange::~Https_exchange()
{
	curl_easy_cleanup(_curl);
	curl_slist_free_all(_headers);
}


void Https_exchange::header(char const *line)
{
	curl_slist * const headers = curl_slist_append(_headers, line);
	if (!headers) {
		error("failed to initialize curl");
		throw Init_exception();
	}
	_headers = headers;
}


CURL *Https_exchange::prepared()
{
	curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, _headers);
	return _curl;
}


curl_off_t Https_exchange::bytes_moved() const
{
	curl_off_t sent = 0, received = 0;
	curl_easy_getinfo(_curl, CURLINFO_SIZE_UPLOAD_T,   &sent);
	curl_easy_getinfo(_curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
	return sent + received;
}


Status Https_exchange::status(CURLcode result) const
{
	/* with CURLOPT_FAILONERROR, an HTTP status of 400 or more fails as well */
	if (result != CURLE_OK)
		error("curl failed:", curl_easy_strerror(result));

	/* a response that stalled half-way is no outcome to go by */
	if (result == CURLE_OPERATION_TIMEDOUT)
		return STATUS_FAILED;

	/* an interim "100 Continue" before an aborted upload is no response either */
	long code = 0;
	curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &code);

	return code < 200 ? Status(STATUS_FAILED) : Status(code);
}
