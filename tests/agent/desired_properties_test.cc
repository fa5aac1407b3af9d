/*
 * \brief  Component tests of cloudlink: desired properties, depot
 *         installation, deploy file and config reports
 */

/* local includes */
#include <json/tokenizer.h>
#include <tests/agent/agent.h>

/* standard includes */
#include <map>

using namespace Agent_test;


namespace {

	// Sends desired-property documents and download verdicts to an agent in its loop and compares
	// the reports and log lines that result. The small builders at the top come in pairs, one for
	// the JSON that goes in and one for the exact text expected out, so a change of the agent's
	// report format is made here once. 'Device' brings the agent to its loop and carries the
	// messages: 'desired' for the cloud and 'download_state' for the download manager. Since the
	// counts of 'writes' run from the agent's start, a test notes them before an event and
	// compares afterwards.
	string const TEMPLATE =
		"<deploy arch=\"arm_v8a\"><common_routes><parent/></common_routes>"
		"<start name=\"template\" pkg=\"u/pkg/template/1\"/></deploy>";

	/* deploy report of the template with 'starts' as its applications */
	string deploy(string const &starts = "")
	{
		// The routes of TEMPLATE are expected to carry over, but its own "template" start node is
		// not. The comparison is on the full text, so tabs and line ends matter.
		return "<config arch=\"arm_v8a\">\n\t<common_routes>\n\t\t<parent/>\n\t</common_routes>\n"
		     + starts + "</config>\n";
	}

	// The default version "0" is what the agent is expected to write for an entry that names none,
	// as those made by 'start' do.
	string start_node(string const &name, string const &pkg, string const &version = "0")
	{
		return "\t<start name=\"" + name + "\" pkg=\"" + pkg + "\" version=\"" + version
		     + "\"/>\n";
	}

	string start(string const &name, string const &pkg) {
		return "{\"start\":{\"name\":\"" + name + "\",\"pkg\":\"" + pkg + "\"}}"; }

	// Returns a bare member without the outer braces, so that tests can join several with commas
	// into one document. No entries give an empty "deploy" array.
	string dynamic(std::vector<string> const &entries)
	{
		string list;
		for (string const &entry : entries)
			list += (list.empty() ? "" : ",") + entry;
		return "\"dynamic\":{\"deploy\":[" + list + "]}";
	}

	string images(std::vector<string> const &paths)
	{
		string list;
		for (string const &path : paths)
			list += (list.empty() ? "" : ",") + ("{\"path\":\"" + path + "\"}");
		return "\"installation\":{\"image\":[" + list + "]}";
	}

	// In this JSON form "@type" is the node's name, "@content" its children, and the other members
	// its attributes. NIC_ROUTER_XML below is the same configuration as the report is expected to
	// show it.
	string const NIC_ROUTER_CONFIG =
		"\"nic_router_config\":{\"@type\":\"config\",\"@content\":["
		"{\"@type\":\"domain\",\"name\":\"uplink\",\"@content\":[]}]}";

	string const NIC_ROUTER_XML = "<config>\n\t<domain name=\"uplink\"/>\n</config>\n";

	string installation(string const &entries = "")
	{
		return entries.empty()
		     ? "<installation arch=\"arm_v8a\"/>\n"
		     : "<installation arch=\"arm_v8a\">\n" + entries + "</installation>\n";
	}

	// Packages are listed as 'archive' nodes with a "source" attribute, images as plain 'image'
	// nodes. The two differ although both are requested by path.
	string archive(string const &path) {
		return "\t<archive path=\"" + path + "\" source=\"false\"/>\n"; }

	string image(string const &path) { return "\t<image path=\"" + path + "\"/>\n"; }

	/* the agent in its loop, with the deploy template, driven by the cloud's patches */
	struct Device
	{
		Agent &agent;

		// The twin answer in 'reach_loop' has desired version 1, so the first patch continues with
		// 2.
		unsigned version = 2;

		Device(Agent &agent) : agent(agent)
		{
			// The template must be in place before 'reach_loop', because that call starts the
			// agent.
			agent.env.rom("dynamic_deploy", TEMPLATE);
			agent.reach_loop();
			// Drops the lines of the start sequence, so tests can compare the whole log of their
			// own events.
			agent.new_log();
		}

		void desired(string const &document)
		{
			agent.receive(HUB, "$iothub/twin/PATCH/properties/desired/?$version="
			                   + std::to_string(version++), document);
		}

		void download_state(string const &nodes)
		{
			// The ROM is replaced as a whole, so a test must repeat earlier verdicts that shall
			// still hold. No virtual time passes here, and a test that wants the twin patch has to
			// advance the clock itself.
			agent.env.rom("download_state", "<state>" + nodes + "</state>");
			agent.env.run_until_idle();
		}

