/*
 * \brief  File uploader against a real HTTPS peer: requests, blocks, status
 *         rules, failures and the walk of a directory
 *
 * The uploader runs on the test environment's virtual clock, its exchanges
 * against the peer in real time. The test binary defines the libc's
 * 'fopen', 'fseek' and 'fread' itself, so that a file can vanish, lose its
 * size or fail to be read in the middle of its transfer.
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/upload/file_upload_urls.h>
#include <agent/upload/file_uploader.h>
#include <tests/upload/https_peer.h>

/* libc includes */
#include <dlfcn.h>
#include <errno.h>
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


/* the file at each path fails as its name says */
static string vanished_path   { };   /* cannot be opened */
static string unseekable_path { };   /* has no size */
static string unreadable_path { };   /* reads fail after the first piece */

// fseek() and fread() get only the stream, so its path is read back from the link of its
// descriptor. The result is the path as the kernel resolved it, without symbolic links, and empty
// if the link cannot be read. readlink() adds no terminating zero, hence the explicit length.
static string path_of(FILE *file)
{
	char link[64], target[4096];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fileno(file));
	ssize_t const n = readlink(link, target, sizeof(target) - 1);
	return n > 0 ? string(target, size_t(n)) : string();
}

extern "C" FILE *fopen(char const *path, char const *mode)
{
	using Fopen = FILE *(*)(char const *, char const *);
	// RTLD_NEXT finds the next definition after this one, the libc's. A call of fopen() by name
	// would end up here again. The lookup is done once, at the first call.
	static Fopen const real_fopen = (Fopen)dlsym(RTLD_NEXT, "fopen");

	// Compares the path as the caller spells it, without resolving it, so vanished_path must be
	// written just as the uploader composes it: directory, slash, name.
	if (!vanished_path.empty() && vanished_path == path) {
		errno = ENOENT;
		return nullptr;
	}
	return real_fopen(path, mode);
}

extern "C" int fseek(FILE *file, long offset, int whence)
{
	using Fseek = int (*)(FILE *, long, int);
	static Fseek const real_fseek = (Fseek)dlsym(RTLD_NEXT, "fseek");

	// The test for an empty path comes first, because path_of() also returns an empty string when
	// it fails, and to spare other streams the lookup.
	if (!unseekable_path.empty() && path_of(file) == unseekable_path) {
		errno = ESPIPE;
		return -1;
	}
	return real_fseek(file, offset, whence);
}

extern "C" size_t fread(void *dst, size_t size, size_t count, FILE *file)
{
	using Fread = size_t (*)(void *, size_t, size_t, FILE *);
	static Fread const real_fread = (Fread)dlsym(RTLD_NEXT, "fread");
	// Counts for the whole run of the process. The && chain below raises it only for reads of the
	// unreadable file, so the first of them goes through and the later ones return 0.
	static unsigned reads = 0;

	// Sets no error flag on the stream, so the caller has nothing but the short count to go by.
	if (!unreadable_path.empty() && path_of(file) == unreadable_path && reads++ > 0)
		return 0;

	return real_fread(dst, size, count, file);
}


static Headers const REQUEST_HEADERS {
	{ "User-Agent", "cloudlink" }, { "Content-Type", "application/json" },
	{ "Accept", "application/json" } };

static Headers const BLOCK_HEADERS {
	{ "User-Agent", "cloudlink" }, { "Content-Type", "application/xml" } };

static Headers const NOTIFICATION_HEADERS {
	{ "User-Agent", "cloudlink" }, { "Content-Type", "application/json" } };

// The tests compare the headers of these names as a whole. A name that is listed here but absent
// from the expected headers must therefore be absent from the request too, as "Expect" and
// "x-ms-blob-type" are.
static std::vector<string> const HEADER_NAMES {
	"User-Agent", "Content-Type", "Accept", "x-ms-blob-type", "Expect" };

/* the PUTs and the notification keep the "Accept" header of libcurl */
static std::vector<string> const NAMES_BUT_ACCEPT {
	"User-Agent", "Content-Type", "x-ms-blob-type", "Expect" };

// These strings are both the kinds that the peer reports and the keys of its script, so they have
// to match the peer's spelling.
static string const BLOCK        = "put_block";
static string const BLOCK_LIST   = "put_block_list";
static string const NOTIFICATION = "upload_notification";
static string const REQUEST      = "upload_request";

/* a file of one block */
static Kinds const ONE_FILE { REQUEST, BLOCK, BLOCK_LIST, NOTIFICATION };

// Must equal the block size of the uploader, as the tests derive the number of blocks from it: 2 *
// BLOCK_BYTES + 7 bytes make three.
static size_t const BLOCK_BYTES = 4 * 1024 * 1024;

