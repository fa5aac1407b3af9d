/*
 * \brief  One HTTPS exchange with libcurl, authenticated by the device's certificate
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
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
	curl_easy_setopt(_curl, CURLOPT_NOSIGNAL,        1L);
	curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT,  CONNECT_TIMEOUT_S);
	curl_easy_setopt(_curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_LIMIT_BYTES_PER_S);
	curl_easy_setopt(_curl, CURLOPT_LOW_SPEED_TIME,  LOW_SPEED_TIME_S);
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


Status Https_exchange::perform()
{
	curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, _headers);

	/* with CURLOPT_FAILONERROR, an HTTP status of 400 or more fails as well */
	CURLcode const result = curl_easy_perform(_curl);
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