		// Gives no value if the label was not reported at all, which is how tests check that
		// nothing was written.
		std::optional<string> report(string const &label) const {
			return agent.env.report(label); }

		size_t writes(string const &label) const { return agent.env.reports(label).size(); }
	};

	string state(string const &kind, string const &path, string const &state) {
		return "<" + kind + " path=\"" + path + "\" state=\"" + state + "\"/>"; }

	/* 'expected' appear in 'lines' in this order */
	void expect_in_order(Lines const &expected, Lines const &lines)
	{
		// 'at' runs forward only. Stepping past each match makes two equal expectations need two
		// separate lines, as the repeated "image" warnings of the malformed cases do. Once a text
		// is missing, 'at' is past the end and the remaining expectations fail too.
		size_t at = 0;
		for (string const &text : expected) {
			while (at < lines.size() && lines[at].find(text) == string::npos)
				at++;
			EXPECT_LT(at, lines.size()) << "'" << text << "' missing or out of order";
			at++;
		}
	}
}


TEST(Desired_properties, packages_start_once_the_last_one_is_installed)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		// "b" comes before "a" on purpose. The log and the deploy file are expected in this order,
		// while the installation report lists "a" first.
		device.desired("{" + dynamic({ start("b", "u/pkg/b/1"), start("a", "u/pkg/a/1") }) + ","
		               + NIC_ROUTER_CONFIG + "}");

		// Compares the complete log, so an additional line fails the test as well.
		EXPECT_EQ((Lines { "installing package 'u/pkg/b/1'",
		                   "installing package 'u/pkg/a/1'",
		                   "writing deploy file 'dynamic_deploy'",
		                   "generating config reports" }), agent.new_log());
		EXPECT_EQ(installation(archive("u/pkg/a/1") + archive("u/pkg/b/1")),
		          device.report("installation"));
		// Nothing is installed yet, so the first deploy file holds no application.
		EXPECT_EQ(deploy(), device.report("dynamic_deploy"));
		EXPECT_EQ(NIC_ROUTER_XML, device.report("nic_router_config"));
		size_t const writes = device.writes("dynamic_deploy");
		size_t const installations = device.writes("installation");

		/* the first package done: one is still pending */
		device.download_state(state("archive", "u/pkg/a/1", "done")
		                      + state("archive", "u/pkg/b/1", "download"));
		EXPECT_EQ((Lines { "'u/pkg/a/1' installed successfully" }), agent.new_log());
		EXPECT_EQ(writes, device.writes("dynamic_deploy"));

		/* the last one: every application, in desired order */
		device.download_state(state("archive", "u/pkg/a/1", "done")
		                      + state("archive", "u/pkg/b/1", "done"));
		// The state repeats the verdict on "a", but only the new one on "b" is logged.
		EXPECT_EQ((Lines { "'u/pkg/b/1' installed successfully",
		                   "writing deploy file 'dynamic_deploy'" }), agent.new_log());
		EXPECT_EQ(deploy(start_node("b", "u/pkg/b/1") + start_node("a", "u/pkg/a/1")),
		          device.report("dynamic_deploy"));

		/* verdicts change the installation report only at the next document */
		EXPECT_EQ(installations, device.writes("installation"));
	});
}


TEST(Desired_properties, installed_packages_start_with_the_first_write)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		// The verdicts arrive before anything is requested. Only "a" qualifies for the start: "b"
		// is done as an image, not as an archive, and "c" is still being downloaded.
		device.download_state(state("archive", "u/pkg/a/1", "done")
		                      + state("image", "u/pkg/b/1", "done")
		                      + state("archive", "u/pkg/c/1", "download"));
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1"), start("b", "u/pkg/b/1"),
		                               start("c", "u/pkg/c/1") }) + "}");

		EXPECT_EQ(deploy(start_node("a", "u/pkg/a/1")), device.report("dynamic_deploy"));
	});
}


TEST(Desired_properties, last_package_while_an_image_is_pending_writes_nothing)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		device.desired("{" + images({ "u/image/system" }) + ","
		               + dynamic({ start("a", "u/pkg/a/1") }) + "}");
		EXPECT_EQ(installation(archive("u/pkg/a/1") + image("u/image/system")),
		          device.report("installation"));
		size_t const writes = device.writes("dynamic_deploy");

		// The package completes while the image is pending, and then the image completes. Neither
		// step rewrites the deploy file, the first because a request is still open and the second
		// because it concerns an image.
		device.download_state(state("archive", "u/pkg/a/1", "done"));
		device.download_state(state("archive", "u/pkg/a/1", "done")
		                      + state("image", "u/image/system", "done"));

		/* the application waits for the next desired document */
		EXPECT_EQ(writes, device.writes("dynamic_deploy"));
		EXPECT_EQ(deploy(), device.report("dynamic_deploy"));
		// Applying a document writes the deploy file from the verdicts known by then, so the
		// application appears without a new download state.
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1") }) + "}");
		EXPECT_EQ(deploy(start_node("a", "u/pkg/a/1")), device.report("dynamic_deploy"));
	});
}


