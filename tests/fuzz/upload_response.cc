/*
 * \brief  Fuzz target: the file uploader's parsing of the hub's answer to
 *         an upload request, through libcurl and its real write callback
 *
 * A peer on a loopback port plays the file-upload API over plain HTTP: it
 * answers the upload request with the status and body of the input, the
 * body sent in chunks of a size the input chooses, and records the
 * notification. The file to upload is removed once its upload has started,
 * so no transfer leaves this machine. A usable answer leads to one
 * notification that carries its correlation ID and the failed transfer; any
 * other answer ends the upload with a failure and no notification. No part
 * of the SAS token goes into the log, which stays printable.
 */

/* Genode includes */
#include <host_test/env.h>

/* libc includes */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/* standard includes */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

/* library includes */
#include <json-c/json.h>

/* local includes */
#include <agent/upload/file_uploader.h>
#include <tests/fuzz/fuzz.h>

using Azure_iot_client::File_uploader;
using Fuzz::check;
using std::string;

namespace {

	/* what the peer answers to the next upload request */
	struct Answer { unsigned status; string body; size_t chunk; };

	class Peer
	{
		private:

			int         _socket { -1 };
			unsigned    _port   { 0 };
			std::mutex  _mutex  { };
			Answer      _answer { 200, "", 1 };

			std::optional<string> _notification { };

			static bool _read_request(int fd, string &head, string &body);
			void _serve(int fd);

		public:

			Peer();

			unsigned port() const { return _port; }

			/* the answer to the next upload request, forgetting the last notification */
			void answer(Answer const &);

			std::optional<string> notification();
	};

	struct Setting
	{
		Host_test::Env env  { };
		Peer           peer { };

		string const base { "http://127.0.0.1:" + std::to_string(peer.port()) };

		string const directory { std::filesystem::temp_directory_path()
		                         / ("upload-fuzz-" + std::to_string(getpid())) };

		File_uploader uploader { env,
			(base + "/devices/device-1/files?api-version=2020-03-13").c_str(),
			(base + "/devices/device-1/files/notifications/?api-version=2020-03-13").c_str(),
			{ "/nonexistent/ca.pem", "/nonexistent/certificate", "/nonexistent/key" } };

		~Setting() { std::filesystem::remove_all(directory); }
	};

	Setting &setting()
	{
		/* no proxy of the environment may take the loopback connections elsewhere */
		setenv("no_proxy", "*", 1);
		static Setting instance { };
		return instance;
	}
}


Peer::Peer()
{
	_socket = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address { };
	address.sin_family      = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	check(_socket >= 0 && bind(_socket, (sockaddr *)&address, sizeof(address)) == 0
	      && listen(_socket, 16) == 0
	      && getsockname(_socket, (sockaddr *)&address, &length) == 0,
	      "the peer listens on loopback");
	_port = ntohs(address.sin_port);

	std::thread([this] {
		for (;;) {
			int const fd = accept(_socket, nullptr, nullptr);
			if (fd >= 0) _serve(fd);
		}
	}).detach();
}


bool Peer::_read_request(int fd, string &head, string &body)
{
	string data;
	char   buffer[4096];
	size_t end = string::npos;
	while ((end = data.find("\r\n\r\n")) == string::npos) {
		ssize_t const n = read(fd, buffer, sizeof(buffer));
		if (n <= 0) return false;
		data.append(buffer, size_t(n));
	}
	head = data.substr(0, end);
	body = data.substr(end + 4);

	size_t const field = head.find("Content-Length: ");
	size_t const wanted = field == string::npos ? 0 : std::strtoul(head.c_str() + field + 16,
	                                                                nullptr, 10);
	while (body.size() < wanted) {
		ssize_t const n = read(fd, buffer, sizeof(buffer));
		if (n <= 0) return false;
		body.append(buffer, size_t(n));
	}
	return true;
}


