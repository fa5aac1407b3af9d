/*
 * \brief  Outstanding download of one depot archive
 */

#ifndef _AGENT__MANAGEMENT__DEPOT_DOWNLOAD_REQUEST_H_
#define _AGENT__MANAGEMENT__DEPOT_DOWNLOAD_REQUEST_H_

/* Genode includes */
#include <depot/archive.h>
#include <util/avl_tree.h>

/* local includes */
#include <agent/management/depot_archive.h>

namespace Management { class Depot_download_request; }


/**
 * Node of the installer's request tree, keyed and ordered by its path
 */
class Management::Depot_download_request : public Genode::Avl_node<Depot_download_request>
{
	public:

		using Path     = Depot_archive::Path;
		using Type     = Depot::Archive::Type;
		using Callback = void (*)(Depot_archive const &);

	private:

		/*
		 * Byte-wise order with the bytes taken as unsigned, so that the
		 * order does not depend on the signedness of 'char'
		 */
		static int _compare(char const *a, char const *b)
		{
			for (; *a && *a == *b; a++, b++);
			return int((unsigned char)*a) - int((unsigned char)*b);
		}

	public:

		Path     const path;
		Type     const type;
		Callback const on_success;   /* the download manager reported "done" */
		Callback const on_failure;   /* "unavailable", "corrupted" or "failed" */

		Depot_download_request(Path const &path, Type type,
		                       Callback on_success, Callback on_failure)
		:
			path(path), type(type), on_success(on_success), on_failure(on_failure)
		{ }

		bool higher(Depot_download_request const *other) const
		{
			return _compare(other->path.string(), path.string()) >= 0;
		}

		/**
		 * Request of 'path' in the subtree of this node, nullptr if none
		 */
		Depot_download_request *find(Path const &path)
		{
			for (Depot_download_request *node = this; node; ) {
				int const order = _compare(path.string(), node->path.string());
				if (order == 0)
					return node;
				node = node->child(order > 0);
			}
			return nullptr;
		}
};

#endif /* _AGENT__MANAGEMENT__DEPOT_DOWNLOAD_REQUEST_H_ */