TEST(Desired_properties, failed_package_starts_nothing)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1"), start("b", "u/pkg/b/1") }) + "}");
		agent.new_log();
		size_t const writes = device.writes("dynamic_deploy");

		// The state does not mention "b" at all, which leaves its request pending.
		device.download_state(state("archive", "u/pkg/a/1", "failed"));
		EXPECT_EQ((Lines { "Error: failed to install 'u/pkg/a/1': failed" }), agent.new_log());
		EXPECT_EQ(writes, device.writes("dynamic_deploy"));

		/* the last pending package completes: only it is installed */
		device.download_state(state("archive", "u/pkg/a/1", "failed")
		                      + state("archive", "u/pkg/b/1", "done"));
		// With the failure of "a" settled earlier, "b" is the last open request, so its completion
		// writes the file. The failed package stays out.
		EXPECT_EQ(deploy(start_node("b", "u/pkg/b/1")), device.report("dynamic_deploy"));
	});
}


TEST(Desired_properties, patch_replaces_the_whole_document)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1") }) + "," + NIC_ROUTER_CONFIG + "}");
		device.download_state(state("archive", "u/pkg/a/1", "done"));
		EXPECT_EQ(deploy(start_node("a", "u/pkg/a/1")), device.report("dynamic_deploy"));
		// Noted after the first document, which wrote this report, so that the next one can be
		// shown to leave it alone.
		size_t const config_reports = device.writes("nic_router_config");
		agent.new_log();

		/* a patch with only an image: no package, no application, no config report */
		device.desired("{" + images({ "u/image/system" }) + "}");
		EXPECT_EQ(installation(image("u/image/system")), device.report("installation"));
		// "a" is installed, yet it disappears from the deploy file because the new document no
		// longer asks for it.
		EXPECT_EQ(deploy(), device.report("dynamic_deploy"));
		EXPECT_EQ(config_reports, device.writes("nic_router_config"));
		EXPECT_FALSE(contains(agent.new_log(), "installing package"));

		/* the dropped request of the earlier document is answered no more */
		device.desired("{" + dynamic({ start("b", "u/pkg/b/1") }) + "}");
		// Only "b" is pending now. Verdicts on the package and the image of earlier documents must
		// not count as its completion.
		size_t const writes = device.writes("dynamic_deploy");
		device.download_state(state("archive", "u/pkg/a/1", "done")
		                      + state("image", "u/image/system", "done"));
		EXPECT_EQ(writes, device.writes("dynamic_deploy"));
	});
}


TEST(Desired_properties, answer_with_an_empty_desired_section_drops_every_request)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1") }) + "}");
		// An answer to a twin request wraps the properties in "desired", whereas a patch has them
		// at its top level. This one holds nothing but the version, so the package requested
		// before is gone from both reports.
		agent.receive(HUB, "$iothub/twin/res/200/?$rid=twin_document_3",
		              "{\"desired\":{\"$version\":9},\"reported\":{}}");

		EXPECT_EQ(installation(), device.report("installation"));
		EXPECT_EQ(deploy(), device.report("dynamic_deploy"));
		EXPECT_EQ(std::nullopt, device.report("nic_router_config"));
		EXPECT_EQ(std::nullopt, device.report("management_deploy"));
	});
}


namespace Agent_test {

	// The case types live in this namespace so that argument-dependent lookup finds the 'operator
	// <<' that prints a case as its 'what'.
	struct Malformed_case
	{
		char const *what;
		string      document;
		Lines       log;            /* in this order, other lines between them */
		string      installation;
	};

	// Topic and payload are given raw, because the cases cover both patches and twin answers,
	// which 'Device::desired' cannot send.
	struct Not_an_object_case { char const *what; string topic, payload; };
}

class Malformed_desired : public ::testing::TestWithParam<Malformed_case> { };

// Each case mixes malformed elements with good ones or stands alone, and states what must still be
// requested and reported after the bad part is skipped.
TEST_P(Malformed_desired, is_skipped_element_by_element)
{
	Malformed_case const c = GetParam();
	isolated([&] (Agent &agent) {
		Device device { agent };
		device.desired(c.document);

		Lines const log = agent.new_log();
		expect_in_order(c.log, log);
		EXPECT_EQ(c.installation, device.report("installation").value_or("<none>"));
	});
}

// The lines that close a complete application of a document. Appending them to a case shows that
// the malformed element did not stop the work after it.
static Lines const WRITTEN { "writing deploy file 'dynamic_deploy'", "generating config reports" };