void Peer::_serve(int fd)
{
	auto send_all = [&] (string const &text) {
		for (size_t sent = 0; sent < text.size(); ) {
			ssize_t const n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
			if (n <= 0) return;
			sent += size_t(n);
		}
	};

	string head, body;
	if (_read_request(fd, head, body)) {
		if (head.find(" /devices/device-1/files/notifications/") != string::npos) {
			{
				std::lock_guard<std::mutex> guard { _mutex };
				_notification = body;
			}
			send_all("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
		} else {
			Answer answer;
			{
				std::lock_guard<std::mutex> guard { _mutex };
				answer = _answer;
			}
			send_all("HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\n"
			         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
			char size[32];
			for (size_t at = 0; at < answer.body.size(); at += answer.chunk) {
				string const piece = answer.body.substr(at, answer.chunk);
				snprintf(size, sizeof(size), "%zx\r\n", piece.size());
				send_all(size + piece + "\r\n");
			}
			send_all("0\r\n\r\n");
		}
	}
	close(fd);
}


void Peer::answer(Answer const &answer)
{
	std::lock_guard<std::mutex> guard { _mutex };
	_answer = answer;
	_notification.reset();
}


std::optional<string> Peer::notification()
{
	std::lock_guard<std::mutex> guard { _mutex };
	return _notification;
}


/* the correlation ID of 'answer', false if it has none that is not null */
static bool correlation_of(json_object *answer, json_object *&correlation)
{
	return json_object_object_get_ex(answer, "correlationId", &correlation) && correlation;
}


/* the member 'key' of 'object' if it is a string */
static std::optional<string> string_member(json_object *object, char const *key)
{
	json_object *member = nullptr;
	if (!json_object_object_get_ex(object, key, &member)
	 || !json_object_is_type(member, json_type_string))
		return { };
	return string(json_object_get_string(member));
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Setting &s = setting();
	Fuzz::Input input { data, size };

	static unsigned const statuses[] = { 200, 200, 200, 201, 400, 403, 500 };
	unsigned const status = statuses[input.byte() % (sizeof(statuses)/sizeof(statuses[0]))];
	size_t   const chunk  = 1 + input.byte() * 64 + input.byte();
	string   const body   = input.rest();
	s.peer.answer({ status, body, chunk });

	/* what a usable answer is: a JSON object of at most 8 KiB with the four strings */
	json_object *answer = nullptr;
	if (status == 200 && body.size() <= 8192 && body.find('\0') == string::npos) {
		json_tokener *tokener = json_tokener_new_ex(JSON::MAX_DEPTH);
		answer = json_tokener_parse_ex(tokener, body.c_str(), int(body.size() + 1));
		bool const whole = json_tokener_get_error(tokener) == json_tokener_success
		                && body.find_first_not_of(" \t\n\r",
		                       json_tokener_get_parse_end(tokener)) == string::npos;
		json_tokener_free(tokener);
		if (!whole) { json_object_put(answer); answer = nullptr; }
	}
	bool usable = json_object_is_type(answer, json_type_object);
	for (char const *key : { "hostName", "containerName", "blobName", "sasToken" })
		usable = usable && string_member(answer, key).has_value();

	json_object *correlation = nullptr;
	bool const notified = usable && correlation_of(answer, correlation);

	/* the file vanishes once named in the upload request */
	std::filesystem::create_directories(s.directory);
	string const file = s.directory + "/messages";
	std::ofstream(file) << "log";
	File_uploader::Directory_upload const started =
		s.uploader.upload_directory(File_uploader::Path(s.directory.c_str()));
	std::filesystem::remove(file);
	check(started.status == File_uploader::STATUS_ACCEPTED && started.files == 1,
	      "the upload of the file starts", body);

	/*
	 * The peer answers in real time: after a first virtual second, the clock
	 * is kept from racing past a late answer towards the uploader's minute
	 */
	string const end = "upload of directory '" + s.directory + "' ended with status ";
	std::optional<unsigned> result { };
	for (unsigned tick = 0; tick < 100000 && !result; tick++) {
		s.env.advance_us(10000);
		for (string const &line : s.env.log())
			if (line.find(end) != string::npos)
				result = unsigned(std::stoul(line.substr(line.find(end) + end.size())));
		if (tick >= 100)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	check(result.has_value(), "the upload ends", body);

	std::optional<string> const notification = s.peer.notification();
	check(notification.has_value() == notified,
	      "a usable answer with correlation ID, and only such, leads to a notification", body);
	check(*result == (notified ? 204 : (status == 200 ? 500 : status)),
	      "the file's status follows the exchanges", body);

	if (notified) {
		json_object *sent = json_tokener_parse(notification->c_str());
		json_object *wanted = json_object_new_object();
		json_object_object_add(wanted, "correlationId",     json_object_get(correlation));
		json_object_object_add(wanted, "isSuccess",         json_object_new_boolean(false));
		json_object_object_add(wanted, "statusCode",        json_object_new_int64(500));
		json_object_object_add(wanted, "statusDescription",
		                       json_object_new_string("File upload failed"));
		bool const equal = json_object_equal(sent, wanted);
		json_object_put(sent);
		json_object_put(wanted);
		check(equal, "the notification tells of the failed transfer", *notification);
	}

	/*
	 * The token opens the blob, it never goes into the log. A token that is
	 * no more than some of the uploader's own words may well stand there, but
	 * these never hold a signature.
	 */
	if (std::optional<string> const token = string_member(answer, "sasToken"))
		if (token->find("sig=") != string::npos)
			for (string const &line : s.env.log())
				check(line.find(*token) == string::npos, "the SAS token stays out of the log",
				      line);

	json_object_put(answer);
	Fuzz::check_printable(s.env.log());
	s.env.forget_history();
	return 0;
}
