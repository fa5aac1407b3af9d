/*
 * \brief  Upload of files to blob storage through the IoT Hub file-upload API
 *
 * A file takes three steps: the hub hands out a SAS URI for a new blob, the
 * file's bytes go to that URI in blocks, which a block list then commits,
 * and the hub is told whether the blob arrived. The steps run one exchange
 * at a time on the 'Exchange_runner', so the rest of the agent goes on
 * meanwhile; one directory is uploaded at a time.
 */

#ifndef _AGENT__UPLOAD__FILE_UPLOADER_H_
#define _AGENT__UPLOAD__FILE_UPLOADER_H_

/* Genode includes */
#include <base/env.h>
#include <util/noncopyable.h>
#include <util/reconstructible.h>
#include <util/string.h>

/* local includes */
#include <agent/upload/directory.h>
#include <agent/upload/exchange_runner.h>
#include <agent/upload/https_exchange.h>
#include <agent/upload/readonly_file.h>
#include <json/object.h>
#include <json/tokenizer.h>

namespace Azure_iot_client { class File_uploader; }


class Azure_iot_client::File_uploader : Genode::Noncopyable, Exchange_runner::Client
{
	public:

		using Url  = Genode::String<2048>;
		using Path = Genode::String<256>;

		enum : Status {

			/* the directory's files are being uploaded */
			STATUS_ACCEPTED = 202,

			/* an upload runs already, the call would only queue behind it */
			STATUS_BUSY = 409,
		};

		/**
		 * Answer to the start of a directory's upload
		 */
		struct Directory_upload
		{
			Status        status;   /* 202, 200 without files, 409, 500 */
			unsigned long files;    /* regular files to upload */
		};

	private:

		/*
		 * A block or block list that fails for want of an answer, a fault
		 * of the service or its throttling (5xx, 408, 429) is sent again,
		 * after a second, as often as this in all
		 */
		enum : unsigned { MAX_ATTEMPTS = 3 };
		enum : Genode::uint64_t { RETRY_DELAY_US = 1000000 };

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

		enum class Step { REQUEST, BLOCK, BLOCK_LIST, NOTIFICATION };

		Step _step { Step::REQUEST };

		/* the directory being uploaded, its status so far */
		Genode::Constructible<Directory> _directory { };
		Path                             _directory_path { };
		Status                           _directory_status { STATUS_OK };

		/* the file being uploaded, and its blob's block being sent */
		Path                                 _file_path { };
		Url                                  _blob_uri { };
		Genode::Constructible<Readonly_file> _file { };
		Genode::size_t                       _file_size { 0 };
		Genode::size_t                       _blocks { 0 };
		Genode::size_t                       _block { 0 };
		unsigned                             _attempt { 0 };

		/* bytes of the block or block list that libcurl has read */
		Genode::size_t _body_offset { 0 };
		Genode::size_t _body_length { 0 };

		/* the runner goes first, it holds the exchange's handle */
		Genode::Constructible<Https_exchange> _exchange { };
		Exchange_runner                       _runner;

		void _parse_sas_response();
		bool _sas_uri(Url &uri);

		void _next_file();
		void _file_done(Status status);
		void _end_directory();

		void _request_sas_uri();
		void _start_blob();
		void _put_block();
		void _put_block_list();
		void _retry_or_fail(Status status);
		void _notify_upload(Status status);

		/**
		 * \throw Https_exchange::Init_exception
		 */
		CURL *_start_exchange(Url const &url, Step step);

		/**
		 * Set up the PUT of the '_body_length' bytes that 'read' gives
		 *
		 * \throw Https_exchange::Init_exception
		 */
		void _put(Url const &url, Step step, curl_read_callback read);

		/*
		 * Exchange_runner::Client
		 */
		void exchange_done(Status status) override;

		/*
		 * libcurl callbacks
		 */
		static Genode::size_t _write_sas_response(char *data, Genode::size_t size,
		                                          Genode::size_t count, void *uploader);
		static Genode::size_t _read_block(char *data, Genode::size_t size,
		                                  Genode::size_t count, void *uploader);
		static Genode::size_t _read_block_list(char *data, Genode::size_t size,
		                                       Genode::size_t count, void *uploader);
		static int _seek_body(void *uploader, curl_off_t offset, int origin);
		static Genode::size_t _discard_response(char *data, Genode::size_t size,
		                                        Genode::size_t count, void *);

	public:

		/**
		 * \throw JSON::Exception                  the tokenizer cannot be created
		 * \throw Exchange_runner::Init_exception
		 */
		File_uploader(Genode::Env &env, Url const &upload_request_url,
		              Url const &upload_notification_url, Tls_files const &tls);

		/**
		 * Start uploading every regular file of the directory at 'path', one
		 * blob each
		 *
		 * The files follow one another; the first that fails ends the
		 * upload. The end is logged with the status of the last file
		 * uploaded or of the one that failed.
		 */
		Directory_upload upload_directory(Path const &path);
};

#endif /* _AGENT__UPLOAD__FILE_UPLOADER_H_ */