// Takes 'a' by value and returns the extended copy, so the shared WRITTEN stays unchanged.
static Lines operator + (Lines a, Lines const &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// In "start_entry_without_pkg" the warnings for entries 1 and 2 come twice, because the entries
// are read once to request packages and once more to write the deploy file. "invalid_paths" names
// 'u/pkg/c/1' twice but expects a single archive. "dynamic_not_an_object" expects no package line
// and an empty installation report, as if the member were absent.
INSTANTIATE_TEST_SUITE_P(Desired_properties, Malformed_desired, ::testing::Values(
	Malformed_case { "installation_not_an_object", "{\"installation\":[]}",
		Lines { "Warning: ignoring malformed \"installation\" (not an object)" } + WRITTEN,
		installation() },
	Malformed_case { "image_not_an_array",
		"{\"installation\":{\"image\":{\"path\":\"u/image/a\"}}}",
		Lines { "Warning: ignoring malformed \"image\" (not an array)" } + WRITTEN,
		installation() },
	Malformed_case { "image_entry_not_an_object",
		"{\"installation\":{\"image\":[\"u/image/a\",{\"path\":\"u/image/b\"}]}}",
		Lines { "Warning: ignoring malformed \"image\" entry (not an object)",
		        "installing image 'u/image/b'" } + WRITTEN,
		installation(image("u/image/b")) },
	Malformed_case { "image_entry_without_path",
		"{\"installation\":{\"image\":[{\"name\":\"a\"},{\"path\":5},{\"path\":\"u/image/b\"}]}}",
		Lines { "Error: JSON: no such key: 'path'",
		        "Warning: ignoring malformed \"image\" entry",
		        "Error: JSON: not an instance of 'string'",
		        "Warning: ignoring malformed \"image\" entry",
		        "installing image 'u/image/b'" } + WRITTEN,
		installation(image("u/image/b")) },
	Malformed_case { "start_entry_without_pkg",
		"{" + dynamic({ start("a", "u/pkg/a/1"), "{\"start\":{\"name\":\"b\"}}",
		                "{\"name\":\"c\"}", start("d", "u/pkg/d/1") }) + "}",
		Lines { "installing package 'u/pkg/a/1'",
		        "Warning: ignoring malformed \"start\" entry (index 1)",
		        "Warning: ignoring malformed \"start\" entry (index 2)",
		        "installing package 'u/pkg/d/1'",
		        "Warning: ignoring malformed \"start\" entry (index 1)",
		        "Warning: ignoring malformed \"start\" entry (index 2)",
		        "writing deploy file 'dynamic_deploy'",
		        "generating config reports" },
		installation(archive("u/pkg/a/1") + archive("u/pkg/d/1")) },
	Malformed_case { "invalid_paths",
		"{" + images({ "u/image/a.img" }) + ","
		    + dynamic({ start("a", "u/pkg/a/1.0"), start("b", "u/image/b"),
		                start("c", "u/pkg/c/1"), start("c2", "u/pkg/c/1") }) + "}",
		Lines { "Warning: refusing to install 'u/image/a.img' which is not a valid download path",
		        "Warning: refusing to install 'u/pkg/a/1.0' which is not a valid download path",
		        "Warning: refusing to install 'u/image/b' which is not a valid download path",
		        "installing package 'u/pkg/c/1'",
		        "Warning: ignoring duplicate download request for 'u/pkg/c/1'" } + WRITTEN,
		installation(archive("u/pkg/c/1")) },
	Malformed_case { "dynamic_not_an_object", "{\"dynamic\":[" + start("a", "u/pkg/a/1") + "]}",
		WRITTEN, installation() }),
	case_name);


TEST(Desired_properties, deploy_that_is_not_an_array_ends_the_application)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		size_t const writes        = device.writes("dynamic_deploy");
		size_t const installations = device.writes("installation");
		// The number 5 stands where the array belongs. In contrast to the malformed cases above,
		// this ends the work on the document, so even the requested image does not reach the
		// installation report.
		device.desired("{" + images({ "u/image/a" }) + ",\"dynamic\":{\"deploy\":5},"
		               + NIC_ROUTER_CONFIG + "}");

		/* the images are requested, the rest of the application is skipped */
		expect_in_order({ "installing image 'u/image/a'",
		                  "Error: JSON: not an instance of 'array'" }, agent.new_log());
		EXPECT_EQ(writes, device.writes("dynamic_deploy"));
		EXPECT_EQ(installations, device.writes("installation"));
		EXPECT_EQ(std::nullopt, device.report("nic_router_config"));
	});
}


class Not_an_object : public ::testing::TestWithParam<Not_an_object_case> { };

