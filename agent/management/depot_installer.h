/*
 * \brief  Depot download requests and their verdicts
 *
 * The installer tells the device's depot download manager what to fetch by
 * the "installation" report and learns the outcome of each download from
 * the manager's "download_state" ROM.
 */

#ifndef _AGENT__MANAGEMENT__DEPOT_INSTALLER_H_
#define _AGENT__MANAGEMENT__DEPOT_INSTALLER_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/env.h>
#include <base/heap.h>
#include <base/signal.h>
#include <os/reporter.h>
#include <util/avl_tree.h>
#include <util/string.h>

/* local includes */
#include <agent/management/depot_download_request.h>

namespace Management { class Depot_installer; }


class Management::Depot_installer : Genode::Noncopyable
{
	public:

		using Arch     = Genode::String<32>;
		using Path     = Depot_download_request::Path;
		using Type     = Depot_download_request::Type;
		using Callback = Depot_download_request::Callback;

	private:

		using State = Genode::String<256>;

		Genode::Env &_env;

		Arch const _arch;

		Genode::Expanding_reporter _installation_reporter {
			_env, "installation", "installation", { 4096 } };

		Genode::size_t const _max_requests;

		/* room for '_max_requests' records and nothing else */
		Genode::size_t _request_quota() const {
			return _max_requests*sizeof(Depot_download_request); }

		Genode::Heap _heap { &_env.ram(), &_env.rm(), _request_quota() };

		Genode::Avl_tree<Depot_download_request> _requests { };

		Genode::Attached_rom_dataspace _download_state_rom { _env, "download_state" };

		Genode::Signal_handler<Depot_installer> _download_state_handler {
			_env.ep(), *this, &Depot_installer::_handle_download_state };

		Depot_download_request *_find(Path const &path) const
		{
			Depot_download_request *root = _requests.first();
			return root ? root->find(path) : nullptr;
		}

		bool _valid_download_path(Path const &path, Type type) const;

		void _add_request(Path const &path, Type type,
		                  Callback on_success, Callback on_failure);

		void _install(Path const &path, Type type, char const *kind,
		              Callback on_success, Callback on_failure);

		/* turn the download manager's verdict on 'node' into a callback */
		void _evaluate(Genode::Node const &node, Type type);

		void _handle_download_state();

	public:

		Depot_installer(Genode::Env &env, Arch const &arch, Genode::size_t max_requests);

		~Depot_installer() { clear(); }

		/*
		 * Request a download, unless the path is invalid or already
		 * requested, or 'max_requests' downloads are pending
		 */
		void install_package(Path const &path, Callback on_success, Callback on_failure) {
			_install(path, Type::PKG, "package", on_success, on_failure); }

		void install_image(Path const &path, Callback on_success, Callback on_failure) {
			_install(path, Type::IMAGE, "image", on_success, on_failure); }

		/**
		 * Write the "installation" report for the pending requests
		 */
		void trigger_installation();

		/**
		 * Drop every pending request without calling any callback
		 */
		void clear();

		/**
		 * Call 'fn(Depot_download_request const &)' for each pending request
		 */
		template <typename FN>
		void for_each_request(FN const &fn) const { _requests.for_each(fn); }

		/**
		 * True if the download state, as last refreshed, lists the package
		 * 'path' as "done"
		 */
		bool installed(Path const &path) const;
};

#endif /* _AGENT__MANAGEMENT__DEPOT_INSTALLER_H_ */
