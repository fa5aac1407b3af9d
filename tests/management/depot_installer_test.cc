/*
 * \brief  Depot installer: path check, admission, installation report and
 *         the download manager's verdicts
 */

/* Genode includes */
#include <host_test/env.h>

/* local includes */
#include <agent/management/depot_installer.h>

/* test includes */
#include <gtest/gtest.h>
#include "support.h"

/* standard includes */
#include <algorithm>
#include <string>
#include <vector>

using Management::Depot_archive;
using Management::Depot_installer;
using Management::Depot_download_request;
using Lines = std::vector<std::string>;
using std::string;

namespace {

	// Checks the way of a download request from its admission to its callback. A path is checked,
	// admitted within a budget and kept as pending. The pending requests are written to the
	// "installation" report on demand, and the ROM "download_state" then brings the verdicts that
	// end requests. The callbacks are free functions, so they record into variables shared by all
	// tests, which the helper resets for each installer. A verdict takes effect only once the
	// environment has processed the ROM change.
	struct Outcome
	{
		string kind, path, name;

		// Compares member by member, which lets whole vectors of outcomes be compared, including
		// the order of the callbacks.
		bool operator == (Outcome const &) const = default;

		friend std::ostream &operator << (std::ostream &out, Outcome const &o) {
			return out << o.kind << " " << o.path << " (" << o.name << ")"; }
	};

	// Grows over all updates of a test, so an expectation lists the outcomes from the start of the
	// test and not those of the last update.
	std::vector<Outcome> outcomes;

	/* the pending requests as a callback sees them */
	std::vector<string> pending_at_callback;

	// The callbacks receive only the archive, so they reach the installer through this pointer. It
	// has to be set before the first ROM change is processed.
	Depot_installer *installer_of_callbacks;

	// Asks the installer for its requests while the callback is still running, which shows whether
	// the finished request has already been removed.
	void record(char const *kind, Depot_archive const &archive)
	{
		outcomes.push_back({ kind, archive.path.string(), archive.name.string() });
		// Cleared on each callback, so only the view of the latest one is kept.
		pending_at_callback.clear();
		installer_of_callbacks->for_each_request([&] (Depot_download_request const &r) {
			pending_at_callback.push_back(r.path.string()); });
	}

	void succeeded(Depot_archive const &archive) { record("success", archive); }
	void failed   (Depot_archive const &archive) { record("failure", archive); }

	struct Installer
	{
		Host_test::Env env { };

		Depot_installer installer;

		// The budget is high enough by default that only the tests about the budget run into it.
		// The shared records are emptied because they may still hold what an earlier test left.
		Installer(unsigned max = 100) : installer(env, "arm_v8a", max)
		{
			outcomes.clear();
			pending_at_callback.clear();
			installer_of_callbacks = &installer;
		}

		void package(char const *path) { installer.install_package(path, succeeded, failed); }
		void image  (char const *path) { installer.install_image  (path, succeeded, failed); }

		string installation()
		{
			installer.trigger_installation();
			return env.report("installation").value_or("<none>");
		}

		// Providing the ROM alone does not call the handler of the installer. Processing the
		// environment until it is idle does, so all callbacks are done when this returns.
		void download_state(string const &content)
		{
			env.rom("download_state", content);
			env.run_until_idle();
		}

		// Lists the paths in the order in which the installer visits its requests, which is
		// ascending over packages and images together.
		std::vector<string> pending() const
		{
			std::vector<string> paths;
			installer.for_each_request([&] (Depot_download_request const &r) {
				paths.push_back(r.path.string()); });
			return paths;
		}

		Lines log() const { return env.log(); }
	};

	// Expects the path as it appears in the log, so callers pass it in escaped form where the
	// original has control characters.
	string refused(string const &path) {
		return "Warning: refusing to install '" + path + "' which is not a valid download path"; }
}


// 'package' selects the method to call, so the same path can be tried as either kind.
struct Path_case { char const *what; char const *path; bool package; bool accepted; };

struct Download_path : testing::TestWithParam<Path_case> { };