enum : std::uint64_t { STEP_US = 10'000, SECOND_US = 1'000'000 };

/* the block list that commits the blocks of these IDs */
static string block_list(std::vector<string> const &ids)
{
	// Compared byte for byte with the body of the request. Without IDs the result is an empty
	// BlockList element, as expected for an empty file.
	string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
	for (string const &id : ids)
		text += "<Latest>" + id + "</Latest>";
	return text + "</BlockList>";
}

static string notification_text(unsigned correlation, unsigned status)
{
	// 'status' is that of the blob transfer, not of the notification: 201 gives "true", 400 and
	// 503 give "false". 'correlation' numbers the upload requests that one peer answered, starting
	// at 1 again with each start().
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

// Writes the script as JSON. A single answer of 403 with an empty body to REQUEST becomes
// {"upload_request": [{"status": 403, "body": ""}]}. Requests after the last listed answer get the
// usual one of the peer.
static string script(string const &kind, std::vector<Answer> const &answers)
{
	string text = "{\"" + kind + "\": [";
	for (Answer const &answer : answers) {
		string body;
		for (char c : answer.second) {
			char escaped[8];
			// Filled for every character but used only for those below 0x20, where six characters
			// and the zero fit. A negative char widens to eight hex digits, which snprintf() cuts
			// off. That text is dropped, as such bytes go into the body unchanged.
			snprintf(escaped, sizeof(escaped), "\\u%04x", unsigned(c));
			body += (c == '"' || c == '\\') ? string("\\") + c
			      : (unsigned char)c < 0x20   ? string(escaped) : string(1, c);
		}
		// Recognises the first answer by its address, which works only because the loop variable
		// is a reference.
		text += (&answer == &answers[0] ? "" : ", ");
		text += "{\"status\": " + std::to_string(answer.first) + ", \"body\": \"" + body + "\"}";
	}
	return text + "]}";
}


struct Uploader : testing::Test
{
	Host_test::Env env { };

	// Optional, so that a test can replace both by calling start() again. Members are destroyed in
	// reverse order, so the uploader goes before the peer, and both go before the environment they
	// run in.
	std::optional<Https_peer> peer { };
	std::optional<File_uploader> uploader { };

	string files { };   /* directory of the files to upload */

	void SetUp() override { start(); }

	void TearDown() override
	{
		// These are globals that the replaced libc functions look at. A path left over would make
		// files fail in later tests.
		vanished_path.clear();
		unseekable_path.clear();
		unreadable_path.clear();
	}

	/**
	 * Start the peer with 'script' and an uploader of device-1 towards it
	 */
	void start(string const &script = "{}", string const &ca = "ca.pem")
	{
		// The old uploader goes first, since it talks to the old peer and points to the path
		// strings that tls() is about to overwrite. SetUp() has already started a pair, so a test
		// with its own script calls this a second time. The log is kept, which is why such tests
		// clear it.
		uploader.reset();
		peer.reset();
		peer.emplace(script);
		files = peer->path("files");
		std::filesystem::create_directory(files);

		File_upload_urls const urls { peer->host().c_str(), "device-1" };
		uploader.emplace(env, urls.request, urls.notification, tls(ca));
	}

	/* the paths live as long as the test, the uploader keeps pointers */
	string ca_path { }, certificate_path { }, key_path { };

	Azure_iot_client::Tls_files tls(string const &ca)
	{
		// The strings are assigned before their pointers are taken, as an assignment can move the
		// characters.
		ca_path          = peer->path(ca);
		certificate_path = peer->path("client.pem");
		key_path         = peer->path("client.key");
		return { ca_path.c_str(), certificate_path.c_str(), key_path.c_str() };
	}

	string file(string const &name, string const &content)
	{
		string const path = files + "/" + name;
		// The temporary stream is closed at the end of the statement, so the whole content is in
		// the file when the path is returned. Binary mode keeps zero bytes and line ends as they
		// are.
		std::ofstream(path, std::ios::binary) << content;
		return path;
	}

	File_uploader::Directory_upload start_upload(string const &dir) {
		return uploader->upload_directory(File_uploader::Path(dir.c_str())); }

	/**
	 * Status at the end of the upload of 'dir', 0 if it does not end
	 *
	 * The virtual clock runs at most about twice as fast as the real one,
	 * so that a peer that answers late is no stalled one.
	 */
	Status finish(string const &dir, std::uint64_t max_us = 300 * SECOND_US)
	{
		// The closing quote is part of the pattern, so a directory whose name merely begins with
		// 'dir' does not match.
		string const end = "upload of directory '" + dir + "' ended with status ";
		// The default of 300 s makes 30,000 steps of 10 ms. With 5 ms of sleep in each, an upload
		// that hangs costs about 150 s of real time.
		for (std::uint64_t waited = 0; waited < max_us; waited += STEP_US) {
			env.advance_us(STEP_US);
			// Searches the whole log in each step, so an end that was logged before this call
			// counts too, for example one reached while the test itself advanced the clock.
			for (string const &line : env.log()) {
				size_t const at = line.find(end);
				if (at != string::npos)
					return Status(std::stoul(line.substr(at + end.size())));
			}
			std::this_thread::sleep_for(std::chrono::microseconds(STEP_US / 2));
		}
		// Lets the test go on. The returned 0 matches no expected status, so the caller's own
		// comparison fails as well and names its case.
		ADD_FAILURE() << "the upload of '" << dir << "' did not end";
		return 0;
	}

	/* status of the upload of 'dir', at once or at its end */
	Status upload_directory(string const &dir)
	{
		File_uploader::Directory_upload const upload = start_upload(dir);
		// Only an accepted upload logs an end to wait for. Other statuses, such as 200 for no
		// files, 409 or 500, are final at once, and finish() would run into its limit.
		return upload.status == File_uploader::STATUS_ACCEPTED ? finish(dir) : upload.status;
	}

	/* status of the upload of the file at 'path', the only one of 'files' */
	Status upload(string const &path)
	{
		// The upload takes the whole directory, so a path outside of 'files' would silently not be
		// part of it.
		EXPECT_EQ(files, std::filesystem::path(path).parent_path().string());
		return upload_directory(files);
	}

	/* let the clock run in real time until the peer has received 'count' of 'kind' */
	void await(string const &kind, size_t count = 1)
	{
		// Gives up after 3000 steps of 10 ms, which is 30 s. That is less than the 60 s without
		// progress that end a transfer, so waiting here does not by itself cause the timeout that
		// a test wants to provoke.
		for (unsigned i = 0; i < 3000 && !peer->received(kind, count); i++) {
			env.advance_us(STEP_US);
			std::this_thread::sleep_for(std::chrono::microseconds(STEP_US));
		}
		// Leaves only this function when it fails. The calling test continues.
		ASSERT_TRUE(peer->received(kind, count)) << kind;
	}

	unsigned count_logged(string const &line) const
	{
		// Counts lines equal to the whole text, unlike logged_anywhere(), which looks for a part
		// of a line.
		return unsigned(std::count(env.log().begin(), env.log().end(), line));
	}

	bool logged_anywhere(string const &text) const
	{
		for (string const &line : env.log())
			if (line.find(text) != string::npos)
				return true;
		return false;
	}
};


TEST_F(Uploader, one_file_takes_the_exchanges_of_the_api)
{
	// The length is given because the literal holds a zero byte at index 7, where it would
	// otherwise end. The 100,017 bytes stay below one block, so a single block is expected.
	string const content = string("line 1\n\0\xff binary\n", 17) + string(100000, 'x');
	string const path = file("messages", content);

	EXPECT_EQ(204, upload(path));

	std::vector<Request> const requests = peer->requests();
	// Must hold before the rest runs, as the four requests are taken by index below.
	ASSERT_EQ(ONE_FILE, peer->kinds());

	/* the upload request names the blob after the file and the time */
	Request const &request = requests[0];
	EXPECT_EQ("POST", request.method);
	EXPECT_EQ("/devices/device-1/files?api-version=2020-03-13", request.url);
	EXPECT_EQ(REQUEST_HEADERS, request.only(HEADER_NAMES));
	std::smatch match;
	// The name ends with the time of the upload, so it cannot be predicted. It is captured here
	// and reused for the expected URLs and log lines.
	ASSERT_TRUE(std::regex_match(request.body, match,
		std::regex(R"re(\{"blobName":"(messages_\d{8}T\d{6}Z)"\})re"))) << request.body;
	string const blob = match[1];

	/* the bytes go to the SAS URI of the answer, as a block the block list commits */
	string const sas = "/uploads/device-1/" + blob + "?sv=2018-03-28&sr=b&sp=rw&sig=token-1";
	Request const &put = requests[1];
	EXPECT_EQ("PUT", put.method);
	// The SAS URI already carries a query, so the parameters of the block follow with '&' and the
	// signature stays intact.
	EXPECT_EQ(sas + "&comp=block&blockid=MDAwMDAw", put.url);
	// A lone "User-Agent" also proves that the block has no "Content-Type" and no "Expect" header.
	EXPECT_EQ((Headers { { "User-Agent", "cloudlink" } }), put.only(NAMES_BUT_ACCEPT));
	EXPECT_EQ(content, put.body);

	Request const &list = requests[2];
	EXPECT_EQ("PUT", list.method);
	EXPECT_EQ(sas + "&comp=blocklist", list.url);
	EXPECT_EQ(BLOCK_HEADERS, list.only(NAMES_BUT_ACCEPT));
	EXPECT_EQ(block_list({ "MDAwMDAw" }), list.body);
	// The peer's blob after the commit, which shows that the listed block is the one that was
	// sent.
	EXPECT_EQ(content, list.blob);

	Request const &notification = requests[3];
	EXPECT_EQ("POST", notification.method);
	EXPECT_EQ("/devices/device-1/files/notifications/?api-version=2020-03-13",
	          notification.url);
	EXPECT_EQ(NOTIFICATION_HEADERS, notification.only(NAMES_BUT_ACCEPT));
	// The hub is told 201, the answer to the block list, whereas the 204 above is the hub's answer
	// to this notification.
	EXPECT_EQ(notification_text(1, 201), notification.body);

	/* every exchange presents the device's certificate */
	for (Request const &r : requests)
		EXPECT_EQ("device-1", r.peer) << r.kind;

	// Compares the whole log, so one more line, or a line with the SAS token in it, fails the
	// test.
	Lines const expected {
		"uploading every file in directory '" + files + "'",
		"requesting SAS URI for uploading file '" + blob + "' to blob storage",
		"uploading file at '" + path + "' to blob storage",
		"notifying IoT Hub of file upload, response code was201",
		"upload of directory '" + files + "' ended with status 204" };
	EXPECT_EQ(expected, env.log());
}


TEST_F(Uploader, a_file_goes_in_blocks_that_a_block_list_commits)
{
	// Two full blocks and one of 7 bytes. The pattern runs through all 256 byte values, zero and
	// line ends included. It repeats every 2048 bytes, so the full blocks are alike and their
	// order shows only in the IDs.
	string content(2 * BLOCK_BYTES + 7, '\0');
	for (size_t i = 0; i < content.size(); i++)
		content[i] = char((i * 7919) >> 3);

	EXPECT_EQ(204, upload(file("large", content)));
	ASSERT_EQ((Kinds { REQUEST, BLOCK, BLOCK, BLOCK, BLOCK_LIST, NOTIFICATION }),
	          peer->kinds());

	/* the IDs are the blocks' numbers in base64, all of one length */
	std::vector<Request> const requests = peer->requests();
	std::vector<string> const ids { "MDAwMDAw", "MDAwMDAx", "MDAwMDAy" };
	for (size_t i = 0; i < ids.size(); i++) {
		// Offset by one, as the upload request comes first.
		Request const &put = requests[1 + i];
		EXPECT_TRUE(put.url.ends_with("&comp=block&blockid=" + ids[i])) << put.url;
		// substr() stops at the end of the content, so the last round compares just the 7
		// remaining bytes.
		EXPECT_EQ(content.substr(i * BLOCK_BYTES, BLOCK_BYTES), put.body) << i;
	}
	EXPECT_EQ(block_list(ids), requests[4].body);
	EXPECT_EQ(content, requests[4].blob);
	EXPECT_EQ(notification_text(1, 201), requests[5].body);
}


TEST_F(Uploader, empty_and_large_files_arrive_byte_for_byte)
{
	// A little over 5 MiB, which takes two blocks.
	string large(BLOCK_BYTES + 1024 * 1024 + 7, '\0');
	for (size_t i = 0; i < large.size(); i++)
		large[i] = char((i * 7919) >> 3);

	file("empty", "");
	file("large", large);
	EXPECT_EQ(204, upload_directory(files));

	/* an empty file is a block list without blocks */
	std::multiset<string> kinds, blobs;
	// The order in which the directory is walked is not fixed, so the kinds and blobs of both
	// files are collected in multisets, which ignore order but keep duplicates.
	for (Request const &request : peer->requests()) {
		kinds.insert(request.kind);
		if (request.kind == BLOCK_LIST) {
			blobs.insert(request.blob);
			if (request.blob.empty()) {
				EXPECT_EQ(block_list({ }), request.body); }
		}
	}
	// Both blocks belong to the large file. The empty one goes from its request straight to the
	// block list.
	EXPECT_EQ((std::multiset<string> { REQUEST, REQUEST, BLOCK, BLOCK, BLOCK_LIST, BLOCK_LIST,
	                                   NOTIFICATION, NOTIFICATION }), kinds);
	EXPECT_EQ((std::multiset<string> { "", large }), blobs);
}


struct Status_case
{
	char const *what;
	string      script;
	unsigned    status;          /* of the file */
	Kinds       kinds;           /* requests the peer saw */
	// Compared through notification_text(), so it also decides whether "isSuccess" is expected to
	// be true.
	unsigned    notified;        /* blob status in the notification, 0 for none */
};

// The status of a file is that of the last exchange with the hub. A blob that fails still ends
// with 204 once the hub has taken the notification, which carries the failure. A refusal with 400
// is final, whereas 503 is tried three times. An upload request has to be answered with 200, so
// 201 ends the file.
static Status_case const STATUS_CASES[] = {
	{ "request answered 201 is no SAS URI",
	  script(REQUEST, { { 201, "" } }), 201, { REQUEST }, 0 },
	{ "request refused",
	  script(REQUEST, { { 403, "{\"sasToken\": \"?sig=refused\"}" } }), 403, { REQUEST }, 0 },
	{ "block list answered 200",
	  script(BLOCK_LIST, { { 200, "" } }), 204, ONE_FILE, 200 },
	{ "block list refused",
	  script(BLOCK_LIST, { { 400, "" } }), 204,
	  { REQUEST, BLOCK, BLOCK_LIST, NOTIFICATION }, 400 },
	{ "block list failing every time",
	  script(BLOCK_LIST, { { 503, "" }, { 503, "" }, { 503, "" } }), 204,
	  { REQUEST, BLOCK, BLOCK_LIST, BLOCK_LIST, BLOCK_LIST, NOTIFICATION }, 503 },
	{ "notification refused",
	  script(NOTIFICATION, { { 400, "" } }), 400, ONE_FILE, 201 },
	{ "notification answered 200",
	  script(NOTIFICATION, { { 200, "" } }), 200, ONE_FILE, 201 },
};

TEST_F(Uploader, status_of_a_file_follows_the_exchanges)
{
	for (Status_case const &c : STATUS_CASES) {
		// A new peer for each case, so that its script, its list of requests and the correlation
		// number begin afresh.
		start(c.script);
		env.clear_log();

		EXPECT_EQ(c.status, upload(file("a", "content"))) << c.what;
		EXPECT_EQ(c.kinds, peer->kinds()) << c.what;
		// With 0 the last request is the upload request itself, which has no notification text to
		// compare.
		if (c.notified) {
			EXPECT_EQ(notification_text(1, c.notified), peer->requests().back().body)
				<< c.what;
		}

		/* failed HTTP statuses are logged by libcurl's text, bodies never */
		if (c.status >= 400 || c.notified >= 400) {
			EXPECT_TRUE(env.logged("Error: curl failed:HTTP response code said error"))
				<< c.what;
		}
		// The token of the refused request and those in the peer's usual answers contain this
		// text, so a logged body or SAS URI would be found.
		EXPECT_FALSE(logged_anywhere("sig=")) << c.what;
	}
}


/*
 * A block or the block list that fails without an answer or with a fault of
 * the service is sent again on its own, a second later, three times in all
 */
struct Retry_case
{
	char const *what;
	string      script;
	// Complete sequence at the peer, repeated attempts included.
	Kinds       kinds;
	Kinds       ids;         /* of the blocks sent, in order */
	unsigned    notified;
	// Hold '@FILE@' in place of the path, which is known only after start().
	Lines       lines;       /* warnings and errors logged */
};

TEST_F(Uploader, a_failed_block_is_sent_again_alone)
{
	// Two blocks, the second of 10 bytes, so that either of them can fail while the other goes
	// through.
	string content(BLOCK_BYTES + 10, '\0');
	for (size_t i = 0; i < content.size(); i++)
		content[i] = char(i * 31);

	// If a block fails for good, neither the next block nor the block list is sent, but the hub is
	// notified with the last status. In the first case the script spends its 201 on block 0 and
	// its 500 on block 1, and the repeated attempt gets the usual answer. A 403 is not repeated
	// and logs no warning.
	Retry_case const cases[] = {
		{ "second block fails once", script(BLOCK, { { 201, "" }, { 500, "" } }),
		  { REQUEST, BLOCK, BLOCK, BLOCK, BLOCK_LIST, NOTIFICATION },
		  { "MDAwMDAw", "MDAwMDAx", "MDAwMDAx" }, 201,
		  { "Error: curl failed:HTTP response code said error",
		    "Warning: block 1 of file '@FILE@' failed, sending it again" } },
		{ "first block fails every time",
		  script(BLOCK, { { 503, "" }, { 503, "" }, { 503, "" } }),
		  { REQUEST, BLOCK, BLOCK, BLOCK, NOTIFICATION },
		  { "MDAwMDAw", "MDAwMDAw", "MDAwMDAw" }, 503,
		  { "Error: curl failed:HTTP response code said error",
		    "Warning: block 0 of file '@FILE@' failed, sending it again",
		    "Error: curl failed:HTTP response code said error",
		    "Warning: block 0 of file '@FILE@' failed, sending it again",
		    "Error: curl failed:HTTP response code said error",
		    "Error: block of file '@FILE@' failed 3 times, giving up" } },
		{ "first block refused", script(BLOCK, { { 403, "" } }),
		  { REQUEST, BLOCK, NOTIFICATION }, { "MDAwMDAw" }, 403,
		  { "Error: curl failed:HTTP response code said error" } },
		{ "block list fails once", script(BLOCK_LIST, { { 500, "" } }),
		  { REQUEST, BLOCK, BLOCK, BLOCK_LIST, BLOCK_LIST, NOTIFICATION },
		  { "MDAwMDAw", "MDAwMDAx" }, 201,
		  { "Error: curl failed:HTTP response code said error",
		    "Warning: block list of file '@FILE@' failed, sending it again" } },
	};
	for (Retry_case const &c : cases) {
		start(c.script);
		string const path = file("log", content);
		env.clear_log();

		// The same for every case, as the hub accepts the notification whether it reports success
		// or failure.
		EXPECT_EQ(204, upload(path)) << c.what;
		EXPECT_EQ(c.kinds, peer->kinds()) << c.what;

		std::vector<Request> const requests = peer->requests();
		EXPECT_EQ(notification_text(1, c.notified), requests.back().body) << c.what;

		/* a block sent again goes under the ID of its failed attempt */
		Kinds ids;
		// The block ID is the last parameter of the URL. Cutting at the last '=' works because the
		// expected IDs have no padding of that character.
		for (Request const &request : requests)
			if (request.kind == BLOCK)
				ids.push_back(request.url.substr(request.url.rfind('=') + 1));
		EXPECT_EQ(c.ids, ids) << c.what;

		if (c.notified == 201) {
			// The block list is the last request but one, right before the notification.
			EXPECT_EQ(content, requests[requests.size() - 2].blob) << c.what; }

		Lines expected, logged;
		for (string line : c.lines)
			expected.push_back(std::regex_replace(line, std::regex("@FILE@"), path));
		// Keeps warnings and errors in their order and leaves out the informational lines, which
		// other tests cover.
		for (string const &line : env.log())
			if (line.rfind("Error: ", 0) == 0 || line.rfind("Warning: ", 0) == 0)
				logged.push_back(line);
		EXPECT_EQ(expected, logged) << c.what;
	}
}


TEST_F(Uploader, a_transfer_without_progress_for_a_minute_ends_with_an_error)
{
	// 'stalls' is the number of attempts of kind 'stalled' that have to time out before the upload
	// can end.
	struct Case { char const *what; string script; string stalled; unsigned stalls;
	              unsigned status; Kinds kinds; };
	Case const cases[] = {
		{ "every attempt of a block stalls",
		  "{\"put_block\": [{\"stall\": true}, {\"stall\": true}, {\"stall\": true}]}",
		  BLOCK, 3, 204, { REQUEST, BLOCK, BLOCK, BLOCK, NOTIFICATION } },
		{ "the upload request stalls", "{\"upload_request\": [{\"stall\": true}]}",
		  REQUEST, 1, 500, { REQUEST } },
	};
	string const no_progress = "Error: transfer ended: no progress for 60 s";

	for (Case const &c : cases) {
		start(c.script);
		file("a", "content");
		env.clear_log();
		// Only starts the upload. finish() would advance the clock on its own and run past the
		// moments checked below.
		ASSERT_EQ(File_uploader::STATUS_ACCEPTED, start_upload(files).status) << c.what;

		for (unsigned stall = 1; stall <= c.stalls; stall++) {
			// The attempt must have reached the peer before the clock jumps, or the jump would not
			// fall into its stall. The count covers all attempts so far, and the waiting also
			// passes the second before a block is sent again.
			await(c.stalled, stall);

			/* a minute without a byte ends the attempt, not a moment before */
			env.advance_us(59 * SECOND_US);
			EXPECT_EQ(stall - 1, count_logged(no_progress)) << c.what;
			// Goes from 59 s to 61 s, across the limit of 60 s, so exactly one more message is
			// due.
			env.advance_us(2 * SECOND_US);
			EXPECT_EQ(stall, count_logged(no_progress)) << c.what;
		}
		EXPECT_EQ(c.status, finish(files)) << c.what;
		EXPECT_EQ(c.kinds, peer->kinds()) << c.what;
		// A stalled upload request never yields a correlation ID, so only the stalled block leads
		// to a notification. A transfer that ends without an HTTP status is reported as 500.
		if (c.kinds.back() == NOTIFICATION) {
			EXPECT_EQ(notification_text(1, 500), peer->requests().back().body) << c.what; }
	}
}


TEST_F(Uploader, a_second_upload_while_one_runs_is_refused_at_once)
{
	// The stalled block keeps the first upload open for as long as the clock is not advanced far
	// enough, so the second start surely meets a running one.
	start("{\"put_block\": [{\"stall\": true}]}");
	file("a", "content");

	File_uploader::Directory_upload const first = start_upload(files);
	EXPECT_EQ(202, first.status);
	EXPECT_EQ(1u, first.files);
	await(BLOCK);

	env.clear_log();
	File_uploader::Directory_upload const second = start_upload(files);
	EXPECT_EQ(409, second.status);
	EXPECT_EQ(0u, second.files);
	EXPECT_EQ((Lines { "Warning: upload of directory '" + files + "' still running" }),
	          env.log());
	// The refused call sent nothing to the peer.
	EXPECT_EQ((Kinds { REQUEST, BLOCK }), peer->kinds());

	/* the first goes on, and after it the next may start */
	env.advance_us(61 * SECOND_US);
	EXPECT_EQ(204, finish(files));
	EXPECT_EQ((Kinds { REQUEST, BLOCK, BLOCK, BLOCK_LIST, NOTIFICATION }), peer->kinds());
	EXPECT_EQ(202, start_upload(files).status);
	EXPECT_EQ(204, finish(files));
}


TEST_F(Uploader, an_answer_without_a_usable_sas_uri_stops_the_file)
{
	// After a parse error the missing 'hostName' is reported as well, as that member is looked up
	// first. "member missing" also lacks the correlation ID, yet only 'blobName' is reported,
	// since the URI does not need that ID. The limits are exceeded on purpose: 70 arrays against
	// 64 levels, and 8200 bytes of padding against 8192.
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
		{ "nested too deeply (found by fuzzing)",
		  "{\"sasToken\": \"?sig=secret-6\", \"x\": " + string(70, '[') + string(70, ']') + "}",
		  { "Error: JSON: text nested deeper than '64' levels",
		    "Error: received invalid JSON response from Azure while uploading file!",
		    "Error: JSON: no such key: 'hostName'",
		    "Error: failed to construct SAS URI" } },
		{ "too long", R"({"sasToken": "?sig=secret-5", "padding": ")" + string(8200, 'p') + "\"}",
		  { "Error: JSON: response longer than 8192 bytes",
		    "Error: received invalid JSON response from Azure while uploading file!",
		    "Error: JSON: no such key: 'hostName'",
		    "Error: failed to construct SAS URI" } },
	};
	for (Case const &c : cases) {
		// Answered with 200, so that the body alone decides about the failure.
		start(script(REQUEST, { { 200, c.body } }));
		env.clear_log();

		EXPECT_EQ(500, upload(file("a", "content"))) << c.what;
		EXPECT_EQ(Kinds { REQUEST }, peer->kinds()) << c.what;

		Lines errors;
		for (string const &line : env.log())
			if (line.rfind("Error: ", 0) == 0)
				errors.push_back(line);
		Lines expected = c.errors;
		// Added here because it contains the directory, which is known only after start().
		expected.push_back("Error: upload of directory '" + files + "' ended with status 500");
		EXPECT_EQ(expected, errors) << c.what;
		// Most of the bodies carry a token with this word, so an error message that quotes the
		// answer would show up.
		EXPECT_FALSE(logged_anywhere("secret")) << c.what;
	}
}


