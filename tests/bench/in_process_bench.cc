/*
 * \brief  The agent's in-process costs on Google Benchmark
 *
 * Each benchmark runs the agent's own code on the test environment: the
 * conversion of a desired document into its XML report, one reported
 * publication as the state grows, and the depot requests of a deployment
 * from the request to the verdicts. './run bench' fits the series.
 */

/* Genode includes */
#include <host_test/env.h>
#include <os/reporter.h>

/* local includes */
#include <agent/core/device_twin.h>
#include <agent/management/depot_installer.h>
#include <agent/reporting/reported_generators.h>
#include <agent/reporting/reported_publication.h>
#include <json/object.h>
#include <json/tokenizer.h>

/* benchmark includes */
#include <benchmark/benchmark.h>

/* standard includes */
#include <cstring>
#include <string>

using std::string;


/* a state of about 'bytes' made of children of some 100 bytes, 'mark' in each */
static string state(size_t bytes, unsigned mark)
{
	string xml = "<state>";
	for (unsigned i = 0; xml.size() < bytes; i++)
		xml += "<child name=\"child_" + std::to_string(i) + "\" ram=\"" + std::to_string(mark)
		     + "\" binary=\"talvessa_binary\" version=\"2026-01-10\"/>";
	return xml + "</state>";
}


/* a desired config document of about 'bytes' in the JSON form of XML */
static JSON::Object desired_config(size_t bytes)
{
	string text = "{\"@type\":\"config\",\"@content\":[";
	for (unsigned i = 0; text.size() < bytes; i++)
		text += string(i ? "," : "") + "{\"@type\":\"domain\",\"name\":\"domain_"
		      + std::to_string(i) + "\",\"interface\":\"10.0." + std::to_string(i % 250)
		      + ".1/24\",\"@content\":[{\"@type\":\"dhcp-server\",\"@content\":[]}]}";
	text += "]}";
	return JSON::Tokenizer().parse(text.c_str(), text.size() + 1);
}


static void desired_document_to_xml(benchmark::State &run)
{
	Host_test::Env               env { };
	Genode::Expanding_reporter   reporter { env, "config", "nic_router_config" };
	JSON::Object const           desired = desired_config(size_t(run.range(0)));

	for (auto _ : run)
		desired.xml(reporter);

	run.counters["bytes"] = double(env.report("nic_router_config")->size());
}
BENCHMARK(desired_document_to_xml)->Arg(32*1024)->Unit(benchmark::kMicrosecond);


/*
 * A state ROM changes, its generator updates the document, and the change is
 * made into the text of its patch within IoT Hub's limits
 */
static void reported_publication(benchmark::State &run)
{
	Host_test::Env     env  { };
	Azure::Device_twin twin { };

	Azure_iot_agent::Reported_generators  generators  { env, twin };
	Azure_iot_agent::Reported_publication publication { };

	size_t const bytes = size_t(run.range(0))*1024;
	string const content[2] { state(bytes, 1), state(bytes, 2) };

	size_t   payload = 0;
	unsigned n = 0;
	for (auto _ : run) {
		env.rom("dynamic_state", content[n++ % 2]);
		env.run_until_idle();
		publication.publish(twin.reported, [&] (JSON::Object const &patch) {
			payload = std::strlen(patch.text());
			return Azure_iot_agent::Reported_publication::Request_id("twin_patch_", n); });
	}
	run.counters["payload"] = double(payload);
}
BENCHMARK(reported_publication)->RangeMultiplier(2)->Range(1, 32)
                               ->Unit(benchmark::kMicrosecond);


static void on_verdict(Management::Depot_archive const &) { }


/* 'count' packages requested, the installation report, their verdicts */
static void depot_requests(benchmark::State &run)
{
	Host_test::Env env { };

	unsigned const count = unsigned(run.range(0));

	Management::Depot_installer installer { env, "arm_v8a", count };

	string done = "<state>";
	for (unsigned i = 0; i < count; i++)
		done += "<archive path=\"talvessa/pkg/app_" + std::to_string(i)
		      + "/2026-01-10\" state=\"done\"/>";
	done += "</state>";

	for (auto _ : run) {
		for (unsigned i = 0; i < count; i++)
			installer.install_package(Genode::String<100>("talvessa/pkg/app_", i,
			                                              "/2026-01-10"),
			                          on_verdict, on_verdict);
		installer.trigger_installation();

		/* a new state each time, so the installer sees a change */
		env.rom("download_state", "");
		env.run_until_idle();
		env.rom("download_state", done);
		env.run_until_idle();
		env.clear_log();
	}
}
BENCHMARK(depot_requests)->DenseRange(100, 1000, 100)->Unit(benchmark::kMicrosecond);


BENCHMARK_MAIN();
