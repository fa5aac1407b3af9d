/*
 * \brief  File uploader against a real HTTPS peer: requests, status rules,
 *         failures and the walk of a directory
 *
 * The test binary defines the libc's 'fread' itself, so that a read error
 * can hit a file in the middle of its transfer.
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/upload/file_upload_urls.h>
#include <agent/upload/file_uploader.h>
#include <tests/upload/https_peer.h>

/* libc includes */
#include <dlfcn.h>
#include <stdio.h>
#include <sys/stat.h>

/* standard includes */
#include <optional>
#include <regex>
#include <set>

using namespace Upload_test;
using Azure_iot_client::File_uploader;
using Azure_iot_client::File_upload_urls;
using Azure_iot_client::Status;
using Kinds = std::vector<std::string>;
using Lines = std::vector<std::string>;
using std::string;


/* reads of the file at this path fail after its first piece */
static string unreadable_path { };

// Drives File_uploader through whole uploads against a live HTTPS peer and checks the returned
// status, the log and the requests the peer recorded. The fixture starts a peer and an uploader
// for each test, and start() replaces both when a test needs another script or CA. Tests then
// create files below the peer's directory, upload them and read the requests back. The global
// unreadable_path links the read-error test with this fread, which lets the first read of that
// file pass and returns 0 for later ones.
extern "C" size_t fread(void *dst, size_t size, size_t count, FILE *file)
{
	using Fread = size_t (*)(void *, size_t, size_t, FILE *);
	// RTLD_NEXT finds the definition after this one in the search order; calling fread by name
	// here would recurse forever.
	static Fread const real_fread = (Fread)dlsym(RTLD_NEXT, "fread");
	// Counts reads of the matching path only, as the increment comes last in the && chain. It runs
	// on for the whole process, so a second test with an unreadable file would see it fail from
	// its first read.
	static unsigned reads = 0;

	if (!unreadable_path.empty()) {
		char link[64], target[4096];
		// A FILE does not know its path, but the link of its descriptor does. readlink adds no
		// terminating zero, hence the string built from the length n.
		snprintf(link, sizeof(link), "/proc/self/fd/%d", fileno(file));
		ssize_t const n = readlink(link, target, sizeof(target) - 1);
		if (n > 0 && string(target, size_t(n)) == unreadable_path && reads++ > 0)
			return 0;
	}
	return real_fread(dst, size, count, file);
}


// Header lists are compared in order, so these follow the order in which the uploader sends them.
static Headers const REQUEST_HEADERS {
	{ "User-Agent", "cloudlink" }, { "Content-Type", "application/json" },
	{ "Accept", "application/json" } };

static Headers const BLOB_HEADERS {
	{ "User-Agent", "cloudlink" }, { "x-ms-blob-type", "BlockBlob" } };

static Headers const NOTIFICATION_HEADERS {
	{ "User-Agent", "cloudlink" }, { "Content-Type", "application/json" } };

// Requests are filtered by these names before the comparison, because libcurl adds headers of its
// own, such as "Host".
static std::vector<string> const HEADER_NAMES {
	"User-Agent", "Content-Type", "Accept", "x-ms-blob-type" };

/* the PUT and the notification keep the "Accept" header of libcurl */
static std::vector<string> const NAMES_BUT_ACCEPT {
	"User-Agent", "Content-Type", "x-ms-blob-type" };

static string const BLOB_PUT     = "blob_put";
static string const NOTIFICATION = "upload_notification";
static string const REQUEST      = "upload_request";

static Kinds const ONE_FILE { REQUEST, BLOB_PUT, NOTIFICATION };

// Body expected in the notification, where 'status' is that of the blob transfer. For example, (2,
// 403) gives "correlation-2", false, 403 and "File upload failed".
static string notification_text(unsigned correlation, unsigned status)
{
	bool const ok = status >= 200 && status <= 299;
	return "{ \"correlationId\": \"correlation-" + std::to_string(correlation) + "\","
	       " \"isSuccess\": " + (ok ? "true" : "false") + ","
	       " \"statusCode\": " + std::to_string(status) + ","
	       " \"statusDescription\": \""
	       + (ok ? "File uploaded successfully" : "File upload failed") + "\" }";
}


/*
 * Script of the peer: the first requests of 'kind' get these answers
 */
using Answer = std::pair<unsigned, string>;

