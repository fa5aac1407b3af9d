/*
 * \brief  swtpm on a loopback TCP port, private to one test
 */

/* standard library */
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

/* tpm2-tss includes */
#include <tss2/tss2_tctildr.h>

/* libc includes */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* local includes */
#include "swtpm.h"

// Starts a software TPM as a child process on two neighbouring loopback ports and connects tools
// and ESAPI contexts to it. The constructor creates a state directory, looks for a free port pair,
// forks and polls the server port until it accepts; the destructor stops the child and deletes the
// directory. Both run_tool() and Esys find the TPM through tcti(), which is built from the port
// chosen at the start.
static int loopback_socket(unsigned port, bool connect_only)
{
	int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address { };
	address.sin_family      = AF_INET;
	address.sin_port        = htons(uint16_t(port));
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	auto const sa = reinterpret_cast<sockaddr *>(&address);
	socklen_t size = sizeof(address);
	bool const ok = connect_only ? connect(fd, sa, size) == 0
	                             : bind(fd, sa, size) == 0 && getsockname(fd, sa, &size) == 0;
	if (!ok) {
		close(fd);
		return -1;
	}
	return fd;
}


/* a free port P whose neighbour P+1 (the control channel) is free too */
static unsigned free_port_pair()
{
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		// Port 0 lets the kernel choose. The socket stays open while the neighbour is tried, so
		// both ports are free at the same moment.
		int const fd = loopback_socket(0, false);
		sockaddr_in address { };
		socklen_t size = sizeof(address);
		getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
		unsigned const port = ntohs(address.sin_port);

		// Port 65535 has no neighbour: 65536 would become 0 in 16 bits and bind to an arbitrary
		// port.
		int const next = port < 65535 ? loopback_socket(port + 1, false) : -1;
		close(fd);
		if (next >= 0) {
			close(next);
			return port;
		}
	}
	throw std::runtime_error("no free loopback port pair");
}


Tpm_test::Swtpm::Swtpm()
{
	char dir[] = "/tmp/certforge-swtpm-XXXXXX";
	if (!mkdtemp(dir))
		throw std::runtime_error("mkdtemp failed");
	_state_dir = dir;

	// The ports are released before swtpm binds them, so another process can take one in between;
	// a new attempt then uses a new pair.
	for (unsigned attempt = 0; attempt < 10 && _pid < 0; attempt++) {
		_port = free_port_pair();
		auto const channel = [] (unsigned port) {
			return "type=tcp,port=" + std::to_string(port) + ",bindaddr=127.0.0.1"; };
		std::string const server = channel(_port);
		std::string const ctrl   = channel(_port + 1);
		std::string const state  = "dir=" + _state_dir;

		int const pid = fork();
		if (pid == 0) {
			execlp("swtpm", "swtpm", "socket", "--tpm2", "--server", server.c_str(),
			       "--ctrl", ctrl.c_str(), "--tpmstate", state.c_str(),
			       "--flags", "not-need-init,startup-clear", (char *)nullptr);
			// Reached only if the exec failed. _exit() skips the exit handlers and stream buffers
			// inherited from the test process.
			_exit(127);
		}

		/* ready once the server port accepts, gone if the port was taken meanwhile */
		bool gone = false;
		// 1000 rounds of 10 ms, so about ten seconds per attempt.
		for (unsigned i = 0; i < 1000 && !gone && _pid < 0; i++) {
			// WNOHANG returns 0 while the child runs. Once it has ended, this call also reaps it,
			// so its PID must not be signalled later.
			gone = waitpid(pid, nullptr, WNOHANG) == pid;
			int const fd = gone ? -1 : loopback_socket(_port, true);
			if (fd >= 0) {
				close(fd);
				_pid = pid;
			} else if (!gone)
				usleep(10'000);
		}

		/* one that never became ready is not left behind */
		if (!gone && _pid < 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}
	if (_pid < 0)
		throw std::runtime_error("swtpm did not start");
}


Tpm_test::Swtpm::~Swtpm()
{
	kill(_pid, SIGTERM);
	// Waits for the exit first, so that swtpm no longer writes to the directory being deleted.
	waitpid(_pid, nullptr, 0);
	std::filesystem::remove_all(_state_dir);
}


std::string Tpm_test::Swtpm::tcti() const
{
	return "swtpm:host=127.0.0.1,port=" + std::to_string(_port);
}


std::string Tpm_test::Swtpm::run_tool(std::string const &command) const
{
	// The shell applies the assignment to the first command of the line, not to later ones in a
	// pipeline or list.
	std::string const line = "TPM2TOOLS_TCTI='" + tcti() + "' " + command;
	FILE * const pipe = popen(line.c_str(), "r");
	std::string output;
	std::array<char, 4096> buffer;
	// Reads to the end of the output before pclose(), as a tool could otherwise block on a full
	// pipe or be ended by writing to a closed one.
	for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0; )
		output.append(buffer.data(), n);
	if (pclose(pipe) != 0)
		throw std::runtime_error("failed: " + command);
	return output;
}


Tpm_test::Esys::Esys(Swtpm const &tpm)
{
	if (Tss2_TctiLdr_Initialize(tpm.tcti().c_str(), &_tcti) != TSS2_RC_SUCCESS
	 || Esys_Initialize(&_esys, _tcti, nullptr) != TSS2_RC_SUCCESS)
		throw std::runtime_error("no ESAPI context on " + tpm.tcti());
}


Tpm_test::Esys::~Esys()
{
	// Reverse order of the setup: the context uses the TCTI, and finalising it does not release a
	// TCTI that was passed in.
	Esys_Finalize(&_esys);
	Tss2_TctiLdr_Finalize(&_tcti);
}