TEST_P(Download_path, is_checked_by_every_rule)
{
	Path_case const &c = GetParam();
	Installer t;

	if (c.package) t.package(c.path); else t.image(c.path);

	string const kind = c.package ? "package" : "image";
	// The whole log is compared: a refused path must not be announced as being installed, and an
	// accepted one gives no warning.
	Lines const expected { c.accepted ? "installing " + kind + " '" + c.path + "'"
	                                  : refused(c.path) };
	EXPECT_EQ(expected, t.log());
	// A refused path must leave no pending request behind, whatever the log says.
	EXPECT_EQ(c.accepted ? std::vector<string> { c.path } : std::vector<string> { },
	          t.pending());
}

// A package has four elements with "pkg" as the second, an image has three with "image". Elements
// must not be empty and consist of letters, digits, "-" and "_", so a dot is refused even in a
// version. "index" is refused as user and as name but is a normal version. The last elements
// matter for the kind too: "genodelabs/pkg/wm/1" is accepted as neither more nor less than a
// package.
INSTANTIATE_TEST_SUITE_P(Depot_installer, Download_path, testing::Values(
	Path_case { "package",                 "genodelabs/pkg/wm/2024-05-28",      true,  true  },
	Path_case { "package_dashes_digits",   "a-b_c/pkg/x_1-y/V2-0_1",           true,  true  },
	Path_case { "image",                   "genodelabs/image/sculpt",           false, true  },
	Path_case { "empty",                   "",                                  true,  false },
	Path_case { "without_version",         "genodelabs/pkg/wm",                 true,  false },
	Path_case { "version_with_dot",        "genodelabs/pkg/wm/24.05",           true,  false },
	Path_case { "space",                   "genodelabs/pkg/w m/1",              true,  false },
	Path_case { "quote",                   "genodelabs/pkg/w\"m/1",             true,  false },
	Path_case { "angle_bracket",           "genodelabs/pkg/<wm>/1",             true,  false },
	Path_case { "ampersand",               "genodelabs/pkg/w&m/1",              true,  false },
	Path_case { "non_ascii",               "genodelabs/pkg/w\xc3\xa4m/1",       true,  false },
	Path_case { "five_elements",           "genodelabs/pkg/wm/1/2",             true,  false },
	Path_case { "raw",                     "genodelabs/raw/wm/1",               true,  false },
	Path_case { "src",                     "genodelabs/src/wm/1",               true,  false },
	Path_case { "unknown_type",            "genodelabs/bin/wm/1",               true,  false },
	Path_case { "package_as_image",        "genodelabs/pkg/wm/1",               false, false },
	Path_case { "image_as_package",        "genodelabs/image/sculpt/1",         true,  false },
	Path_case { "empty_user",              "/pkg/wm/1",                         true,  false },
	Path_case { "empty_name",              "genodelabs/pkg//1",                 true,  false },
	Path_case { "empty_version",           "genodelabs/pkg/wm/",                true,  false },
	Path_case { "user_index",              "index/pkg/wm/1",                    true,  false },
	Path_case { "name_index",              "genodelabs/pkg/index/1",            true,  false },
	Path_case { "index_version_allowed",   "genodelabs/pkg/wm/index",           true,  true  },
	Path_case { "image_user_index",        "index/image/sculpt",                false, false },
	Path_case { "image_name_index",        "genodelabs/image/index",            false, false },
	Path_case { "image_empty_name",        "genodelabs/image/",                 false, false },
	Path_case { "image_with_dot",          "genodelabs/image/sculpt.img",       false, false }),
	[] (auto const &info) { return string(info.param.what); });


// The path is announced before the check for duplicates, so the line appears twice although only
// one request exists.
TEST(Depot_installer, duplicate_path_keeps_the_first_request)
{
	Installer t;
	t.package("genodelabs/pkg/wm/1");
	t.package("genodelabs/pkg/wm/1");

	EXPECT_EQ((Lines { "installing package 'genodelabs/pkg/wm/1'",
	                   "installing package 'genodelabs/pkg/wm/1'",
	                   "Warning: ignoring duplicate download request for 'genodelabs/pkg/wm/1'" }),
	          t.log());
	EXPECT_EQ((std::vector<string> { "genodelabs/pkg/wm/1" }), t.pending());
}


