/*
 * \brief  Where certforge's generation run spends its time, step by step
 *
 *   certforge_steps CA_KEY CA_CERT OUT_DIR RUNS
 *
 * Runs certforge's own steps against the TPM at /dev/tpm0 (the tpm2 provider
 * reaching it through TPM2OPENSSL_TCTI), RUNS times, and prints for each step
 * the median of its wall-clock time in milliseconds as one JSON object.
 */

/* Genode includes */
#include <base/heap.h>
#include <host_test/env.h>

/* local includes */
#include <certforge/cert.h>
#include <certforge/context.h>
#include <certforge/file_reporter.h>
#include <certforge/commit.h>
#include <certforge/tpm.h>

/* standard includes */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;


// Repeats a complete certificate generation, from preparing the TPM to writing the reports, and
// times each stage by taking the clock between stages. The samples are collected per step name
// over all runs and reduced to medians at the end. With RUNS at 0 the loop is skipped and the
// output is an empty object.
int main(int argc, char **argv)
{
	if (argc != 5) {
		std::fprintf(stderr, "usage: certforge_steps CA_KEY CA_CERT OUT_DIR RUNS\n");
		return 2;
	}
	std::string const ca_key = argv[1], ca_cert = argv[2], out = argv[3];
	unsigned const runs = unsigned(std::stoul(argv[4]));

	Host_test::Env env { };
	Genode::Heap   heap { env.ram(), env.rm() };

	// The attribute names match those given to the reporters below, and the ROM has to exist
	// before it is attached.
	env.rom("config", "<config private_key=\"" + out + "/private_key\" certificate=\"" + out
	                + "/certificate\" identity=\"" + out + "/identity\"/>");
	Genode::Attached_rom_dataspace config { env, "config" };

	std::map<std::string, std::vector<double>> steps;
	// The map sorts by name, so the order of execution is kept separately for the output.
	std::vector<std::string> order;

	for (unsigned run = 0; run < runs; run++) {
		Clock::time_point last = Clock::now();
		// Charges everything since the previous call to the named step: with last at 100 ms and
		// now at 112.5 ms it records 12.5. Work added between two calls therefore counts towards
		// the later one.
		auto step = [&] (char const *name) {
			Clock::time_point const now = Clock::now();
			if (run == 0)
				order.push_back(name);
			steps[name].push_back(std::chrono::duration<double, std::milli>(now - last).count());
			last = now;
		};

		prepare_tpm(heap);
		step("TPM preparation");

		// The device key is made in the default context, while the CA key is loaded through the
		// private one, which needs the tpm2 provider first. Destruction runs in reverse, so the CA
		// goes before the provider and the provider before its context.
		Context       default_context  { Context::GLOBAL_DEFAULT };
		Context       provider_context { Context::PRIVATE };
		Tpm2_provider tpm2_provider    { provider_context };
		step("tpm2 provider");

		Keypair const keypair { default_context };
		step("key");

		Csr const request { keypair, "bench-device" };
		step("CSR");

		Intermediate_ca ca { provider_context, ca_cert.c_str(), ca_key.c_str() };
		step("CA key");

		Cert const certificate { ca, request, Cert::END_ENTITY, Cert::DEFAULT_LIFETIME_SECONDS };
		step("signing");

		// From here to the commit everything counts as "files", including the PEM encoding in
		// memory.
		Memory_bio key_pem { Memory_bio::SECRET };
		keypair.write_private_key(key_pem);
		Memory_bio chain { Memory_bio::PUBLIC };
		certificate.write_pem(chain);
		// The device certificate must come first and the CA's after it, the order TLS expects in a
		// chain file.
		chain.append(ca.certificate_file());
		Memory_bio identity { Memory_bio::PUBLIC };
		identity.append("bench-device", sizeof("bench-device"));

		Output_file key_file { "private key", (out + "/private_key").c_str(),
		                       Output_file::OWNER_ONLY, key_pem };
		Output_file certificate_file { "certificate", (out + "/certificate").c_str(),
		                               Output_file::READABLE, chain };
		Output_file identity_file { "identity", (out + "/identity").c_str(),
		                            Output_file::READABLE, identity };
		Commit { File_path(out.c_str()), key_file, certificate_file, identity_file }.apply();
		step("files");

		// The constructors do all the measured work. The destructors of this run's objects fall
		// outside the timing, as the next run takes a new start time.
		File_reporter const reports[] { { env, config, "certificate" },
		                                { env, config, "private_key" },
		                                { env, config, "identity" } };
		step("reports");
		env.clear_log();
	}

	std::printf("{");
	for (std::string const &name : order) {
		std::vector<double> &times = steps[name];
		std::sort(times.begin(), times.end());
		// For an even number of runs this is the upper of the two middle values: index 2 of 4. The
		// comma test compares addresses, so name has to stay a reference into order.
		std::printf("%s\"%s\": %.3f", &name == &order.front() ? "" : ", ", name.c_str(),
		            times[times.size()/2]);
	}
	std::printf("}\n");
	return 0;
}
