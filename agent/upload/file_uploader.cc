/*
 * \brief  Upload of files to blob storage through the IoT Hub file-upload API
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <string.h>

/* local includes */
#include <agent/core/timestamp.h>
#include <agent/upload/block_list.h>
#include <agent/upload/file_uploader.h>
#include <logging/escaped.h>

using namespace Genode;
using Azure_iot_client::Block_list;
using Azure_iot_client::Directory;
using Azure_iot_client::File_uploader;
using Azure_iot_client::Https_exchange;
using Azure_iot_client::Readonly_file;
using Azure_iot_client::Status;

/* file names are written by other components, so they cannot forge log lines */
using Logging::Escaped;


File_uploader::File_uploader(Env &env, Url const &upload_request_url,
                             Url const &upload_notification_url, Tls_files const &tls)
:
	_upload_request_url(upload_request_url),
	_upload_notification_url(upload_notification_url),
	_tls(tls),
	_runner(env, *this)
{ }


/*
 * Name of the blob for the file at 'path': its last path element, an
 * underscore and the time of the upload
 */
static File_uploader::Path blob_name(File_uploader::Path const &path)
{
	char const * const slash = strrchr(path.string(), '/');

	return File_uploader::Path(slash ? slash + 1 : path.string(), "_",
	                           Azure_iot_client::timestamp("%Y%m%dT%H%M%SZ"));
}


File_uploader::Directory_upload File_uploader::upload_directory(Path const &path)
{
	if (_directory.constructed()) {
		warning("upload of directory '", Escaped(_directory_path), "' still running");
		return { STATUS_BUSY, 0 };
	}

	log("uploading every file in directory '", Escaped(path), "'");

	unsigned long files = 0;
	try {
		_directory.construct(path);
		_directory->for_each_file([&] (Path const &) { files++; });
	}
	catch (Directory::Open_exception const &e) {
		error("failed to open directory '", Escaped(path), "': ", Cstring(strerror(e.error)));
		return { STATUS_FAILED, 0 };
	}
	catch (Directory::Iterate_exception const &e) {
		error("failed to iterate directory '", Escaped(path), "': ",
		      Cstring(strerror(e.error)));
		_directory.destruct();
		return { STATUS_FAILED, 0 };
	}

	if (files == 0) {
		_directory.destruct();
		return { STATUS_OK, 0 };
	}

	_directory_path   = path;
	_directory_status = STATUS_OK;
	_next_file();
	return { STATUS_ACCEPTED, files };
}


void File_uploader::_next_file()
{
	/* after the first failure the other files are left alone */
	if (!success(_directory_status)) {
		_end_directory();
		return;
	}

	bool more = false;
	try { more = _directory->next_file(_file_path); }
	catch (Directory::Iterate_exception const &e) {
		error("failed to iterate directory '", Escaped(_directory_path), "': ",
		      Cstring(strerror(e.error)));
		_directory_status = STATUS_FAILED;
	}

	if (more)
		_request_sas_uri();
	else
		_end_directory();
}


void File_uploader::_file_done(Status status)
{
	_file.destruct();
	_directory_status = status;
	_next_file();
}


void File_uploader::_end_directory()
{
	_directory.destruct();

	if (success(_directory_status))
		log("upload of directory '", Escaped(_directory_path), "' ended with status ",
		    _directory_status);
	else
		error("upload of directory '", Escaped(_directory_path), "' ended with status ",
		      _directory_status);
}


CURL *File_uploader::_start_exchange(Url const &url, Step step)
{
	_exchange.construct(url.string(), _tls);
	_exchange->header("User-Agent: cloudlink");
	_step = step;
	return _exchange->curl();
}


void File_uploader::exchange_done(Status status)
{
	switch (_step) {

	case Step::REQUEST:
		if (_response_length > 0 || _response_exceeded)
			_parse_sas_response();

		if (status != STATUS_OK) {
			_file_done(status);
			return;
		}
		if (!_sas_uri(_blob_uri)) {
			_file_done(STATUS_FAILED);
			return;
		}
		_start_blob();
		return;

	case Step::BLOCK:
		if (!success(status)) {
			_retry_or_fail(status);
			return;
		}
		_block++;
		_attempt = 0;
		if (_block < _blocks)
			_put_block();
		else
			_put_block_list();
		return;

	case Step::BLOCK_LIST:
		if (!success(status)) {
			_retry_or_fail(status);
			return;
		}
		_file.destruct();
		_notify_upload(status);
		return;

	case Step::NOTIFICATION:
		_file_done(status);
		return;
	}
}


size_t File_uploader::_write_sas_response(char *data, size_t size, size_t count,
                                          void *uploader)
{
	File_uploader &self = *static_cast<File_uploader *>(uploader);
	size_t const n = size * count;

	size_t const room = MAX_RESPONSE_LENGTH - self._response_length;
	if (n > room)
		self._response_exceeded = true;

	size_t const taken = min(n, room);
	Genode::memcpy(self._response + self._response_length, data, taken);
	self._response_length += taken;
	self._response[self._response_length] = 0;

	/* the transfer goes on, the answer is judged as a whole */
	return n;
}