TEST_F(Uploader, a_file_never_goes_to_the_sas_uri_of_an_earlier_one)
{
	// The first answer is complete and leads to a full upload, the second is no JSON. A SAS URI
	// kept from the first file would show as another block after the second request. It does not
	// matter which of the two files is taken first.
	start(script(REQUEST, { { 200, R"({"correlationId": "c1", "hostName": "@HOST@",
	                                    "containerName": "k", "blobName": "b",
	                                    "sasToken": "?sig=1"})" },
	                        { 200, "not JSON" } }));
	file("a", "first");
	file("b", "second");

	EXPECT_EQ(500, upload_directory(files));
	EXPECT_EQ((Kinds { REQUEST, BLOCK, BLOCK_LIST, NOTIFICATION, REQUEST }), peer->kinds());
}


TEST_F(Uploader, an_answer_without_correlation_id_leaves_the_hub_unnotified)
{
	// All that the SAS URI needs is present, so the blob is stored before the missing ID matters.
	// Without the ID no notification can be composed, and the file ends with 500.
	start(script(REQUEST, { { 200, R"({"hostName": "@HOST@", "containerName": "k",
	                                    "blobName": "b", "sasToken": "?sig=1"})" } }));

	EXPECT_EQ(500, upload(file("a", "content")));
	EXPECT_TRUE(env.logged("Error: JSON: no such key: 'correlationId'"));
	EXPECT_EQ((Kinds { REQUEST, BLOCK, BLOCK_LIST }), peer->kinds());
}


TEST_F(Uploader, a_file_that_cannot_be_read_is_reported_as_failed)
{
	// Points to the global that the replaced fopen() or fseek() checks, so each case switches on
	// one failure.
	struct Case { char const *what; string *failing; string error; } const cases[] = {
		{ "vanished", &vanished_path,   "failed to open file '@FILE@' for transfer" },
		{ "no size",  &unseekable_path, "failed to determine size of file '@FILE@'" },
	};
	for (Case const &c : cases) {
		start();
		string const path = file("a", "content");
		*c.failing = path;
		env.clear_log();

		// The failure is local and comes after the SAS URI was obtained, so the hub is still told:
		// 500 in the notification, 204 as its answer.
		EXPECT_EQ(204, upload(path)) << c.what;
		EXPECT_EQ((Kinds { REQUEST, NOTIFICATION }), peer->kinds()) << c.what;
		EXPECT_EQ(notification_text(1, 500), peer->requests().back().body) << c.what;
		EXPECT_TRUE(env.logged("Error: " + std::regex_replace(c.error, std::regex("@FILE@"),
		                                                        path))) << c.what;
		// Otherwise the failure would remain active during the next case.
		c.failing->clear();
	}
}


TEST_F(Uploader, a_read_error_aborts_the_transfer)
{
	// Less than one block, so the read error falls into the first and only block of the file.
	string const path = file("unreadable", string(1024 * 1024, 'r'));
	unreadable_path = path;

	EXPECT_EQ(204, upload(path));
	EXPECT_TRUE(env.logged("Error: failed to read file for transfer"));
	EXPECT_TRUE(env.logged("Error: curl failed:"));

	/* no complete block reached the peer, and the hub hears of the failure */
	Kinds const kinds = peer->kinds();
	ASSERT_EQ(NOTIFICATION, kinds.back());
	EXPECT_EQ(notification_text(1, 500), peer->requests().back().body);
	for (Request const &request : peer->requests())
		EXPECT_NE(string(1024 * 1024, 'r'), request.body);
	// The number of block attempts is left open, and only the missing commit is checked. Without a
	// block list the data does not become a blob.
	EXPECT_EQ(0u, std::count(kinds.begin(), kinds.end(), BLOCK_LIST));
}


TEST_F(Uploader, the_blob_name_is_sent_as_a_json_string)
{
	(void)upload(file("say \"hi\" \\ \x01 \xc3\xa4", "x"));

	string const body = peer->requests().at(0).body;
	EXPECT_TRUE(std::regex_match(body, std::regex(
		R"(\{"blobName":"say \\"hi\\" \\\\ \\u0001 \xc3\xa4_\d{8}T\d{6}Z"\})"))) << body;

	// A second opinion from json-c, independent of the pattern above. The returned object belongs
	// to the test, which releases it.
	json_object * const parsed = json_tokener_parse(body.c_str());
	ASSERT_NE(nullptr, parsed);
	json_object_put(parsed);
}


TEST_F(Uploader, a_file_name_cannot_forge_log_lines)
{
	// Both control characters are legal in a Linux file name, so the name reaches the log through
	// the ordinary walk of the directory.
	string const path = file("a\n[init] Error: forged \x1b[2J", "x");
	string const shown = files + "/a\\n[init] Error: forged \\x1b[2J";

	EXPECT_EQ(204, upload(path));
	EXPECT_TRUE(logged_anywhere("uploading file at '" + shown + "' to blob storage"));
	EXPECT_TRUE(logged_anywhere("requesting SAS URI for uploading file "
	                            "'a\\n[init] Error: forged \\x1b[2J_"));
	// Each entry must be one line without raw escape bytes, whichever message the name went into.
	for (string const &line : env.log())
		EXPECT_EQ(string::npos, line.find_first_of("\n\x1b")) << line;
}


TEST_F(Uploader, the_blob_name_is_percent_encoded_in_the_blob_uri)
{
	// Each special character has a meaning in a URL. An unescaped '#' would start the fragment and
	// cut off the query with the signature, and a bare '%' would be read as the start of an
	// escape.
	string const path = file("boot log #2 100%", "content");

	EXPECT_EQ(204, upload(path));
	ASSERT_EQ(ONE_FILE, peer->kinds());

	Request const put = peer->requests()[1];
	EXPECT_TRUE(std::regex_match(put.url, std::regex(
		R"(/uploads/device-1/boot%20log%20%232%20100%25_\d{8}T\d{6}Z\?sv=.*&sig=token-1)"
		R"(&comp=block&blockid=MDAwMDAw)"))) << put.url;
	EXPECT_EQ("content", put.body);
	// The block list went to the same encoded name, as it committed the block that was sent there.
	EXPECT_EQ("content", peer->requests()[2].blob);
	EXPECT_EQ(notification_text(1, 201), peer->requests()[3].body);
}


TEST_F(Uploader, the_peer_and_its_host_name_are_verified)
{
	// 'server' selects the certificate that the peer presents, 'ca' what the uploader checks it
	// against. The last case pairs the good certificate with the wrong authority.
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
			// The handshake fails before any HTTP is sent, so the peer sees not even the upload
			// request with the file's name.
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
	// A link to a directory counts as little as the directory itself.
	std::filesystem::create_directory_symlink(files + "/sub", files + "/link");

	for (string const &dir : { peer->path("empty"), files }) {
		// Creates "empty" in the first round and does nothing for 'files', which exists.
		std::filesystem::create_directories(dir);
		env.clear_log();

		File_uploader::Directory_upload const upload = start_upload(dir);
		// Final at once: no end is logged for such an upload, so the test does not call finish().
		EXPECT_EQ(200, upload.status) << dir;
		EXPECT_EQ(0u, upload.files) << dir;
		EXPECT_EQ(Lines { "uploading every file in directory '" + dir + "'" }, env.log());
	}
	EXPECT_EQ(Kinds { }, peer->kinds());
}


TEST_F(Uploader, every_regular_file_of_a_directory_becomes_a_blob)
{
	file("a", "first");
	file("b", "second");
	std::filesystem::create_directory(files + "/sub");

	File_uploader::Directory_upload const upload = start_upload(files);
	EXPECT_EQ(202, upload.status);
	// The subdirectory is not counted.
	EXPECT_EQ(2u, upload.files);
	EXPECT_EQ(204, finish(files));

	std::vector<Request> const requests = peer->requests();
	ASSERT_EQ(8u, requests.size());
	// Each file takes four requests, so the block lists are at 2 and 6. A set is used because
	// either file may come first.
	EXPECT_EQ((std::set<string> { "first", "second" }),
	          (std::set<string> { requests[2].blob, requests[6].blob }));
	EXPECT_EQ(notification_text(1, 201), requests[3].body);
	EXPECT_EQ(notification_text(2, 201), requests[7].body);
}


TEST_F(Uploader, the_first_failing_file_ends_the_uploads)
{
	// Each failure here concerns the exchange with the hub. The kinds are those of one file, so
	// the second must not even be requested. A failed blob that the hub was told of does not stop
	// the walk in this way.
	struct Case { char const *what; string script; unsigned status; Kinds kinds; };
	Case const cases[] = {
		{ "upload request refused", script(REQUEST, { { 403, "" } }), 403, { REQUEST } },
		{ "notification refused", script(NOTIFICATION, { { 400, "" } }), 400, ONE_FILE },
		{ "no correlation ID", script(REQUEST, { { 200, R"({"hostName": "@HOST@",
		  "containerName": "k", "blobName": "b", "sasToken": "?s"})" } }), 500,
		  { REQUEST, BLOCK, BLOCK_LIST } },
	};
	for (Case const &c : cases) {
		start(c.script);
		file("a", "first");
		file("b", "second");
		env.clear_log();

		EXPECT_EQ(c.status, upload_directory(files)) << c.what;
		EXPECT_EQ(c.kinds, peer->kinds()) << c.what;
		EXPECT_TRUE(env.logged("Error: upload of directory '" + files + "' ended with status "
		                       + std::to_string(c.status))) << c.what;
	}
}


TEST_F(Uploader, a_directory_that_cannot_be_read_fails_the_upload)
{
	string const missing = files + "/missing";

	// The directory is opened within the call, so the failure is its direct result.
	EXPECT_EQ(500, start_upload(missing).status);
	EXPECT_TRUE(env.logged("Error: failed to open directory '" + missing
	                       + "': No such file or directory"));
	EXPECT_EQ(Kinds { }, peer->kinds());

	/* the refused upload leaves the uploader free for the next */
	file("a", "content");
	EXPECT_EQ(204, upload_directory(files));
}


TEST_F(Uploader, a_path_longer_than_255_characters_is_cut)
{
	/* a name that makes the path 260 characters long */
	string const name(260 - files.size() - 1, 'n');
	file(name, "content");
	// The last five characters are lost, so the cut path names no existing file and opening it
	// fails.
	string const cut = (files + "/" + name).substr(0, 255);

	// The cut path is handled like a vanished file: the hub is notified of status 500 and answers
	// with 204.
	EXPECT_EQ(204, upload_directory(files));
	EXPECT_TRUE(env.logged("Error: failed to open file '" + cut + "' for transfer"));
	EXPECT_EQ((Kinds { REQUEST, NOTIFICATION }), peer->kinds());
	EXPECT_EQ(notification_text(1, 500), peer->requests().back().body);
}
