/*
 * \brief  A mosquitto broker with TLS client certificates for the tests of the
 *         real client, and its cloud-side peer
 */

/* local includes */
#include <tests/mqtt/test_broker.h>

/* gtest includes */
#include <gtest/gtest.h>

/* libc and standard includes */
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

// Empty until set_up has made the directory. The other functions form paths by plain
// concatenation, so they need set_up to have succeeded first.
static std::string dir;            /* TLS files and broker configuration */
static bool        made = false;   /* the files are there */


static void remove_files()
{
	std::system(("rm -rf " + dir).c_str());
}


void Test_broker::set_up()
{
	static bool done = false;
	if (done || geteuid() != 0)
		return;
	// Set before the steps that can fail, so a failed set-up is not tried again by a later call
	// and 'made' stays false.
	done = true;

	// Applies to the calling thread and to children forked from it afterwards. The tests must
	// therefore spawn and connect from the thread that called set_up.
	if (unshare(CLONE_NEWNET) != 0) {
		ADD_FAILURE() << "no private network namespace: " << strerror(errno);
		return;
	}

	char path[] = "/tmp/mqtt-broker-test-XXXXXX";
	dir = mkdtemp(path);
	std::atexit(remove_files);

	std::string const setup = "ip link set lo up && " TLS_SCRIPT " " + dir;
	ASSERT_EQ(std::system(setup.c_str()), 0);
	made = true;
}


bool Test_broker::ready() { return made; }


std::string Test_broker::path(char const *name) { return dir + "/" + name; }


pid_t Test_broker::spawn(std::vector<std::string> const &args, bool quiet)
{
	pid_t const pid = fork();
	if (pid == 0) {
		if (quiet) {
			int const null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			dup2(null, 2);
		}
		std::vector<char *> argv;
		for (std::string const &arg : args)
			argv.push_back(const_cast<char *>(arg.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		// Reached only if execv fails. A plain exit would run the inherited atexit handler
		// remove_files and delete the directory the parent still uses.
		_exit(127);
	}
	return pid;
}


void Test_broker::stop(pid_t &pid)
{
	// Guards kill as well, which takes 0 and -1 as whole groups of processes. Since the PID
	// becomes -1 below, stopping by hand and again in a destructor is harmless.
	if (pid <= 0)
		return;
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	pid = -1;
}


std::string Test_broker::content_of(std::string const &path)
{
	// A file that does not exist gives an empty string, which Subscriber::start relies on while it
	// polls for a file the peer has yet to create.
	std::ifstream in(path);
	std::stringstream content;
	content << in.rdbuf();
	return content.str();
}


bool Test_broker::accepts(unsigned short port)
{
	int const fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address { };
	address.sin_family      = AF_INET;
	address.sin_port        = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool const result = ::connect(fd, (sockaddr *)&address, sizeof(address)) == 0;
	close(fd);
	return result;
}


static void run_peer(std::vector<std::string> const &args)
{
	std::vector<std::string> command { "/usr/bin/python3", PEER_SCRIPT,
	                                   std::to_string(Test_broker::PEER_PORT) };
	command.insert(command.end(), args.begin(), args.end());

	int status = 0;
	// The raw wait status is 0 only for a normal exit with value 0. A failed execv, for instance,
	// gives 127 << 8 = 32512.
	waitpid(Test_broker::spawn(command), &status, 0);
	ASSERT_EQ(status, 0) << "peer " << args[0] << " failed";
}


void Test_broker::publish(std::string const &topic, std::string const &payload, unsigned count)
{
	/* as hex, so that any byte, NUL included, passes the command line */
	std::string hex;
	// The unsigned type matters: as a signed char, byte 0x80 would print as ffffff80 and be cut to
	// "ff" by the three-byte buffer.
	for (unsigned char c : payload) {
		char digits[3];
		std::snprintf(digits, sizeof(digits), "%02x", c);
		hex += digits;
	}
	run_peer({ "publish", topic, hex, std::to_string(count) });
}


void Test_broker::take_over(std::string const &client_id)
{
	run_peer({ "take-over", client_id });
}


void Test_broker::Broker::start(std::string const &server_cert)
{
	// With settings per listener, the TLS port can demand a certificate while the peer's port
	// admits anonymous clients. The temporary stream closes at the end of the statement, so the
	// file is complete before the broker starts.
	std::string const conf = dir + "/" + server_cert + ".conf";
	std::ofstream(conf)
		<< "per_listener_settings true\npersistence false\nuser root\n"
		<< "log_dest file " << dir << "/broker.log\nlog_type all\n"
		<< "listener 8883 127.0.0.1\n"
		<< "cafile " << dir << "/ca.pem\n"
		<< "certfile " << dir << "/" << server_cert << ".pem\n"
		<< "keyfile "  << dir << "/" << server_cert << ".key\n"
		<< "require_certificate true\nuse_identity_as_username true\n"
		<< "allow_anonymous false\n"
		<< "listener " << PEER_PORT << " 127.0.0.1\nallow_anonymous true\n";

	pid = spawn({ "/usr/sbin/mosquitto", "-c", conf }, true);
	// Waits up to 500 * 10 ms = 5 s, on the peer's port because that one takes a plain TCP
	// connection.
	for (int i = 0; i < 500 && !accepts(PEER_PORT); i++)
		std::this_thread::sleep_for(10ms);
	ASSERT_TRUE(accepts(PEER_PORT)) << "broker did not start";
}


void Test_broker::Subscriber::start(std::string const &filter)
{
	file = path("received.txt");
	// A "ready" line left by an earlier subscriber would end the wait below at once.
	std::remove(file.c_str());
	pid = spawn({ "/usr/bin/python3", PEER_SCRIPT, std::to_string(PEER_PORT),
	              "subscribe", filter, file });

	for (int i = 0; i < 1000 && content_of(file).find("ready\n") == std::string::npos; i++)
		std::this_thread::sleep_for(10ms);
	ASSERT_NE(content_of(file).find("ready\n"), std::string::npos) << "peer did not subscribe";
}


std::vector<std::string> Test_broker::Subscriber::messages() const
{
	std::vector<std::string> result;
	std::istringstream lines(content_of(file));
	for (std::string line; std::getline(lines, line); )
		if (line != "ready")
			result.push_back(line);
	return result;
}