void File_uploader::_parse_sas_response()
{
	bool valid = false;

	auto const parsed = [&] (JSON::Object const &document) {
		_sas_response = document;
		valid = true; };

	auto const not_json = [&] {
		error("JSON: failed to parse response of ", _response_length, " bytes"); };

	if (_response_exceeded)
		error("JSON: response longer than ", (unsigned)MAX_RESPONSE_LENGTH, " bytes");
	else {
		/* JSON nested too deeply for the layer is invalid too, its depth logged */
		try { _tokenizer.with_document(_response, _response_length, parsed, not_json); }
		catch (JSON::Exception) { }
	}

	if (!valid)
		error("received invalid JSON response from Azure while uploading file!");
}


void File_uploader::_request_sas_uri()
{
	/* an answer without a valid body never reuses the SAS URI of an earlier file */
	_sas_response      = JSON::Object();
	_response_length   = 0;
	_response_exceeded = false;

	Path const name = blob_name(_file_path);

	JSON::Object body { };
	body.set("blobName", JSON::Object::new_string(name));

	try {
		CURL * const curl = _start_exchange(_upload_request_url, Step::REQUEST);
		_exchange->header("Content-Type: application/json");
		_exchange->header("Accept: application/json");

		curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.compact_text());
		curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,  _write_sas_response);
		curl_easy_setopt(curl, CURLOPT_WRITEDATA,      this);
	}
	catch (Https_exchange::Init_exception) {
		_file_done(STATUS_FAILED);
		return;
	}

	log("requesting SAS URI for uploading file '", Escaped(name), "' to blob storage");
	_runner.start(*_exchange, 0);
}


/*
 * Blob name as the path of the blob's URI
 *
 * A name may hold characters that libcurl refuses in a URL (a space) or
 * that would end the path ('?', '#'), so everything but the unreserved
 * characters and '/' is percent-encoded, as the blob service expects.
 */
struct Uri_path
{
	char const *text;

	void print(Output &out) const
	{
		static char const digits[] = "0123456789ABCDEF";

		for (char const *c = text; *c; c++) {
			unsigned char const u = (unsigned char)*c;
			bool const plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
			                || (u >= '0' && u <= '9') || (u && strchr("-._~/", u));
			if (plain) {
				out.out_char(*c);
				continue;
			}
			out.out_char('%');
			out.out_char(digits[u >> 4]);
			out.out_char(digits[u & 0xf]);
		}
	}
};


bool File_uploader::_sas_uri(Url &uri)
{
	try {
		/* read in this order, so the first missing member is the one named */
		Url const host      = _sas_response.string<Url::capacity()>("hostName");
		Url const container = _sas_response.string<Url::capacity()>("containerName");
		Url const blob      = _sas_response.string<Url::capacity()>("blobName");
		Url const token     = _sas_response.string<Url::capacity()>("sasToken");

		/* the token brings its own "?" */
		uri = Url("https://", host, "/", container, "/", Uri_path { blob.string() }, token);
		return true;
	}
	catch (JSON::Exception) {
		error("failed to construct SAS URI");
		return false;
	}
}


void File_uploader::_start_blob()
{
	try {
		_file.construct(_file_path.string());
		_file_size = _file->size();
	}
	catch (Readonly_file::Open_exception) {
		error("failed to open file '", Escaped(_file_path), "' for transfer");
	}
	catch (Readonly_file::Read_exception) {
		error("failed to determine size of file '", Escaped(_file_path), "'");
		_file.destruct();
	}
	if (!_file.constructed()) {
		_notify_upload(STATUS_FAILED);
		return;
	}

	_blocks = Block_list::blocks_of(_file_size);
	if (_blocks > Block_list::MAX_BLOCKS) {
		error("file '", Escaped(_file_path), "' exceeds the ", Block_list::MAX_BLOCKS,
		      " blocks of a blob");
		_file.destruct();
		_notify_upload(STATUS_FAILED);
		return;
	}

	log("uploading file at '", Escaped(_file_path), "' to blob storage");
	_block   = 0;
	_attempt = 0;
	if (_blocks > 0)
		_put_block();
	else
		_put_block_list();
}


size_t File_uploader::_read_block(char *data, size_t size, size_t count, void *uploader)
{
	File_uploader &self = *static_cast<File_uploader *>(uploader);
	size_t const wanted = min(size * count, self._body_length - self._body_offset);

	size_t const n = self._file->read(data, wanted);
	self._body_offset += n;
	if (n == wanted || self._file->end_reached())
		return n;

	error("failed to read file for transfer");
	return CURL_READFUNC_ABORT;
}


size_t File_uploader::_read_block_list(char *data, size_t size, size_t count,
                                       void *uploader)
{
	File_uploader &self = *static_cast<File_uploader *>(uploader);

	size_t const n = Block_list { self._blocks }.read(self._body_offset, data, size * count);
	self._body_offset += n;
	return n;
}


