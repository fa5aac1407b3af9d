/*
 * \brief  Component tests of cloudlink: a log upload leaves the rest of the
 *         agent its turn
 *
 * The agent uploads "/etc/log" to the hub it is configured with, so each
 * test runs in a mount and network namespace of its own (which needs root):
 * the run's files are layered over "/etc", and the file-upload API and blob
 * storage answer on 443 of the namespace's loopback as the hub "localhost".
 */

/* local includes */
#include <tests/agent/agent.h>
#include <tests/upload/https_peer.h>

/* libc includes */
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

/* standard includes */
#include <filesystem>
#include <optional>

using namespace Agent_test;

static string const UPLOAD_CONFIG =
	"<config arch=\"arm_v8a\" iot_hub_hostname=\"localhost\" iot_dps_id_scope=\"0ne0001\"/>";

static string const LOG_UPLOAD_ENDED = "upload of directory '/etc/log' ended with status ";


static string method_topic(string const &name, string const &rid) {
	return "$iothub/methods/POST/" + name + "/?$rid=" + rid; }


/*
 * The device's "/etc" with the TLS files of 'peer' and the log files, and
 * the peer on 443, in namespaces of the calling process
 */
struct Device_setting
{
	std::filesystem::path const etc { std::filesystem::temp_directory_path()
	                                  / ("log-upload-test-" + std::to_string(getpid())) };

	std::optional<Upload_test::Https_peer> peer { };

	Device_setting(string const &script, std::vector<std::pair<string, string>> const &logs)
	{
		if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0
		 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			throw std::runtime_error("no namespaces of our own");
		_loopback_up();

		peer.emplace("{\"port\": 443, " + script.substr(1));

		std::filesystem::create_directories(etc / "azure");
		std::filesystem::create_directories(etc / "log");
		std::filesystem::copy_file(peer->path("ca.pem"), etc / "azure/root_ca_certificates");
		std::filesystem::copy_file(peer->path("client.pem"), etc / "azure/certificate");
		std::filesystem::copy_file(peer->path("client.key"), etc / "azure/private_key");
		for (auto const &log : logs)
			std::ofstream(etc / "log" / log.first, std::ios::binary) << log.second;

		string const layers = "lowerdir=" + etc.string() + ":/etc";
		if (mount("overlay", "/etc", "overlay", MS_RDONLY, layers.c_str()) != 0)
			throw std::runtime_error("no overlay of /etc");
	}

	~Device_setting()
	{
		umount("/etc");
		std::filesystem::remove_all(etc);
	}

	static void _loopback_up()
	{
		int const fd = socket(AF_INET, SOCK_DGRAM, 0);
		ifreq request { };
		strcpy(request.ifr_name, "lo");
		if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0)
			throw std::runtime_error("no loopback");
		request.ifr_flags |= IFF_UP;
		if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
			throw std::runtime_error("loopback stays down");
		close(fd);
	}
};


/* method responses published since the call 'first', as "<topic> <payload>" */
static Lines answers(Agent &agent, size_t first)
{
	Lines result;
	for (size_t i = first; i < agent.calls().size(); i++)
		if (agent.calls()[i].topic.rfind("$iothub/methods/res/", 0) == 0)
			result.push_back(agent.calls()[i].topic + " " + agent.calls()[i].text);
	return result;
}


/* let the agent run in real time until 'done' holds, at most 30 s */
static bool run_until(Agent &agent, std::function<bool()> const &done)
{
	for (unsigned i = 0; i < 3000 && !done(); i++) {
		agent.advance(RUN);
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return done();
}


TEST(Log_upload, goes_on_while_the_agent_answers_reports_and_refuses_a_second)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the namespaces of the test need root";

	isolated([] (Agent &agent) {

		/* the first block stalls until the uploader gives up on it after a minute */
		Device_setting setting { "{\"put_block\": [{\"stall\": true}]}",
		                         { { "messages", string(100000, 'm') } } };
		agent.reach_loop();
		size_t const calls = agent.calls().size();

		agent.receive(HUB, method_topic("upload_log_files", "1"), "{}");
		EXPECT_EQ((Lines { "$iothub/methods/res/202/?$rid=1 { \"files\": 1 }" }),
		          answers(agent, calls));
		ASSERT_TRUE(run_until(agent, [&] { return setting.peer->received("put_block"); }));

		/* while the block hangs, calls are answered at once, a second upload refused */
		agent.receive(HUB, method_topic("test_echo", "2"), "{\"message\":\"here\"}");
		agent.receive(HUB, method_topic("upload_log_files", "3"), "{}");
		EXPECT_EQ((Lines { "$iothub/methods/res/202/?$rid=1 { \"files\": 1 }",
		                   "$iothub/methods/res/200/?$rid=2 { \"message\": \"here\" }",
		                   "$iothub/methods/res/409/?$rid=3 "
		                   "{ \"message\": \"an upload of log files is running\" }" }),
		          answers(agent, calls));

		/* and a state change goes out with the next twin update */
		size_t const before = agent.calls().size();
		agent.env.rom("version", "<version value=\"2.0\"/>");
		agent.advance(SECOND);
		bool reported = false;
		for (size_t i = before; i < agent.calls().size(); i++)
			reported |= agent.calls()[i].topic.rfind(
				"$iothub/twin/PATCH/properties/reported/", 0) == 0
			         && agent.calls()[i].text.find("\"2.0\"") != string::npos;
		EXPECT_TRUE(reported);
		EXPECT_FALSE(contains(agent.env.log(), LOG_UPLOAD_ENDED));

		/* the block is sent again and the upload ends well */
		agent.advance(61 * SECOND);
		EXPECT_TRUE(run_until(agent, [&] {
			return contains(agent.env.log(), LOG_UPLOAD_ENDED + "204"); }));
		EXPECT_TRUE(contains(agent.env.log(), "Error: transfer ended: no progress for 60 s"));
		EXPECT_EQ((std::vector<string> { "upload_request", "put_block", "put_block",
		                                 "put_block_list", "upload_notification" }),
		          setting.peer->kinds());

		/* then the next upload may start */
		agent.receive(HUB, method_topic("upload_log_files", "4"), "{}");
		EXPECT_EQ("$iothub/methods/res/202/?$rid=4", agent.calls().back().topic);
		EXPECT_TRUE(run_until(agent, [&] {
			return setting.peer->received("upload_notification", 2); }));
	}, UPLOAD_CONFIG);
}