// First stores a good document with one open request, then sends the malformed one. The unchanged
// reports show that nothing was applied, and the later verdict shows that the open request
// survived.
TEST_P(Not_an_object, leaves_the_stored_document_as_it_was)
{
	Not_an_object_case const c = GetParam();
	isolated([&] (Agent &agent) {
		Device device { agent };
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1") }) + "}");
		string const installation_report = *device.report("installation");
		size_t const writes = device.writes("dynamic_deploy");
		agent.new_log();

		agent.receive(HUB, c.topic, c.payload);
		// Exact equality, so the message may cause this warning and no other line.
		EXPECT_EQ((Lines { "Warning: ignoring malformed desired properties (not an object)" }),
		          agent.new_log());
		EXPECT_EQ(writes, device.writes("dynamic_deploy"));
		EXPECT_EQ(installation_report, device.report("installation"));

		/* the request of the stored document still completes into its application */
		device.download_state(state("archive", "u/pkg/a/1", "done"));
		EXPECT_EQ(deploy(start_node("a", "u/pkg/a/1")), device.report("dynamic_deploy"));
	});
}

static string const PATCH_TOPIC = "$iothub/twin/PATCH/properties/desired/?$version=7";
static string const GET_TOPIC   = "$iothub/twin/res/200/?$rid=twin_document_3";

// For a patch the payload itself is the wrong type. For a twin answer the payload is an object and
// only its "desired" member is wrong.
INSTANTIATE_TEST_SUITE_P(Desired_properties, Not_an_object, ::testing::Values(
	Not_an_object_case { "patch_null",   PATCH_TOPIC, "null" },
	Not_an_object_case { "patch_number", PATCH_TOPIC, "5" },
	Not_an_object_case { "patch_string", PATCH_TOPIC, "\"dynamic\"" },
	Not_an_object_case { "patch_array",  PATCH_TOPIC, "[{\"dynamic\":{}}]" },
	Not_an_object_case { "get_number",   GET_TOPIC,   "{\"desired\":5}" },
	Not_an_object_case { "get_string",   GET_TOPIC,   "{\"desired\":\"x\"}" },
	Not_an_object_case { "get_array",    GET_TOPIC,   "{\"desired\":[]}" }),
	case_name);


// The two halves need different configurations, which an agent gets at construction, so each runs
// in a child process of its own.
TEST(Desired_properties, settings_bound_the_requests_and_name_the_architecture)
{
	/* at most 'depot_download_requests_max' pending, the architecture cut to 31 characters */
	string const arch(40, 'x');
	isolated([&] (Agent &agent) {
		Device device { agent };
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1"), start("b", "u/pkg/b/1") }) + "}");

		// The line "installing package" for "b" comes before the limit is checked against it, so
		// the log names both packages while the report lists only "a".
		expect_in_order({ "installing package 'u/pkg/a/1'", "installing package 'u/pkg/b/1'",
		                  "Error: too many concurrent depot download requests" },
		                agent.new_log());
		// Of the 40 characters in 'arch', 31 are expected in the report.
		EXPECT_EQ("<installation arch=\"" + string(31, 'x') + "\">\n" + archive("u/pkg/a/1")
		          + "</installation>\n", device.report("installation"));
	}, "<config arch=\"" + arch + "\" iot_hub_hostname=\"hub.example.net\""
	   " iot_dps_id_scope=\"0ne0001\" depot_download_requests_max=\"1\"/>");

	/* without the setting, 100 */
	isolated([] (Agent &agent) {
		Device device { agent };
		std::vector<string> entries;
		// Makes the paths p1000 to p1100, 101 in number. The hundredth is p1099, still admitted,
		// and p1100 is the one refused.
		for (unsigned i = 0; i < 101; i++)
			entries.push_back(start("app", "u/pkg/p" + std::to_string(1000 + i) + "/1"));
		device.desired("{" + dynamic(entries) + "}");

		Lines const log = agent.new_log();
		// Counts whole lines equal to the text. One request over the limit gives one error.
		EXPECT_EQ(1, std::count(log.begin(), log.end(),
		                        "Error: too many concurrent depot download requests"));
		EXPECT_EQ(string::npos, device.report("installation")->find("u/pkg/p1100/1"));
		EXPECT_NE(string::npos, device.report("installation")->find("u/pkg/p1099/1"));
	});
}


/* a '"' in outside text that a report would hold, and the refusals it gives */
struct Quote_case { char const *what; string document; Lines log; };

class Quote_in_desired : public ::testing::TestWithParam<Quote_case> { };

// Initialized at program start from NIC_ROUTER_CONFIG, so it must stay below that definition in
// this file.
static string const APPLIED = "{" + dynamic({ start("a", "u/pkg/a/1") }) + ","
                            + NIC_ROUTER_CONFIG + "}";

