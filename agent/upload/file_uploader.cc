/*
 * \brief  Upload of files to blob storage through the IoT Hub file-upload API
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <string.h>

/* local includes */
#include <agent/core/timestamp.h>
#include <agent/upload/directory.h>
#include <agent/upload/file_uploader.h>
#include <agent/upload/readonly_file.h>

using namespace Genode;
using Azure_iot_client::File_uploader;
using Azure_iot_client::Https_exchange;
using Azure_iot_client::Readonly_file;
using Azure_iot_client::Status;


File_uploader::File_uploader(Url const &upload_request_url,
                             Url const &upload_notification_url, Tls_files const &tls)
:
	_upload_request_url(upload_request_url),
	_upload_notification_url(upload_notification_url),
	_tls(tls)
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


Status File_uploader::upload_file(Path const &path)
{
	Status status = _request_sas_uri(blob_name(path));
	if (status != STATUS_OK)
		return status;

	Url uri { };
	status = _sas_uri(uri);
	if (status != STATUS_OK)
		return status;

	/* the hub learns of a failed transfer as well */
	return _notify_upload(_upload_blob(path, uri));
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
	else
		_tokenizer.with_document(_response, _response_length, parsed, not_json);

	if (!valid)
		error("received invalid JSON response from Azure while uploading file!");
}


Status File_uploader::_request_sas_uri(Path const &blob_name)
{
	/* an answer without a valid body never reuses the SAS URI of an earlier file */
	_sas_response      = JSON::Object();
	_response_length   = 0;
	_response_exceeded = false;

	JSON::Object body { };
	body.set("blobName", JSON::Object::new_string(blob_name));

	Status status = STATUS_FAILED;
	try {
		Https_exchange exchange { _upload_request_url.string(), _tls };
		exchange.header("User-Agent: cloudlink");
		exchange.header("Content-Type: application/json");
		exchange.header("Accept: application/json");

		CURL * const curl = exchange.curl();
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS,    body.compact_text());
		curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, _write_sas_response);
		curl_easy_setopt(curl, CURLOPT_WRITEDATA,     this);

		log("requesting SAS URI for uploading file '", blob_name, "' to blob storage");
		status = exchange.perform();
	}
	catch (Https_exchange::Init_exception) { return STATUS_FAILED; }

	if (_response_length > 0 || _response_exceeded)
		_parse_sas_response();

	return status;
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


Status File_uploader::_sas_uri(Url &uri)
{
	try {
		/* read in this order, so the first missing member is the one named */
		Url const host      = _sas_response.string<Url::capacity()>("hostName");
		Url const container = _sas_response.string<Url::capacity()>("containerName");
		Url const blob      = _sas_response.string<Url::capacity()>("blobName");
		Url const token     = _sas_response.string<Url::capacity()>("sasToken");

		/* the token brings its own "?" */
		uri = Url("https://", host, "/", container, "/", Uri_path { blob.string() }, token);
		return STATUS_OK;
	}
	catch (JSON::Exception) {
		error("failed to construct SAS URI");
		return STATUS_FAILED;
	}
}


size_t File_uploader::_read_file(char *data, size_t size, size_t count, void *file)
{
	Readonly_file &readonly_file = *static_cast<Readonly_file *>(file);
	size_t const wanted = size * count;

	size_t const n = readonly_file.read(data, wanted);
	if (n == wanted || readonly_file.end_reached())
		return n;

	error("failed to read file for transfer");
	return CURL_READFUNC_ABORT;
}


size_t File_uploader::_discard_response(char *, size_t size, size_t count, void *) {
	return size * count; }


Status File_uploader::_upload_blob(Path const &path, Url const &uri)
{
	try {
		Readonly_file file { path.string() };
		curl_off_t const size = curl_off_t(file.size());

		Https_exchange exchange { uri.string(), _tls };
		exchange.header("User-Agent: cloudlink");
		exchange.header("x-ms-blob-type: BlockBlob");

		CURL * const curl = exchange.curl();
		curl_easy_setopt(curl, CURLOPT_UPLOAD,            1L);
		curl_easy_setopt(curl, CURLOPT_READFUNCTION,      _read_file);
		curl_easy_setopt(curl, CURLOPT_READDATA,          &file);
		curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,  size);
		curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,     _discard_response);

		log("uploading file at '", path, "' to blob storage");
		return exchange.perform();
	}
	catch (Readonly_file::Open_exception) {
		error("failed to open file '", path, "' for transfer");
	}
	catch (Readonly_file::Read_exception) {
		error("failed to determine size of file '", path, "'");
	}
	catch (Https_exchange::Init_exception) { }

	return STATUS_FAILED;
}


Status File_uploader::_notify_upload(Status status)
{
	bool const uploaded = success(status);

	JSON::Object notification { };
	notification.set("correlationId",     _sas_response.member("correlationId"));
	notification.set("isSuccess",         JSON::Object::new_boolean(uploaded));
	notification.set("statusCode",        JSON::Object::new_integer(status));
	notification.set("statusDescription", JSON::Object::new_string(
		uploaded ? "File uploaded successfully" : "File upload failed"));

	try {
		Https_exchange exchange { _upload_notification_url.string(), _tls };
		exchange.header("User-Agent: cloudlink");
		exchange.header("Content-Type: application/json");

		/* the hub's answer, if any, is of no use and stays out of the log */
		CURL * const curl = exchange.curl();
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS,    notification.text());
		curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, _discard_response);

		log("notifying IoT Hub of file upload, response code was", status);
		return exchange.perform();
	}
	catch (Https_exchange::Init_exception) { return STATUS_FAILED; }
}


Status File_uploader::upload_directory(Path const &path)
{
	log("uploading every file in directory '", path, "'");

	try {
		Directory directory { path };
		Status status = STATUS_OK;

		directory.for_each_file([&] (Path const &file) {

			/* after the first failure the other files are left alone */
			if (!success(status))
				return;

			/* an upload answer without correlation ID fails that file */
			try { status = upload_file(file); }
			catch (JSON::Exception) { status = STATUS_FAILED; }
		});
		return status;
	}
	catch (Directory::Open_exception const &e) {
		error("failed to open directory '", path, "': ", Cstring(strerror(e.error)));
	}
	catch (Directory::Iterate_exception const &e) {
		error("failed to iterate directory '", path, "': ", Cstring(strerror(e.error)));
	}
	return STATUS_FAILED;
}