TEST(Depot_installer, refused_path_cannot_forge_log_lines)
{
	Installer t;
	// The line break and the escape character are inside the path and would start a new log line
	// or drive a terminal. The expected lines contain them as visible escapes, with one log line
	// per path.
	t.package("u/pkg/a\n[init] Error: forged/1");
	t.image("u/image/\x1b[2J\xff");

	EXPECT_EQ((Lines { refused("u/pkg/a\\n[init] Error: forged/1"),
	                   refused("u/image/\\x1b[2J\\xff") }), t.log());
}


// The budget counts pending requests of both kinds together, so two packages leave no room for an
// image.
TEST(Depot_installer, budget_admits_max_requests_at_once)
{
	Installer t { 2 };
	t.package("u/pkg/a/1");
	t.package("u/pkg/b/1");
	t.image("u/image/c");

	EXPECT_TRUE(t.env.logged("Error: too many concurrent depot download requests"));
	EXPECT_EQ((std::vector<string> { "u/pkg/a/1", "u/pkg/b/1" }), t.pending());

	/* a completed request makes room again */
	t.download_state("<state><archive path=\"u/pkg/a/1\" state=\"done\"/></state>");
	t.image("u/image/c");
	// Ascending by the whole path, so the image comes first: "u/i" sorts before "u/p".
	EXPECT_EQ((std::vector<string> { "u/image/c", "u/pkg/b/1" }), t.pending());

	/* the refused request never calls back */
	t.download_state("<state><archive path=\"u/pkg/b/1\" state=\"done\"/>"
	                 "<image path=\"u/image/c\" state=\"failed\"/></state>");
	// The image was requested twice, but only the second attempt was admitted. A single failure
	// for it shows that the first left nothing behind.
	EXPECT_EQ((std::vector<Outcome> { { "success", "u/pkg/a/1", "a" },
	                                  { "success", "u/pkg/b/1", "b" },
	                                  { "failure", "u/image/c", "c" } }), outcomes);
}


TEST(Depot_installer, budget_of_one_refuses_a_second_request_while_the_first_is_pending)
{
	Installer t { 1 };
	t.package("u/pkg/a/1");
	// Drops the line of the first package, so the next comparison sees just what the second one
	// wrote.
	t.env.clear_log();
	t.package("u/pkg/b/1");

	// The announcement precedes the budget check, so a request that is turned away still has its
	// "installing" line.
	EXPECT_EQ((Lines { "installing package 'u/pkg/b/1'",
	                   "Error: too many concurrent depot download requests" }), t.log());
	EXPECT_EQ((std::vector<string> { "u/pkg/a/1" }), t.pending());
}


TEST(Depot_installer, budget_of_zero_admits_nothing)
{
	Installer t { 0 };
	t.package("u/pkg/a/1");

	EXPECT_TRUE(t.env.logged("Error: too many concurrent depot download requests"));
	EXPECT_TRUE(t.pending().empty());
}


TEST(Depot_installer, report_lists_packages_then_images_each_ascending)
{
	Installer t;
	// Without requests the report is still written, as an empty node with the architecture.
	EXPECT_EQ("<installation arch=\"arm_v8a\"/>\n", t.installation());

	t.package("u/pkg/b/1");
	t.package("u/pkg/a/1");
	t.image("u/image/z");
	t.image("a/image/a");
	t.package("U/pkg/z/1");   /* upper case sorts before lower case */
	t.package("u/pkg/a-b/1");
	t.package("u/pkg/a_b/1");

	// Packages come before images although "a/image/a" would sort first by path. Within a kind the
	// paths are compared as bytes over their full length, separators included: "-" is less than
	// "/", which is less than "_", so the order is a-b, a, a_b.
	EXPECT_EQ("<installation arch=\"arm_v8a\">\n"
	          "\t<archive path=\"U/pkg/z/1\" source=\"false\"/>\n"
	          "\t<archive path=\"u/pkg/a-b/1\" source=\"false\"/>\n"
	          "\t<archive path=\"u/pkg/a/1\" source=\"false\"/>\n"
	          "\t<archive path=\"u/pkg/a_b/1\" source=\"false\"/>\n"
	          "\t<archive path=\"u/pkg/b/1\" source=\"false\"/>\n"
	          "\t<image path=\"a/image/a\"/>\n"
	          "\t<image path=\"u/image/z\"/>\n"
	          "</installation>\n", t.installation());
}