// For example, (BLOB_PUT, { { 403, "" } }) gives {"blob_put": [{"status": 403, "body": ""}]}.
// Bodies are often JSON themselves, so they are escaped to fit into a JSON string.
static string script(string const &kind, std::vector<Answer> const &answers)
{
	string text = "{\"" + kind + "\": [";
	for (Answer const &answer : answers) {
		string body;
		for (char c : answer.second) {
			char escaped[8];
			snprintf(escaped, sizeof(escaped), "\\u%04x", unsigned(c));
			body += (c == '"' || c == '\\') ? string("\\") + c
			      : (unsigned char)c < 0x20   ? string(escaped) : string(1, c);
		}
		// The address tells the first answer from the others, which works only because the loop
		// variable is a reference.
		text += (&answer == &answers[0] ? "" : ", ");
		text += "{\"status\": " + std::to_string(answer.first) + ", \"body\": \"" + body + "\"}";
	}
	return text + "]}";
}


// Peer and uploader are optionals so that one test can run several cases, each with a new pair.
// The log in 'env' outlives such a restart, so tests that check it per case clear it after
// start().
struct Uploader : testing::Test
{
	Host_test::Env env { };

	std::optional<Https_peer> peer { };
	std::optional<File_uploader> uploader { };

	string files { };   /* directory of the files to upload */

	void SetUp() override { start(); }

	void TearDown() override { unreadable_path.clear(); }

	/**
	 * Start the peer with 'script' and an uploader of device-1 towards it
	 */
	void start(string const &script = "{}", string const &ca = "ca.pem")
	{
		// The uploader goes first because its TLS files lie in the peer's directory, which the
		// peer's destructor deletes. Files made before a restart vanish with it, so each case has
		// to create its own after start().
		uploader.reset();
		peer.reset();
		peer.emplace(script);
		files = peer->path("files");
		std::filesystem::create_directory(files);

		File_upload_urls const urls { peer->host().c_str(), "device-1" };
		uploader.emplace(urls.request, urls.notification, tls(ca));
	}

	/* the paths live as long as the test, the uploader keeps pointers */
	string ca_path { }, certificate_path { }, key_path { };

	// The result points into the three member strings. Assigning them anew can invalidate earlier
	// pointers, so this may run only while no uploader uses them; start() has reset the old one by
	// then.
	Azure_iot_client::Tls_files tls(string const &ca)
	{
		ca_path          = peer->path(ca);
		certificate_path = peer->path("client.pem");
		key_path         = peer->path("client.key");
		return { ca_path.c_str(), certificate_path.c_str(), key_path.c_str() };
	}

	string file(string const &name, string const &content)
	{
		string const path = files + "/" + name;
		// The temporary stream closes at the end of this statement, so the content is on disk
		// before an upload starts.
		std::ofstream(path, std::ios::binary) << content;
		return path;
	}

	Status upload(string const &path) {
		return uploader->upload_file(File_uploader::Path(path.c_str())); }

	Status upload_directory(string const &path) {
		return uploader->upload_directory(File_uploader::Path(path.c_str())); }

	// Searches for a part of a line, so that a secret is also found in the middle of a longer
	// message.
	bool logged_anywhere(string const &text) const
	{
		for (string const &line : env.log())
			if (line.find(text) != string::npos)
				return true;
		return false;
	}
};