// 'key' is the member whose value is refused: 'refusal("pkg")' expects the line that names 'pkg'.
static string refusal(char const *key)
{
	return string("Warning: refusing the value of '") + key + "': it holds a '\"', which a "
	       "report in XML cannot hold as written";
}

// Applies a good document, keeps the resulting reports, then sends one with a quote in a value.
// The quote would end the attribute early and let the rest of the value become markup of its own.
TEST_P(Quote_in_desired, leaves_the_report_that_would_hold_it_as_it_was)
{
	Quote_case const c = GetParam();
	isolated([&] (Agent &agent) {
		Device device { agent };
		// Reported as installed before the document arrives, so that APPLIED puts the application
		// into the deploy file at once.
		device.download_state(state("archive", "u/pkg/a/1", "done"));
		device.desired(APPLIED);

		char const *labels[] = { "dynamic_deploy", "nic_router_config", "installation" };
		std::map<string, string> before;
		for (char const *label : labels)
			before[label] = device.report(label).value_or("<none>");
		// Without the application in the file, "unchanged" would only compare with an empty
		// deployment.
		ASSERT_NE(string::npos, before["dynamic_deploy"].find("name=\"a\""));

		agent.new_log();
		device.desired(c.document);
		expect_in_order(c.log, agent.new_log());

		// Looks through the raw content of all submissions, not just the latest of each label, so
		// a bad report that was soon replaced is found too. Each case has "evil" in the part
		// behind its quote.
		for (auto const &report : agent.env.reports())
			EXPECT_EQ(string::npos, report.content.find("evil")) << report.label;
		// The installation report is not compared, as a new document may change it, for instance
		// when its package path is refused.
		for (char const *label : { "dynamic_deploy", "nic_router_config" })
			EXPECT_EQ(before[label], device.report(label).value_or("<none>")) << label;
	});
}

// Three escapes in the source become one quote in the parsed value. The first three cases spoil
// the deploy file, which is then kept as it was. The last one has a good deploy file, which is
// written, and only the config report fails. "application_name" also shows that config reports are
// still generated after the deploy file was refused.
INSTANTIATE_TEST_SUITE_P(Desired_properties, Quote_in_desired, ::testing::Values(
	Quote_case { "application_name",
		"{\"dynamic\":{\"deploy\":[{\"start\":{\"name\":\"x\\\"/><start name=\\\"evil\","
		"\"pkg\":\"u/pkg/a/1\"}}]}," + NIC_ROUTER_CONFIG + "}",
		{ refusal("name"), "Warning: keeping deploy file 'dynamic_deploy' as it was",
		  "generating config reports" } },
	Quote_case { "package_path",
		"{\"dynamic\":{\"deploy\":[{\"start\":{\"name\":\"a\","
		"\"pkg\":\"u/pkg/a\\\" evil=\\\"1/1\"}}]}," + NIC_ROUTER_CONFIG + "}",
		{ "Warning: refusing to install 'u/pkg/a\" evil=\"1/1' which is not a valid "
		  "download path", refusal("pkg"),
		  "Warning: keeping deploy file 'dynamic_deploy' as it was" } },
	Quote_case { "version",
		"{\"dynamic\":{\"deploy\":[{\"start\":{\"name\":\"a\",\"pkg\":\"u/pkg/a/1\","
		"\"version\":\"1\\\" evil=\\\"2\"}}]}," + NIC_ROUTER_CONFIG + "}",
		{ refusal("version"), "Warning: keeping deploy file 'dynamic_deploy' as it was" } },
	Quote_case { "router_config_value",
		"{" + dynamic({ start("a", "u/pkg/a/1") }) + ",\"nic_router_config\":{"
		"\"@type\":\"config\",\"@content\":[{\"@type\":\"domain\","
		"\"name\":\"uplink\\\"/><domain name=\\\"evil\",\"@content\":[]}]}}",
		{ "writing deploy file 'dynamic_deploy'", "generating config reports", refusal("name"),
		  "Error: failed to generate 'nic_router_config' config report" } }),
	case_name);


TEST(Desired_properties, config_reports_are_generated_one_after_the_other)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		// The space in "bad name" makes it no valid XML tag name, so the first report fails. The
		// second one in the same document must still be written.
		device.desired("{\"nic_router_config\":{\"@type\":\"bad name\"},"
		               "\"management_deploy\":{\"@type\":\"config\",\"@content\":[]}}");

		expect_in_order({ "generating config reports",
		                  "Error: failed to generate 'nic_router_config' config report" },
		                agent.new_log());
		EXPECT_EQ(std::nullopt, device.report("nic_router_config"));
		EXPECT_EQ("<config/>\n", device.report("management_deploy"));

		/* nothing reports "management_deploy", so each document writes it again */
		device.desired("{\"management_deploy\":{\"@type\":\"config\",\"@content\":[]}}");
		// One write from the first document and one from this, although the content is the same.
		EXPECT_EQ(2u, device.writes("management_deploy"));
	});
}


