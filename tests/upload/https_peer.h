/*
 * \brief  The file-upload API and blob storage played by a real HTTPS peer
 *
 * Each peer runs tests/upload/https_peer.py on a free loopback port, with
 * TLS files of its own made by tests/mqtt/make_tls_files.sh, and demands
 * the client certificate "device-1". Requests are read back as the peer
 * received them.
 */

#ifndef _TESTS__UPLOAD__HTTPS_PEER_H_
#define _TESTS__UPLOAD__HTTPS_PEER_H_

/* json-c includes */
#include <json-c/json.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace Upload_test {

	struct Request;
	class  Https_peer;

	using Header  = std::pair<std::string, std::string>;
	using Headers = std::vector<Header>;

	inline std::string content_of(std::string const &path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream content;
		content << in.rdbuf();
		return content.str();
	}
}


/**
 * One request as the peer received it
 */
struct Upload_test::Request
{
	/* "upload_request", "put_block", "put_block_list", "upload_notification" */
	std::string kind;
	std::string method, url, peer, body;
	Headers     headers;

	std::string blob;      /* what a block list committed */

	/**
	 * Headers of the given names, in the order they were sent
	 */
	Headers only(std::vector<std::string> const &names) const
	{
		Headers result;
		for (Header const &header : headers)
			for (std::string const &name : names)
				if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
					result.push_back(header);
		return result;
	}
};


class Upload_test::Https_peer
{
	private:

		std::filesystem::path _dir;
		pid_t                 _pid { -1 };
		unsigned              _port { 0 };

		static std::string _text(json_object *object, char const *key)
		{
			json_object *value = nullptr;
			json_object_object_get_ex(object, key, &value);
			return value ? json_object_get_string(value) : "";
		}

	public:

		/**
		 * Start a peer that answers as 'script' says (see https_peer.py)
		 */
		Https_peer(std::string const &script = "{}")
		{
			char name[] = "/tmp/upload-test-XXXXXX";
			if (!mkdtemp(name))
				throw std::runtime_error("mkdtemp failed");
			_dir = name;

			std::string const make = std::string("/bin/sh " TLS_SCRIPT " ") + name;
			if (std::system(make.c_str()) != 0)
				throw std::runtime_error("TLS files not made");

			_pid = fork();
			if (_pid == 0) {
				std::string const out = (_dir / "peer.out").string();
				freopen(out.c_str(), "w", stdout);
				freopen(out.c_str(), "a", stderr);
				execl("/usr/bin/python3", "python3", PEER_SCRIPT, name, script.c_str(),
				      (char *)nullptr);
				_exit(127);
			}

			std::string const port_file = (_dir / "port").string();
			for (int i = 0; i < 1000 && !std::filesystem::exists(port_file); i++) {
				if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
					_pid = -1;
					throw std::runtime_error("peer ended: " + content_of(path("peer.out")));
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
			_port = unsigned(std::stoul(content_of(port_file)));
		}

		~Https_peer()
		{
			if (_pid > 0) {
				kill(_pid, SIGTERM);
				waitpid(_pid, nullptr, 0);
			}
			std::filesystem::remove_all(_dir);
		}

		/**
		 * Host part of the peer's URLs, as "localhost:<port>"
		 */
		std::string host() const { return "localhost:" + std::to_string(_port); }

		/**
		 * Whether the peer has received 'count' requests of 'kind'
		 */
		bool received(std::string const &kind, size_t count = 1) const
		{
			size_t n = 0;
			for (Request const &request : requests())
				n += request.kind == kind;
			return n >= count;
		}

		std::string path(std::string const &name) const { return (_dir / name).string(); }

		std::vector<Request> requests() const
		{
			std::vector<Request> requests;
			std::istringstream lines(content_of(path("requests.jsonl")));
			for (std::string line; std::getline(lines, line); ) {
				json_object *entry = json_tokener_parse(line.c_str());
				/* the body comes from the file that keeps it byte for byte */
				Request request { _text(entry, "kind"), _text(entry, "method"),
				                  _text(entry, "url"), _text(entry, "peer"),
				                  content_of(_text(entry, "body")), { },
				                  content_of(_text(entry, "blob")) };

				json_object *headers = nullptr;
				json_object_object_get_ex(entry, "headers", &headers);
				for (size_t i = 0; i < json_object_array_length(headers); i++) {
					json_object *header = json_object_array_get_idx(headers, i);
					request.headers.push_back({
						json_object_get_string(json_object_array_get_idx(header, 0)),
						json_object_get_string(json_object_array_get_idx(header, 1)) });
				}
				json_object_put(entry);
				requests.push_back(request);
			}
			return requests;
		}

		std::vector<std::string> kinds() const
		{
			std::vector<std::string> kinds;
			for (Request const &request : requests())
				kinds.push_back(request.kind);
			return kinds;
		}
};

#endif /* _TESTS__UPLOAD__HTTPS_PEER_H_ */