TEST_F(Uploader, one_file_takes_the_three_exchanges_of_the_api)
{
	string const content = string("line 1\n\0\xff binary\n", 17) + string(100000, 'x');
	string const path = file("messages", content);

	// The result is the status of the notification; the 201 of the blob transfer shows up only in
	// the notification's body.
	EXPECT_EQ(204, upload(path));

	std::vector<Request> const requests = peer->requests();
	// This has to be an ASSERT, as the accesses to requests[0] to requests[2] rely on the count.
	ASSERT_EQ(ONE_FILE, peer->kinds());

	/* the upload request names the blob after the file and the time */
	Request const &request = requests[0];
	EXPECT_EQ("POST", request.method);
	EXPECT_EQ("/devices/device-1/files?api-version=2020-03-13", request.url);
	EXPECT_EQ(REQUEST_HEADERS, request.only(HEADER_NAMES));
	std::smatch match;
	ASSERT_TRUE(std::regex_match(request.body, match,
		std::regex(R"re(\{"blobName":"(messages_\d{8}T\d{6}Z)"\})re"))) << request.body;
	// The time in the name is not known in advance, so the blob name is taken from the request and
	// reused for the URL and the log below.
	string const blob = match[1];

	/* the bytes go to the SAS URI of the answer */
	Request const &put = requests[1];
	EXPECT_EQ("PUT", put.method);
	EXPECT_EQ("/uploads/device-1/" + blob + "?sv=2018-03-28&sr=b&sp=rw&sig=token-1", put.url);
	EXPECT_EQ(BLOB_HEADERS, put.only(NAMES_BUT_ACCEPT));
	EXPECT_EQ(content, put.body);

	Request const &notification = requests[2];
	EXPECT_EQ("POST", notification.method);
	EXPECT_EQ("/devices/device-1/files/notifications/?api-version=2020-03-13",
	          notification.url);
	EXPECT_EQ(NOTIFICATION_HEADERS, notification.only(NAMES_BUT_ACCEPT));
	EXPECT_EQ(notification_text(1, 201), notification.body);

	/* every exchange presents the device's certificate */
	for (Request const &r : requests)
		EXPECT_EQ("device-1", r.peer) << r.kind;

	Lines const expected {
		"requesting SAS URI for uploading file '" + blob + "' to blob storage",
		"uploading file at '" + path + "' to blob storage",
		"notifying IoT Hub of file upload, response code was201" };
	// Comparing the whole log also proves that no further line, for instance one with the SAS
	// token, was written.
	EXPECT_EQ(expected, env.log());
}


TEST_F(Uploader, empty_and_large_files_arrive_byte_for_byte)
{
	// Seven bytes beyond 5 MiB make the last piece of the transfer a partial one for any
	// power-of-two buffer above one byte. The bytes vary with the position: at index 1, 7919 >> 3
	// is 989, cut to 0xdd.
	string large(5 * 1024 * 1024 + 7, '\0');
	for (size_t i = 0; i < large.size(); i++)
		large[i] = char((i * 7919) >> 3);

	EXPECT_EQ(204, upload(file("empty", "")));
	EXPECT_EQ(204, upload(file("large", large)));

	std::vector<Request> const requests = peer->requests();
	// Each file takes three requests, so the blobs are at index 1 and 4 and the second
	// notification is at 5.
	ASSERT_EQ(6u, requests.size());
	EXPECT_EQ("", requests[1].body);
	EXPECT_EQ(large, requests[4].body);
	EXPECT_EQ(notification_text(2, 201), requests[5].body);
}


struct Status_case
{
	char const *what;
	string      script;
	unsigned    status;          /* of the file */
	Kinds       kinds;           /* requests the peer saw */
	unsigned    notified;        /* blob status in the notification, 0 for none */
};

// A request answered by anything but 200 ends the file with that status. After that, the blob's
// status goes only into the notification, and the notification's own status becomes the result.
// Hence a blob refused with 403 still gives 204, while a notification refused with 400 gives 400.
static Status_case const STATUS_CASES[] = {
	{ "request answered 201 is no SAS URI",
	  script(REQUEST, { { 201, "" } }), 201, { REQUEST }, 0 },
	{ "request refused",
	  script(REQUEST, { { 403, "{\"sasToken\": \"?sig=refused\"}" } }), 403, { REQUEST }, 0 },
	{ "blob answered 200",
	  script(BLOB_PUT, { { 200, "" } }), 204, ONE_FILE, 200 },
	{ "blob refused",
	  script(BLOB_PUT, { { 403, "" } }), 204, ONE_FILE, 403 },
	{ "notification refused",
	  script(NOTIFICATION, { { 400, "" } }), 400, ONE_FILE, 201 },
	{ "notification answered 200",
	  script(NOTIFICATION, { { 200, "" } }), 200, ONE_FILE, 201 },
};

TEST_F(Uploader, status_of_a_file_follows_the_exchanges)
{
	for (Status_case const &c : STATUS_CASES) {
		// The new peer counts from the start again, which is why each case expects correlation 1.
		start(c.script);
		env.clear_log();

		EXPECT_EQ(c.status, upload(file("a", "content"))) << c.what;
		EXPECT_EQ(c.kinds, peer->kinds()) << c.what;
		if (c.notified) {
			EXPECT_EQ(notification_text(1, c.notified), peer->requests().back().body)
				<< c.what;
		}

		/* failed HTTP statuses are logged by libcurl's text, bodies never */
		if (c.status >= 400 || c.notified >= 400) {
			EXPECT_TRUE(env.logged("Error: curl failed:HTTP response code said error"))
				<< c.what;
		}
		// The refused answer carries "?sig=refused" in its body, so this also covers tokens in
		// error responses.
		EXPECT_FALSE(logged_anywhere("sig=")) << c.what;
	}
}