TEST(Depot_installer, many_requests_come_out_in_order)
{
	Installer t;
	std::vector<string> paths;
	// 37 and 100 have no common factor, so i*37 % 100 takes each value from 0 to 99 once, in mixed
	// order: 0, 37, 74, 11 and so on. No duplicate is lost and the installer has to do the
	// sorting.
	for (unsigned i = 0; i < 100; i++)
		paths.push_back("u/pkg/p" + std::to_string((i*37) % 100) + "/1");
	for (string const &path : paths)
		t.package(path.c_str());

	std::vector<string> sorted = paths;
	// Sorts as text and not by number. "p1/1" comes before "p10/1" because "/" is less than "0",
	// and "p10/1" before "p2/1".
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(sorted, t.pending());

	/* the report grows beyond its initial buffer and holds every request */
	string const report = t.installation();
	// Each archive line has 44 characters plus the digits of its number, so the lines add up to
	// 100*44 + 190 = 4590.
	EXPECT_GT(report.size(), 4096u);
	size_t archives = 0;
	// The search goes on one character behind the last match, or it would find the same node again
	// and not end.
	for (size_t at = report.find("<archive "); at != string::npos;
	     at = report.find("<archive ", at + 1))
		archives++;
	EXPECT_EQ(100u, archives);
}


TEST(Depot_installer, report_is_written_only_when_triggered)
{
	Installer t;
	t.package("u/pkg/a/1");
	// Admission alone must not write a report.
	EXPECT_EQ(std::nullopt, t.env.report("installation"));

	string const report = t.installation();
	t.download_state("<state><archive path=\"u/pkg/a/1\" state=\"done\"/></state>");

	/* the finished archive stays listed until the next trigger */
	EXPECT_EQ(1u, t.env.reports("installation").size());
	EXPECT_EQ(report, t.env.report("installation"));
	EXPECT_EQ("<installation arch=\"arm_v8a\"/>\n", t.installation());
}


// After clear() the verdicts still arrive but match no request, so they are ignored like those for
// unknown paths.
TEST(Depot_installer, clear_drops_every_request_without_callbacks)
{
	Installer t;
	t.package("u/pkg/a/1");
	t.image("u/image/b");
	t.installer.clear();

	EXPECT_TRUE(t.pending().empty());
	t.download_state("<state><archive path=\"u/pkg/a/1\" state=\"done\"/>"
	                 "<image path=\"u/image/b\" state=\"failed\"/></state>");
	EXPECT_TRUE(outcomes.empty());
	EXPECT_EQ("<installation arch=\"arm_v8a\"/>\n", t.installation());

	/* the path may be requested anew */
	t.package("u/pkg/a/1");
	EXPECT_EQ((std::vector<string> { "u/pkg/a/1" }), t.pending());
}


// Each case starts from one pending package and one pending image and applies a single update. The
// remaining requests are listed too, so a verdict that ends the wrong request is noticed.
struct Verdict_case
{
	char const *what;
	char const *download_state;
	std::vector<Outcome> outcomes;
	// Lines written by the update alone, without those of the two requests.
	Lines log;
	std::vector<string> pending;
};

struct Verdict : testing::TestWithParam<Verdict_case> { };


TEST_P(Verdict, ends_the_request_with_its_callback)
{
	Verdict_case const &c = GetParam();
	Installer t;
	t.package("u/pkg/app/1");
	t.image("u/image/system");
	// Removes the two "installing" lines, which are the same for each case and not part of the
	// tables.
	t.env.clear_log();

	t.download_state(c.download_state);

	// c.outcomes is what the table expects, the plain name is the shared record that the callbacks
	// filled.
	EXPECT_EQ(c.outcomes, outcomes);
	EXPECT_EQ(c.log, t.log());
	EXPECT_EQ(c.pending, t.pending());
}

