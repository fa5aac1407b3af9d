/*
 * \brief  Upload of files to blob storage through the IoT Hub file-upload API
 *
 * A file takes three HTTPS exchanges: the hub hands out a SAS URI for a new
 * blob, the file's bytes go to that URI, and the hub is told how the
 * transfer ended. Each call blocks until its transfers are done.
 */

#ifndef _AGENT__UPLOAD__FILE_UPLOADER_H_
#define _AGENT__UPLOAD__FILE_UPLOADER_H_

/* Genode includes */
#include <util/noncopyable.h>
#include <util/string.h>

/* local includes */
#include <agent/upload/https_exchange.h>
#include <json/object.h>
#include <json/tokenizer.h>

namespace Azure_iot_client { class File_uploader; }


class Azure_iot_client::File_uploader : Genode::Noncopyable
{
	public:

		using Url  = Genode::String<2048>;
		using Path = Genode::String<256>;

	private:

		Url const _upload_request_url;
		Url const _upload_notification_url;

		Tls_files const _tls;

		JSON::Tokenizer _tokenizer { };

		/* the last answer of an upload request */
		JSON::Object _sas_response { };

		/*
		 * The answer to an upload request is parsed once it is complete. It
		 * carries the blob's SAS token, so it never goes into the log.
		 */
		enum { MAX_RESPONSE_LENGTH = 8192 };

		char           _response[MAX_RESPONSE_LENGTH + 1] { };
		Genode::size_t _response_length { 0 };
		bool           _response_exceeded { false };

		void _parse_sas_response();

		Status _request_sas_uri(Path const &blob_name);
		Status _sas_uri(Url &uri);
		Status _upload_blob(Path const &path, Url const &uri);
		Status _notify_upload(Status status);

		/*
		 * libcurl callbacks
		 */
		static Genode::size_t _write_sas_response(char *data, Genode::size_t size,
		                                          Genode::size_t count, void *uploader);
		static Genode::size_t _read_file(char *data, Genode::size_t size,
		                                 Genode::size_t count, void *file);
		static Genode::size_t _discard_response(char *data, Genode::size_t size,
		                                        Genode::size_t count, void *);

	public:

		/**
		 * \throw JSON::Exception  the tokenizer cannot be created
		 */
		File_uploader(Url const &upload_request_url, Url const &upload_notification_url,
		              Tls_files const &tls);

		/**
		 * Upload the file at 'path' as a new blob named after it and the time
		 *
		 * \return  status of the notification that ends the upload, or the
		 *          status of the exchange that failed before it
		 */
		Status upload_file(Path const &path);

		/**
		 * Upload every regular file of the directory at 'path', one blob each
		 *
		 * The uploads stop at the first file that fails.
		 *
		 * \return  status of the last file uploaded, of the file that failed,
		 *          200 without files, 500 if the directory cannot be read
		 */
		Status upload_directory(Path const &path);
};

#endif /* _AGENT__UPLOAD__FILE_UPLOADER_H_ */