TEST(Desired_properties, document_at_the_hub_limit)
{
	isolated([] (Agent &agent) {
		Device device { agent };

		/* entry 7 is malformed; its warning comes once per read of the entries */
		std::vector<string> entries;
		string document;
		// An entry with its comma takes at most 51 bytes here. The loop stops at 32568 bytes or
		// just above, which keeps the document under 32768.
		for (unsigned i = 0; document.size() < 32*1024 - 200; i++) {
			entries.push_back(i == 7 ? "{\"start\":{\"name\":\"no pkg\"}}"
			                         : start("app" + std::to_string(i),
			                                 "u/pkg/app" + std::to_string(i) + "/1"));
			document = "{" + dynamic(entries) + "}";
		}
		// Makes sure that the document holds more entries than the 100 requests admitted by
		// default, since the checks below rely on that.
		ASSERT_LT(100u, entries.size());
		device.desired(document);

		string done;
		// Reports a verdict for all indices, including the malformed entry 7 and the packages over
		// the limit, which have no request to answer.
		for (unsigned i = 0; i < entries.size(); i++)
			done += state("archive", "u/pkg/app" + std::to_string(i) + "/1", "done");
		agent.new_log();
		device.download_state(done);

		/* the first 100 were admitted; the deploy file lists the installed ones */
		string const report = *device.report("dynamic_deploy");
		// A hundred start nodes of more than 50 bytes each make over 5000 bytes.
		EXPECT_GT(report.size(), 4096u);
		EXPECT_NE(string::npos, report.find(start_node("app0", "u/pkg/app0/1")));
		EXPECT_EQ(string::npos, report.find("\"app7\""));
		// Entry 7 has no package and uses up no request. The admitted ones are therefore 0 to 6
		// and 8 to 100, which is 7 + 93 = 100, and "app100" is the last of them.
		EXPECT_NE(string::npos, report.find(start_node("app100", "u/pkg/app100/1")));

		Lines const log = agent.new_log();
		// The log was cleared before the verdicts, so this counts the one read of the entries that
		// writes the deploy file.
		EXPECT_EQ(1, std::count(log.begin(), log.end(),
		                        "Warning: ignoring malformed \"start\" entry (index 7)"));
	}, CONFIG);
}


TEST(Desired_properties, document_nested_too_deep_is_dropped_whole)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		device.desired("{" + dynamic({ start("a", "u/pkg/a/1") }) + "}");
		string const installation_report = *device.report("installation");
		agent.new_log();

		string nested = "{\"@type\":\"leaf\"}";
		// Wraps the leaf from the inside out into 5000 levels, far beyond the 64 that the expected
		// error names.
		for (unsigned i = 0; i < 5000; i++)
			nested = "{\"@type\":\"level\",\"@content\":[" + nested + "]}";
		device.desired("{\"nic_router_config\":" + nested + "}");

		expect_in_order({ "Error: JSON: text nested deeper than '64' levels" }, agent.new_log());
		// The document asks for no package, so applying it would have emptied this report. That it
		// is unchanged shows that the document was dropped as a whole, not just its nested member.
		EXPECT_EQ(installation_report, device.report("installation"));
		EXPECT_EQ(std::nullopt, device.report("nic_router_config"));

		/* the stored document is the earlier one */
		device.download_state(state("archive", "u/pkg/a/1", "done"));
		EXPECT_EQ(deploy(start_node("a", "u/pkg/a/1")), device.report("dynamic_deploy"));
	});
}


/* the "download_state" member of the last reported-properties patch */
static string reported_download_state(Agent const &agent)
{
	// Overwritten by each matching publish, so the latest patch remains after the loop.
	string last;
	for (Call const &call : agent.calls())
		if (call.kind == Call::PUBLISH
		 && call.topic.starts_with("$iothub/twin/PATCH/properties/reported/"))
			last = call.text;

	JSON::Object const patch = JSON::Tokenizer().parse(last.c_str(), last.size() + 1);
	// Returns the member as JSON text, so tests compare the spacing and the escaped slashes too.
	return patch.has("download_state") ? patch.member("download_state").text() : "<none>";
}