// In ascending order, as for_each_request() visits them, and not in the order of the requests.
static std::vector<string> const BOTH { "u/image/system", "u/pkg/app/1" };

// "done" is the success, while "failed", "unavailable" and "corrupted" are failures and appear in
// the error line. Other states, including a different case, leave the request pending. A verdict
// counts only directly below the top node and only if node type and path both match. With the same
// node twice, the first ends the request and the second finds none, so there is one callback. In
// the last case the image node comes first but its callback second, as packages are handled before
// images.
INSTANTIATE_TEST_SUITE_P(Depot_installer, Verdict, testing::Values(
	Verdict_case { "package_done",
		"<state><archive path=\"u/pkg/app/1\" state=\"done\"/></state>",
		{ { "success", "u/pkg/app/1", "app" } },
		{ "'u/pkg/app/1' installed successfully" }, { "u/image/system" } },
	Verdict_case { "image_done",
		"<state><image path=\"u/image/system\" state=\"done\"/></state>",
		{ { "success", "u/image/system", "system" } },
		{ "'u/image/system' installed successfully" }, { "u/pkg/app/1" } },
	Verdict_case { "failed",
		"<state><archive path=\"u/pkg/app/1\" state=\"failed\"/></state>",
		{ { "failure", "u/pkg/app/1", "app" } },
		{ "Error: failed to install 'u/pkg/app/1': failed" }, { "u/image/system" } },
	Verdict_case { "unavailable",
		"<state><archive path=\"u/pkg/app/1\" state=\"unavailable\"/></state>",
		{ { "failure", "u/pkg/app/1", "app" } },
		{ "Error: failed to install 'u/pkg/app/1': unavailable" }, { "u/image/system" } },
	Verdict_case { "corrupted_image",
		"<state><image path=\"u/image/system\" state=\"corrupted\"/></state>",
		{ { "failure", "u/image/system", "system" } },
		{ "Error: failed to install 'u/image/system': corrupted" }, { "u/pkg/app/1" } },
	Verdict_case { "intermediate_states",
		"<state><archive path=\"u/pkg/app/1\" state=\"download\"/>"
		"<image path=\"u/image/system\" state=\"extract\"/></state>", { }, { }, BOTH },
	Verdict_case { "case_differs",
		"<state><archive path=\"u/pkg/app/1\" state=\"Done\"/>"
		"<image path=\"u/image/system\" state=\"FAILED\"/></state>", { }, { }, BOTH },
	Verdict_case { "empty_or_missing_state",
		"<state><archive path=\"u/pkg/app/1\" state=\"\"/>"
		"<image path=\"u/image/system\"/></state>", { }, { }, BOTH },
	Verdict_case { "kind_differs",
		"<state><archive path=\"u/image/system\" state=\"done\"/>"
		"<image path=\"u/pkg/app/1\" state=\"done\"/></state>", { }, { }, BOTH },
	Verdict_case { "not_requested",
		"<state><archive path=\"u/pkg/other/1\" state=\"done\"/></state>", { }, { }, BOTH },
	Verdict_case { "nested_below_the_top_node",
		"<state><group><archive path=\"u/pkg/app/1\" state=\"done\"/></group></state>",
		{ }, { }, BOTH },
	Verdict_case { "not_xml",
		"{\"archive\": \"u/pkg/app/1\"}", { }, { }, BOTH },
	Verdict_case { "twice_in_one_update",
		"<state><archive path=\"u/pkg/app/1\" state=\"done\"/>"
		"<archive path=\"u/pkg/app/1\" state=\"done\"/></state>",
		{ { "success", "u/pkg/app/1", "app" } },
		{ "'u/pkg/app/1' installed successfully" }, { "u/image/system" } },
	Verdict_case { "packages_before_images",
		"<state><image path=\"u/image/system\" state=\"done\"/>"
		"<archive path=\"u/pkg/app/1\" state=\"failed\"/></state>",
		{ { "failure", "u/pkg/app/1", "app" }, { "success", "u/image/system", "system" } },
		{ "Error: failed to install 'u/pkg/app/1': failed",
		  "'u/image/system' installed successfully" }, { } }),
	[] (auto const &info) { return string(info.param.what); });