TEST_F(Uploader, an_answer_without_a_usable_sas_uri_stops_the_file)
{
	// The peer answers 200 in each case, so the 500 expected below is the uploader's own. When
	// parsing fails, the lookup of the members still runs and reports 'hostName' missing; a
	// well-formed answer leaves only the lookup error. The last body exceeds the 8192 bytes by its
	// padding of 8200 alone.
	struct Case { char const *what; string body; Lines errors; } const cases[] = {
		{ "no JSON", "sasToken=?sig=secret-1",
		  { "Error: JSON: failed to parse response of 22 bytes",
		    "Error: received invalid JSON response from Azure while uploading file!",
		    "Error: JSON: no such key: 'hostName'",
		    "Error: failed to construct SAS URI" } },
		{ "cut short", "{\"correlationId\": \"c\", \"sasToken\": \"?sig=secret-2",
		  { "Error: JSON: failed to parse response of 49 bytes",
		    "Error: received invalid JSON response from Azure while uploading file!",
		    "Error: JSON: no such key: 'hostName'",
		    "Error: failed to construct SAS URI" } },
		{ "member missing",
		  R"({"hostName": "h", "containerName": "c", "sasToken": "?sig=secret-3"})",
		  { "Error: JSON: no such key: 'blobName'", "Error: failed to construct SAS URI" } },
		{ "member no string",
		  R"({"hostName": "h", "containerName": 7, "blobName": "b", "sasToken": "?s"})",
		  { "Error: JSON: not an instance of 'string'",
		    "Error: failed to construct SAS URI" } },
		{ "no object", R"(["?sig=secret-4"])",
		  { "Error: JSON: no such key: 'hostName'", "Error: failed to construct SAS URI" } },
		{ "too long", R"({"sasToken": "?sig=secret-5", "padding": ")" + string(8200, 'p') + "\"}",
		  { "Error: JSON: response longer than 8192 bytes",
		    "Error: received invalid JSON response from Azure while uploading file!",
		    "Error: JSON: no such key: 'hostName'",
		    "Error: failed to construct SAS URI" } },
	};
	for (Case const &c : cases) {
		start(script(REQUEST, { { 200, c.body } }));
		env.clear_log();

		EXPECT_EQ(500, upload(file("a", "content"))) << c.what;
		EXPECT_EQ(Kinds { REQUEST }, peer->kinds()) << c.what;

		Lines errors;
		// Only errors are compared, as the other lines contain the blob name with its varying
		// time. Searching backwards from position 0 tests for a prefix.
		for (string const &line : env.log())
			if (line.rfind("Error: ", 0) == 0)
				errors.push_back(line);
		EXPECT_EQ(c.errors, errors) << c.what;
		EXPECT_FALSE(logged_anywhere("secret")) << c.what;
	}
}


TEST_F(Uploader, a_file_never_goes_to_the_sas_uri_of_an_earlier_one)
{
	// Both files go through one uploader. If members of the first answer survived the second,
	// unusable one, the file "b" would be sent to the first URI and a second "blob_put" would show
	// up.
	start(script(REQUEST, { { 200, R"({"correlationId": "c1", "hostName": "@HOST@",
	                                    "containerName": "k", "blobName": "b",
	                                    "sasToken": "?sig=1"})" },
	                        { 200, "not JSON" } }));

	EXPECT_EQ(204, upload(file("a", "first")));
	EXPECT_EQ(500, upload(file("b", "second")));

	EXPECT_EQ((Kinds { REQUEST, BLOB_PUT, NOTIFICATION, REQUEST }), peer->kinds());
}