/*
 * A connection that the peer closed while libcurl meant to reuse it makes
 * libcurl send the body again from its start on a new one
 */
int File_uploader::_seek_body(void *uploader, curl_off_t offset, int origin)
{
	File_uploader &self = *static_cast<File_uploader *>(uploader);

	if (origin != SEEK_SET || offset < 0 || size_t(offset) > self._body_length)
		return CURL_SEEKFUNC_CANTSEEK;

	try {
		if (self._step == Step::BLOCK)
			self._file->seek(self._block * Block_list::BLOCK_BYTES + size_t(offset));
	}
	catch (Readonly_file::Read_exception) { return CURL_SEEKFUNC_FAIL; }

	self._body_offset = size_t(offset);
	return CURL_SEEKFUNC_OK;
}


size_t File_uploader::_discard_response(char *, size_t size, size_t count, void *) {
	return size * count; }


void File_uploader::_put(Url const &url, Step step, curl_read_callback read)
{
	CURL * const curl = _start_exchange(url, step);

	/* the SAS is checked with the first bytes, waiting for it costs a round trip */
	_exchange->header("Expect:");

	curl_easy_setopt(curl, CURLOPT_UPLOAD,           1L);
	curl_easy_setopt(curl, CURLOPT_READFUNCTION,     read);
	curl_easy_setopt(curl, CURLOPT_READDATA,         this);
	curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION,     _seek_body);
	curl_easy_setopt(curl, CURLOPT_SEEKDATA,         this);
	curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(_body_length));
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,    _discard_response);
}


void File_uploader::_put_block()
{
	_attempt++;
	size_t const offset = _block * Block_list::BLOCK_BYTES;
	_body_offset = 0;
	_body_length = min(Block_list::BLOCK_BYTES, _file_size - offset);

	try {
		_file->seek(offset);
		_put(Url(_blob_uri, "&comp=block&blockid=", Block_list::id(_block)), Step::BLOCK,
		     _read_block);
	}
	catch (Readonly_file::Read_exception) {
		error("failed to read file for transfer");
		_file.destruct();
		_notify_upload(STATUS_FAILED);
		return;
	}
	catch (Https_exchange::Init_exception) {
		_retry_or_fail(STATUS_FAILED);
		return;
	}
	_runner.start(*_exchange, _attempt > 1 ? uint64_t(RETRY_DELAY_US) : 0);
}


void File_uploader::_put_block_list()
{
	_attempt++;
	_body_offset = 0;
	_body_length = Block_list { _blocks }.length();

	try {
		_put(Url(_blob_uri, "&comp=blocklist"), Step::BLOCK_LIST, _read_block_list);
		_exchange->header("Content-Type: application/xml");
	}
	catch (Https_exchange::Init_exception) {
		_retry_or_fail(STATUS_FAILED);
		return;
	}
	_runner.start(*_exchange, _attempt > 1 ? uint64_t(RETRY_DELAY_US) : 0);
}


/*
 * A refusal of the request itself (a SAS that does not open the blob, a
 * block list the service does not take) comes again however often it is sent
 */
static bool transient(Status status) {
	return status >= 500 || status == 408 || status == 429; }


void File_uploader::_retry_or_fail(Status status)
{
	bool const list = _step == Step::BLOCK_LIST;

	if (!transient(status) || _attempt >= MAX_ATTEMPTS) {
		if (transient(status))
			error(list ? "block list" : "block", " of file '", Escaped(_file_path),
			      "' failed ", (unsigned)MAX_ATTEMPTS, " times, giving up");
		_file.destruct();
		_notify_upload(status);
		return;
	}

	if (list) {
		warning("block list of file '", Escaped(_file_path), "' failed, sending it again");
		_put_block_list();
	} else {
		warning("block ", _block, " of file '", Escaped(_file_path),
		        "' failed, sending it again");
		_put_block();
	}
}


void File_uploader::_notify_upload(Status status)
{
	bool const uploaded = success(status);

	/* an upload answer without correlation ID fails the file, unnotified */
	JSON::Object notification { };
	try {
		notification.set("correlationId", _sas_response.member("correlationId")); }
	catch (JSON::Exception) {
		_file_done(STATUS_FAILED);
		return;
	}
	notification.set("isSuccess",         JSON::Object::new_boolean(uploaded));
	notification.set("statusCode",        JSON::Object::new_integer(status));
	notification.set("statusDescription", JSON::Object::new_string(
		uploaded ? "File uploaded successfully" : "File upload failed"));

	try {
		CURL * const curl = _start_exchange(_upload_notification_url, Step::NOTIFICATION);
		_exchange->header("Content-Type: application/json");

		/* the hub's answer, if any, is of no use and stays out of the log */
		curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, notification.text());
		curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,  _discard_response);
	}
	catch (Https_exchange::Init_exception) {
		_file_done(STATUS_FAILED);
		return;
	}

	log("notifying IoT Hub of file upload, response code was", status);
	_runner.start(*_exchange, 0);
}