// The request is removed before its callback runs, so a callback sees only the others. This leaves
// the path and its place in the budget free at that time.
TEST(Depot_installer, callback_no_longer_sees_its_request)
{
	Installer t;
	t.package("u/pkg/a/1");
	t.package("u/pkg/b/1");

	t.download_state("<state><archive path=\"u/pkg/a/1\" state=\"done\"/></state>");
	EXPECT_EQ((std::vector<string> { "u/pkg/b/1" }), pending_at_callback);

	t.download_state("<state><archive path=\"u/pkg/b/1\" state=\"done\"/></state>");
	EXPECT_TRUE(pending_at_callback.empty());
}


TEST(Depot_installer, content_present_at_construction_waits_for_the_first_change)
{
	// Set up by hand because the ROM has to exist before the installer is constructed, which the
	// helper does not allow for.
	Host_test::Env env;
	env.rom("download_state", "<state><archive path=\"u/pkg/a/1\" state=\"done\"/></state>");

	outcomes.clear();
	Depot_installer installer { env, "arm_v8a", 10 };
	installer_of_callbacks = &installer;
	installer.install_package("u/pkg/a/1", succeeded, failed);
	// Nothing has changed since the construction, so the "done" that is already there must not end
	// the request.
	env.run_until_idle();
	EXPECT_TRUE(outcomes.empty());

	// The same content again is enough: providing the ROM counts as a change, and the request now
	// exists to receive the verdict.
	env.rom("download_state", "<state><archive path=\"u/pkg/a/1\" state=\"done\"/></state>");
	env.run_until_idle();
	EXPECT_EQ((std::vector<Outcome> { { "success", "u/pkg/a/1", "a" } }), outcomes);
}


// The module goes away while a request is pending. This is neither success nor failure, so the
// request waits on without a callback.
TEST(Depot_installer, removed_download_state_changes_nothing)
{
	Installer t;
	t.package("u/pkg/a/1");
	t.download_state("<state><archive path=\"u/pkg/a/1\" state=\"download\"/></state>");
	t.env.remove_rom("download_state");
	t.env.run_until_idle();

	EXPECT_EQ((std::vector<string> { "u/pkg/a/1" }), t.pending());
	EXPECT_TRUE(outcomes.empty());
}


TEST(Depot_installer, installed_means_a_done_archive_node)
{
	// No request is made in this test. installed() answers from the current download state alone,
	// for any path found there.
	Installer t;
	auto installed = [&] (char const *path) { return t.installer.installed(path); };

	EXPECT_FALSE(installed("u/pkg/a/1"));

	t.download_state("<state>"
	                 "<archive path=\"u/pkg/a/1\" state=\"done\"/>"
	                 "<archive path=\"u/pkg/b/1\" state=\"download\"/>"
	                 "<image path=\"u/pkg/c/1\" state=\"done\"/>"
	                 "</state>");

	EXPECT_TRUE (installed("u/pkg/a/1"));
	// Each of the following paths misses one condition: the state is not "done", the node is an
	// image, the path is only a prefix, or it differs in case.
	EXPECT_FALSE(installed("u/pkg/b/1"));
	EXPECT_FALSE(installed("u/pkg/c/1"));
	EXPECT_FALSE(installed("u/pkg/a/"));
	EXPECT_FALSE(installed("U/pkg/a/1"));
}


TEST(Depot_installer, archive_name_is_the_third_path_element)
{
	struct Case { char const *path, *name; };
	// Paths with fewer than three elements give an empty name, as does "a/b/", whose third element
	// is empty. The check of download paths is not involved, so such a path can be used here.
	for (Case const c : { Case { "u/pkg/app/1", "app" }, Case { "u/image/sys", "sys" },
	                      Case { "u/pkg", "" }, Case { "", "" }, Case { "a/b/", "" } })
		EXPECT_EQ(string(c.name), Depot_archive(c.path).name.string()) << c.path;

	/* a name longer than its capacity is cut */
	string const long_name(90, 'n');
	EXPECT_EQ(string(79, 'n'), Depot_archive(("u/pkg/" + long_name + "/1").c_str()).name.string());
}