TEST_F(Uploader, an_answer_without_correlation_id_leaves_the_hub_unnotified)
{
	start(script(REQUEST, { { 200, R"({"hostName": "@HOST@", "containerName": "k",
	                                    "blobName": "b", "sasToken": "?sig=1"})" } }));

	// The correlation ID is looked up only after the transfer, so the blob has already arrived
	// when the exception leaves upload_file. In upload_directory the same case ends as status 500.
	EXPECT_THROW(upload(file("a", "content")), JSON::Exception);
	EXPECT_TRUE(env.logged("Error: JSON: no such key: 'correlationId'"));
	EXPECT_EQ((Kinds { REQUEST, BLOB_PUT }), peer->kinds());
}


TEST_F(Uploader, a_file_that_cannot_be_read_is_reported_as_failed)
{
	/* a pipe can be opened but has no size */
	int pipe_ends[2];
	// Both ends stay open until the loop is done, because the path below /proc exists only as long
	// as the descriptor.
	ASSERT_EQ(0, pipe(pipe_ends));
	string const pipe_path = "/proc/self/fd/" + std::to_string(pipe_ends[0]);

	struct Case { char const *what; string path; string error; } const cases[] = {
		{ "vanished", files + "/gone", "failed to open file '" + files + "/gone' for transfer" },
		{ "no size",  pipe_path, "failed to determine size of file '" + pipe_path + "'" },
	};
	for (Case const &c : cases) {
		start();
		env.clear_log();

		// The local failure is not the result: the hub is told status 500 and accepts that with
		// 204. No PUT is sent for such a file.
		EXPECT_EQ(204, upload(c.path)) << c.what;
		EXPECT_EQ((Kinds { REQUEST, NOTIFICATION }), peer->kinds()) << c.what;
		EXPECT_EQ(notification_text(1, 500), peer->requests().back().body) << c.what;
		EXPECT_TRUE(env.logged("Error: " + c.error)) << c.what;
	}
	close(pipe_ends[0]);
	close(pipe_ends[1]);
}


TEST_F(Uploader, a_read_error_aborts_the_transfer)
{
	// The file has to take more than one fread, because the first one succeeds.
	string const path = file("unreadable", string(1024 * 1024, 'r'));
	unreadable_path = path;

	EXPECT_EQ(204, upload(path));
	EXPECT_TRUE(env.logged("Error: failed to read file for transfer"));
	EXPECT_TRUE(env.logged("Error: curl failed:"));

	/* no complete blob reached the peer, and the hub hears of the failure */
	Kinds const kinds = peer->kinds();
	// Only the last kind is checked, which leaves open whether the peer records the aborted PUT.
	ASSERT_EQ(NOTIFICATION, kinds.back());
	EXPECT_EQ(notification_text(1, 500), peer->requests().back().body);
	for (Request const &request : peer->requests())
		EXPECT_NE(string(1024 * 1024, 'r'), request.body);
}


TEST_F(Uploader, the_blob_name_is_sent_as_a_json_string)
{
	(void)upload(file("say \"hi\" \\ \x01 \xc3\xa4", "x"));

	// The status was ignored above, since only the name in the first request matters here.
	string const body = peer->requests().at(0).body;
	EXPECT_TRUE(std::regex_match(body, std::regex(
		R"(\{"blobName":"say \\"hi\\" \\\\ \\u0001 \xc3\xa4_\d{8}T\d{6}Z"\})"))) << body;

	// Parsing proves the body to be valid JSON independently of the pattern; the parsed object
	// belongs to the test and is released by json_object_put.
	json_object * const parsed = json_tokener_parse(body.c_str());
	ASSERT_NE(nullptr, parsed);
	json_object_put(parsed);
}


TEST_F(Uploader, the_blob_name_is_percent_encoded_in_the_blob_uri)
{
	string const path = file("boot log #2 100%", "content");

	EXPECT_EQ(204, upload(path));
	ASSERT_EQ(ONE_FILE, peer->kinds());

	Request const put = peer->requests()[1];
	// Space, '#' and '%' become %20, %23 and %25. A bare '#' would start a fragment and cut the
	// rest off the URI, SAS token included. The query must keep its '?', '=' and '&' unencoded.
	EXPECT_TRUE(std::regex_match(put.url, std::regex(
		R"(/uploads/device-1/boot%20log%20%232%20100%25_\d{8}T\d{6}Z\?sv=.*&sig=token-1)")))
		<< put.url;
	EXPECT_EQ("content", put.body);
	EXPECT_EQ(notification_text(1, 201), peer->requests()[2].body);
}


TEST_F(Uploader, the_peer_and_its_host_name_are_verified)
{
	struct Case { char const *server, *ca; bool trusted; } const cases[] = {
		{ "server",    "ca.pem",       true  },
		{ "server",    "ca",           true  },    /* a directory of hashed certificates */
		{ "untrusted", "ca.pem",       false },
		{ "misnamed",  "ca.pem",       false },
		{ "server",    "other_ca.pem", false },
	};
	for (Case const &c : cases) {
		start(string("{\"server\": \"") + c.server + "\"}", c.ca);
		env.clear_log();

		Status const status = upload(file("a", "content"));
		string const what = string(c.server) + " with " + c.ca;
		if (c.trusted) {
			EXPECT_EQ(204, status) << what;
			EXPECT_EQ(ONE_FILE, peer->kinds()) << what;
		} else {
			EXPECT_EQ(500, status) << what;
			// Verification fails during the TLS handshake, before any HTTP request is sent, so the
			// peer records nothing and the uploader returns its own 500.
			EXPECT_EQ(Kinds { }, peer->kinds()) << what;
			EXPECT_TRUE(env.logged("Error: curl failed:")) << what;
		}
	}
}


/*
 * Uploads of a directory
 */

TEST_F(Uploader, a_directory_without_regular_files_uploads_nothing)
{
	std::filesystem::create_directory(files + "/sub");
	std::filesystem::create_directory_symlink(files + "/sub", files + "/link");

	// One directory is empty, the other holds just a subdirectory and a link to it; both have to
	// count as having no files.
	for (string const &dir : { peer->path("empty"), files }) {
		std::filesystem::create_directories(dir);
		env.clear_log();

		// Without any file there is no answer from the hub to return, and the result is 200
		// instead of the usual 204.
		EXPECT_EQ(200, upload_directory(dir)) << dir;
		EXPECT_EQ(Lines { "uploading every file in directory '" + dir + "'" }, env.log());
	}
	EXPECT_EQ(Kinds { }, peer->kinds());
}


TEST_F(Uploader, every_regular_file_of_a_directory_becomes_a_blob)
{
	file("a", "first");
	file("b", "second");

	EXPECT_EQ(204, upload_directory(files));

	std::vector<Request> const requests = peer->requests();
	ASSERT_EQ(6u, requests.size());
	// The order of directory entries is not defined, so the contents are compared as a set. The
	// correlation numbers follow the order of the uploads and can be checked by index.
	EXPECT_EQ((std::set<string> { "first", "second" }),
	          (std::set<string> { requests[1].body, requests[4].body }));
	EXPECT_EQ(notification_text(1, 201), requests[2].body);
	EXPECT_EQ(notification_text(2, 201), requests[5].body);
}


TEST_F(Uploader, the_first_failing_file_ends_the_uploads)
{
	struct Case { char const *what; string script; unsigned status; Kinds kinds; };
	// Two files are present, yet the kinds stop within the first one's exchanges. The last case
	// also shows that upload_directory turns the exception of upload_file into 500.
	Case const cases[] = {
		{ "upload request refused", script(REQUEST, { { 403, "" } }), 403, { REQUEST } },
		{ "notification refused", script(NOTIFICATION, { { 400, "" } }), 400, ONE_FILE },
		{ "no correlation ID", script(REQUEST, { { 200, R"({"hostName": "@HOST@",
		  "containerName": "k", "blobName": "b", "sasToken": "?s"})" } }), 500,
		  { REQUEST, BLOB_PUT } },
	};
	for (Case const &c : cases) {
		// Each start() creates an empty directory, so both files are made anew in each case.
		start(c.script);
		file("a", "first");
		file("b", "second");

		EXPECT_EQ(c.status, upload_directory(files)) << c.what;
		EXPECT_EQ(c.kinds, peer->kinds()) << c.what;
	}
}


TEST_F(Uploader, a_directory_that_cannot_be_read_fails_the_upload)
{
	string const missing = files + "/missing";

	// A missing directory is an error, unlike an empty one, which gives 200.
	EXPECT_EQ(500, upload_directory(missing));
	EXPECT_TRUE(env.logged("Error: failed to open directory '" + missing
	                       + "': No such file or directory"));
	EXPECT_EQ(Kinds { }, peer->kinds());
}


TEST_F(Uploader, a_path_longer_than_255_characters_is_cut)
{
	/* a name that makes the path 260 characters long */
	string const name(260 - files.size() - 1, 'n');
	file(name, "content");
	// The path has 260 characters, and its first 255 name a file that does not exist. The upload
	// therefore runs like that of a vanished file: no PUT, and a notification with status 500 that
	// the hub answers with 204.
	string const cut = (files + "/" + name).substr(0, 255);

	EXPECT_EQ(204, upload_directory(files));
	EXPECT_TRUE(env.logged("Error: failed to open file '" + cut + "' for transfer"));
	EXPECT_EQ((Kinds { REQUEST, NOTIFICATION }), peer->kinds());
	EXPECT_EQ(notification_text(1, 500), peer->requests().back().body);
}
