/*
 * \brief  Fuzz target: the depot installer's path check and the download
 *         manager's verdicts
 *
 * The input is a byte for the request budget, lines of requested paths
 * ('p' before a package path, anything else before an image path) up to an
 * empty line, and the content of the "download_state" ROM. Against the
 * installer's rules: exactly the valid paths of the requests are pending,
 * the "installation" report lists them, and each verdict on a pending
 * request of its kind ends it with one callback.
 */

/* Genode includes */
#include <base/node.h>
#include <host_test/env.h>
#include <util/reconstructible.h>

/* standard includes */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

/* local includes */
#include <agent/management/depot_installer.h>
#include <tests/fuzz/fuzz.h>

using Genode::Node;
using Management::Depot_archive;
using Management::Depot_installer;
using Fuzz::check;

namespace {

	using Path = Depot_installer::Path;
	using Type = Depot_installer::Type;

	struct Request { std::string path; Type type; };

	struct Callback { std::string path, name; bool success; };

	std::vector<Callback> &callbacks()
	{
		static std::vector<Callback> instance { };
		return instance;
	}

	void on_success(Depot_archive const &a) {
		callbacks().push_back({ a.path.string(), a.name.string(), true }); }

	void on_failure(Depot_archive const &a) {
		callbacks().push_back({ a.path.string(), a.name.string(), false }); }

	struct Setting
	{
		Host_test::Env                       env       { };
		Genode::Constructible<Depot_installer> installer { };
	};

	Setting &setting()
	{
		static Setting instance { };
		return instance;
	}

	std::vector<std::string> elements(std::string const &path)
	{
		std::vector<std::string> result(1);
		for (char const c : path) {
			if (c == '/') result.emplace_back();
			else          result.back() += c;
		}
		return result;
	}
}


/* the rules of a download path, as the installer promises them */
static bool valid(std::string const &path, Type type)
{
	for (char const c : path)
		if (!std::isalnum((unsigned char)c) && c != '-' && c != '_' && c != '/')
			return false;

	std::vector<std::string> const e = elements(path);
	bool const package = (type == Type::PKG);
	if (e.size() != (package ? 4u : 3u) || e[1] != (package ? "pkg" : "image"))
		return false;

	for (std::string const &element : e)
		if (element.empty())
			return false;

	return e[0] != "index" && e[2] != "index";
}


static std::vector<Request> pending(Depot_installer const &installer)
{
	std::vector<Request> result;
	installer.for_each_request([&] (Management::Depot_download_request const &request) {
		result.push_back({ request.path.string(), request.type }); });
	return result;
}


static std::string installation(std::vector<Request> const &requests)
{
	std::vector<Request> sorted = requests;
	std::sort(sorted.begin(), sorted.end(), [] (Request const &a, Request const &b) {
		return a.path < b.path; });   /* byte-wise on unsigned bytes for these characters */

	std::string text = "<installation arch=\"arm_v8a\"";
	bool any = false;
	for (Type const type : { Type::PKG, Type::IMAGE }) {
		for (Request const &r : sorted) {
			if (r.type != type)
				continue;
			text += any ? "\n\t" : ">\n\t";
			any = true;
			text += type == Type::PKG ? "<archive path=\"" + r.path + "\" source=\"false\"/>"
			                          : "<image path=\"" + r.path + "\"/>";
		}
	}
	return text + (any ? "\n</installation>\n" : "/>\n");
}


/* the callbacks the verdicts of 'rom' give for 'requests', which they end */
static std::vector<Callback> verdicts(std::string const &rom, std::vector<Request> &requests)
{
	std::vector<Callback> result;
	if (rom.empty())
		return result;

	auto evaluate = [&] (Node const &node, Type type) {
		std::string const path  = node.attribute_value("path",  Path()).string();
		std::string const state = node.attribute_value("state", Genode::String<256>()).string();
		bool const done   = state == "done";
		bool const failed = state == "unavailable" || state == "corrupted" || state == "failed";
		auto const request = std::find_if(requests.begin(), requests.end(),
			[&] (Request const &r) { return r.path == path; });
		if ((!done && !failed) || request == requests.end() || request->type != type)
			return;
		requests.erase(request);
		result.push_back({ path, Depot_archive::name_of(path.c_str()).string(), done });
	};

	/* read as the installer reads a ROM, in either syntax */
	Node const top(Genode::Const_byte_range_ptr(rom.data(), rom.size()));
	top.for_each_sub_node("archive", [&] (Node const &n) { evaluate(n, Type::PKG); });
	top.for_each_sub_node("image",   [&] (Node const &n) { evaluate(n, Type::IMAGE); });
	return result;
}


extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
	Setting &s = setting();
	Fuzz::Input input { data, size };

	std::size_t const max = 1 + input.byte() % 16;
	s.env.remove_rom("download_state");
	s.installer.construct(s.env, "arm_v8a", max);
	callbacks().clear();

	/* what the rules admit: valid, not requested before, within the budget */
	std::vector<Request> expected;
	for (std::string line = input.line(); !line.empty() && expected.size() <= 64;
	     line = input.line()) {
		Type const type = line[0] == 'p' ? Type::PKG : Type::IMAGE;
		Path const path { line.c_str() + 1 };
		if (type == Type::PKG) s.installer->install_package(path, on_success, on_failure);
		else                   s.installer->install_image(path, on_success, on_failure);

		std::string const taken = path.string();
		bool const known = std::any_of(expected.begin(), expected.end(),
		                               [&] (Request const &r) { return r.path == taken; });
		if (valid(taken, type) && !known && expected.size() < max)
			expected.push_back({ taken, type });
	}

	std::vector<Request> const requested = pending(*s.installer);
	check(requested.size() == expected.size(), "exactly the admitted paths are pending");
	for (Request const &r : expected)
		check(std::any_of(requested.begin(), requested.end(), [&] (Request const &p) {
			return p.path == r.path && p.type == r.type; }), "an admitted path is pending",
			r.path);

	s.installer->trigger_installation();
	std::string const report = s.env.report("installation").value_or("");
	check(report == installation(expected), "the installation report lists the requests",
	      report);

	std::string const rom = input.rest();
	std::vector<Callback> const expected_callbacks = verdicts(rom, expected);
	s.env.rom("download_state", rom);
	s.env.run_until_idle();

	std::vector<Callback> const &called = callbacks();
	check(called.size() == expected_callbacks.size(), "each verdict ends its request once");
	for (std::size_t i = 0; i < called.size(); i++)
		check(called[i].path == expected_callbacks[i].path
		      && called[i].name == expected_callbacks[i].name
		      && called[i].success == expected_callbacks[i].success,
		      "a verdict calls the callback of its request", called[i].path);
	check(pending(*s.installer).size() == expected.size(), "a verdict ends its request");

	for (Callback const &c : called)
		if (c.success)
			check(s.installer->installed(c.path.c_str()), "a package done is installed", c.path);

	Fuzz::check_printable(s.env.log());
	s.installer.destruct();
	s.env.forget_history();
	return 0;
}