TEST(Desired_properties, download_state_is_reported_empty_then_as_the_manager_reports_it)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		device.download_state(state("archive", "u/pkg/old/1", "done"));
		// The agent sends its patches from a timer with a period of one second. Advancing by that
		// span lets it fire once, whereas 'download_state' alone moves no time.
		agent.advance(SECOND);
		EXPECT_NE(string::npos, reported_download_state(agent).find("old"));

		device.desired("{" + dynamic({ start("a", "u/pkg/a/1") }) + "}");
		agent.advance(SECOND);
		// The new document makes the earlier state obsolete. Until the manager reports again, the
		// patch has to show the placeholder and not the verdict on "old".
		EXPECT_EQ("[ { \"@type\": \"empty\" } ]", reported_download_state(agent));

		device.download_state(state("archive", "u/pkg/a/1", "download"));
		agent.advance(SECOND);
		// A node without children still gets an empty "@content", and slashes in the path are
		// escaped.
		EXPECT_EQ("[ { \"@type\": \"state\", \"@content\": [ { \"@type\": \"archive\", "
		          "\"path\": \"u\\/pkg\\/a\\/1\", \"state\": \"download\", "
		          "\"@content\": [ ] } ] } ]", reported_download_state(agent));
	});
}


TEST(Desired_properties, config_the_device_reports_already_is_not_written_again)
{
	isolated([] (Agent &agent) {
		Device device { agent };
		// This ROM is the configuration the device reports as current. It equals what the document
		// would generate, so there is nothing to write.
		agent.env.rom("nic_router_config", NIC_ROUTER_XML);
		agent.env.run_until_idle();

		device.desired("{" + NIC_ROUTER_CONFIG + "}");
		EXPECT_EQ(0u, device.writes("nic_router_config"));

		/* the device reports another configuration: the desired one is written */
		agent.env.rom("nic_router_config", "<config><domain name=\"other\"/></config>");
		agent.env.run_until_idle();
		device.desired("{" + NIC_ROUTER_CONFIG + "}");
		EXPECT_EQ(NIC_ROUTER_XML, device.report("nic_router_config"));
		// Counts from the agent's start, so the one write belongs to the second document.
		EXPECT_EQ(1u, device.writes("nic_router_config"));
	});
}


/* the download manager's verdicts on two packages, in XML or HID */
struct Verdicts_case { char const *what; string a_done_b_pending, both_done; };

class Verdicts_in_either_syntax : public ::testing::TestWithParam<Verdicts_case> { };

// Both syntaxes go through the same expectations, so the log, the deploy file and the reported
// JSON must not depend on the format of the verdicts.
TEST_P(Verdicts_in_either_syntax, install_start_and_report_the_same)
{
	Verdicts_case const c = GetParam();
	isolated([&] (Agent &agent) {
		Device device { agent };
		device.desired("{" + dynamic({ start("b", "u/pkg/b/1"), start("a", "u/pkg/a/1") }) + "}");
		agent.new_log();

		// Sets the ROM directly because 'Device::download_state' wraps its argument in an XML
		// node, which would spoil the HID text.
		agent.env.rom("download_state", c.a_done_b_pending);
		agent.env.run_until_idle();
		agent.advance(SECOND);
		EXPECT_EQ((Lines { "'u/pkg/a/1' installed successfully" }), agent.new_log());
		// The JSON follows the order of the state, "a" before "b", and not the order of the
		// desired document.
		EXPECT_EQ("[ { \"@type\": \"state\", \"@content\": [ "
		          "{ \"@type\": \"archive\", \"path\": \"u\\/pkg\\/a\\/1\", \"state\": \"done\", "
		          "\"@content\": [ ] }, "
		          "{ \"@type\": \"archive\", \"path\": \"u\\/pkg\\/b\\/1\", "
		          "\"state\": \"download\", \"@content\": [ ] } ] } ]",
		          reported_download_state(agent));

		agent.env.rom("download_state", c.both_done);
		agent.env.run_until_idle();
		EXPECT_EQ((Lines { "'u/pkg/b/1' installed successfully",
		                   "writing deploy file 'dynamic_deploy'" }), agent.new_log());
		EXPECT_EQ(deploy(start_node("b", "u/pkg/b/1") + start_node("a", "u/pkg/a/1")),
		          device.report("dynamic_deploy"));
	});
}

// The pending "hid" state writes the attributes of "a" on one line and those of "b" on lines of
// their own, so both spellings are read.
INSTANTIATE_TEST_SUITE_P(Desired_properties, Verdicts_in_either_syntax, ::testing::Values(
	Verdicts_case { "xml",
		"<state>" + state("archive", "u/pkg/a/1", "done")
		          + state("archive", "u/pkg/b/1", "download") + "</state>",
		"<state>" + state("archive", "u/pkg/a/1", "done")
		          + state("archive", "u/pkg/b/1", "done") + "</state>" },
	Verdicts_case { "hid",
		"state\n"
		"  + archive | path: u/pkg/a/1 | state: done\n"
		"  + archive\n"
		"    path: u/pkg/b/1\n"
		"    state: download\n"
		"-\n",
		"state\n"
		"  + archive | path: u/pkg/a/1 | state: done\n"
		"  + archive | path: u/pkg/b/1 | state: done\n"
		"-\n" }),
	case_name);
