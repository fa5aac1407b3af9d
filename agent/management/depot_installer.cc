/*
 * \brief  Depot download requests and their verdicts
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <agent/management/depot_installer.h>
#include <logging/escaped.h>

using namespace Genode;
using Management::Depot_installer;
using Management::Depot_download_request;

/* paths come from the cloud and the download manager, so they cannot forge log lines */
using Logging::Escaped;


// Keeps the pending downloads in a tree, publishes them as a report and turns each final state
// found in the ROM into one callback. A path goes through _install() and its check into the tree,
// but the report changes only when trigger_installation() is called, so a batch of requests comes
// first and the trigger last. A ROM change runs _handle_download_state(), which takes settled
// requests out of the tree. The tree owns its requests, all allocated from _heap.
Depot_installer::Depot_installer(Env &env, Arch const &arch, size_t max_requests)
:
	_env(env), _arch(arch), _max_requests(max_requests)
{
	/* the content present now is evaluated at the first change */
	_download_state_rom.sigh(_download_state_handler);
}


bool Depot_installer::_valid_download_path(Path const &path, Type type) const
{
	if (type != Type::PKG && type != Type::IMAGE) {
		error("invalid archive type '", (int)type, "' passed to _valid_download_path");
		return false;
	}

	if (path == "")
		return false;

	unsigned slashes = 0;
	for (char const *c = path.string(); *c; c++) {
		bool const allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')
		                  || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_' || *c == '/';
		if (!allowed)
			return false;
		slashes += (*c == '/');
	}

	/* user/pkg/name/version or user/image/name */
	if (slashes != (type == Type::PKG ? 3u : 2u))
		return false;

	using Archive = Depot::Archive;

	bool const type_matches = Archive::type(path).convert<bool>(
		[&] (Type found) { return found == type; }, [&] (Archive::Unknown) { return false; });

	/* an element that is missing or empty makes no archive */
	auto given = [] (auto const &result) {
		return result.template convert<bool>([&] (auto const &element) {
			return element != ""; }, [&] (Archive::Unknown) { return false; }); };

	auto not_index = [] (auto const &result) {
		return result.template convert<bool>([&] (auto const &element) {
			return element != "index"; }, [&] (Archive::Unknown) { return false; }); };

	return type_matches
	    && given(Archive::user(path)) && not_index(Archive::user(path))
	    && given(Archive::name(path)) && not_index(Archive::name(path))
	    && (type != Type::PKG || given(Archive::version(path)));
}


void Depot_installer::_add_request(Path const &path, Type type,
                                   Callback on_success, Callback on_failure)
{
	// Paths are the keys of the tree and stay unique. The earlier request keeps its own callbacks.
	if (_find(path)) {
		warning("ignoring duplicate download request for '", Escaped(path), "'");
		return;
	}

	/* asks the heap for no more than its limit allows */
	if (_heap.consumed() + sizeof(Depot_download_request) > _request_quota()) {
		// With a limit of 2 and two requests pending, the third ends here. It is dropped without a
		// call of on_failure.
		error("too many concurrent depot download requests");
		return;
	}

	_requests.insert(new (_heap) Depot_download_request(path, type, on_success, on_failure));
}


void Depot_installer::_install(Path const &path, Type type, char const *kind,
                               Callback on_success, Callback on_failure)
{
	if (!_valid_download_path(path, type)) {
		warning("refusing to install '", Escaped(path), "' which is not a valid download path");
		return;
	}

	log("installing ", kind, " '", Escaped(path), "'");
	_add_request(path, type, on_success, on_failure);
}


void Depot_installer::trigger_installation()
{
	_installation_reporter.generate_xml([&] (Xml_generator &xml) {

		xml.attribute("arch", _arch);

		_requests.for_each([&] (Depot_download_request const &request) {
			if (request.type == Type::PKG)
				xml.node("archive", [&] {
					xml.attribute("path", request.path);
					xml.attribute("source", "false");
				});
		});

		_requests.for_each([&] (Depot_download_request const &request) {
			if (request.type == Type::IMAGE)
				xml.node("image", [&] { xml.attribute("path", request.path); });
		});
	});
}


void Depot_installer::clear()
{
	// Starts from first() each time, because removing a node rearranges the tree. The node must
	// leave the tree before its memory is freed.
	while (Depot_download_request *request = _requests.first()) {
		_requests.remove(request);
		destroy(_heap, request);
	}
}


bool Depot_installer::installed(Path const &path) const
{
	bool result = false;
	_download_state_rom.node().for_each_sub_node("archive", [&] (Node const &node) {
		if (node.attribute_value("path", Path()) == path
		 && node.attribute_value("state", State()) == "done")
			result = true;
	});
	return result;
}


void Depot_installer::_evaluate(Node const &node, Type type)
{
	Path  const path  = node.attribute_value("path",  Path());
	State const state = node.attribute_value("state", State());

	bool const done   = (state == "done");
	bool const failed = (state == "unavailable" || state == "corrupted" || state == "failed");

	/* other states are the download manager's steps on the way */
	if (!done && !failed)
		return;

	Depot_download_request *request = _find(path);
	if (!request || request->type != type)
		return;

	if (done)
		log("'", Escaped(path), "' installed successfully");
	else
		error("failed to install '", Escaped(path), "': ", Escaped(state));

	/* the request is gone before its callback looks at the installer */
	Callback const callback = done ? request->on_success : request->on_failure;
	_requests.remove(request);
	destroy(_heap, request);

	callback(Depot_archive(path));
}


void Depot_installer::_handle_download_state()
{
	_download_state_rom.update();
	if (!_download_state_rom.valid())
		return;

	Node const download_state = _download_state_rom.node();

	download_state.for_each_sub_node("archive", [&] (Node const &node) {
		_evaluate(node, Type::PKG); });

	download_state.for_each_sub_node("image", [&] (Node const &node) {
		_evaluate(node, Type::IMAGE); });
}
