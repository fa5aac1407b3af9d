/*
 * \brief  Canonicalisation and editing of paths
 */

/* Genode includes */
#include <os/path.h>

/* standard-library includes */
#include <string>
#include <vector>

using namespace Genode;

namespace {

	/*
	 * Only whole "." and ".." elements are special, so no name can turn
	 * into a reference to a parent directory.
	 */
	std::string canonical(std::string const &text)
	{
		std::vector<std::string> elements;
		std::string last;

		for (size_t pos = 0; pos <= text.size(); ) {
			size_t const slash = std::min(text.find('/', pos), text.size());
			last = text.substr(pos, slash - pos);
			pos  = slash + 1;

			if (last.empty() || last == ".")
				continue;
			if (last == "..") {
				if (!elements.empty())
					elements.pop_back();
				continue;
			}
			elements.push_back(last);
		}

		bool const trailing_slash = last.empty() || last == "." || last == "..";

		std::string result;
		for (std::string const &e : elements)
			result += "/" + e;

		if (result.empty() || trailing_slash)
			result += "/";
		return result;
	}
}


void Path_base::_canonicalize()
{
	copy_cstring(_path, canonical(_path).c_str(), _max_len);
}


void Path_base::_import(char const *path, char const *pwd)
{
	std::string const in = path ? path : "";

	if (in.size() && in[0] == '/') {

		/* cut silently, and cut no element into a ".." */
		std::string text = canonical(in);
		if (text.size() >= _max_len)
			text = canonical(text.substr(0, _max_len - 1));

		copy_cstring(_path, text.c_str(), _max_len);
		return;
	}

	std::string const text = canonical(std::string(pwd ? pwd : "") + "/" + in);
	if (text.size() >= _max_len)
		throw Path_too_long();

	copy_cstring(_path, text.c_str(), _max_len);
}


char const *Path_base::last_element() const
{
	size_t len = strlen(_path);
	if (len > 1 && _path[len - 1] == '/')
		len--;

	size_t start = len;
	while (start > 0 && _path[start - 1] != '/')
		start--;

	return _path + start;
}


void Path_base::strip_last_element()
{
	/* only a buffer too small for "/" holds the empty path, which has no element */
	if (!_path[0])
		return;

	size_t const start = (size_t)(last_element() - _path);

	/* keep the root slash, drop the one before the element otherwise */
	_path[start > 1 ? start - 1 : 1] = 0;
}


void Path_base::keep_only_last_element()
{
	std::string const element = last_element();
	copy_cstring(_path, ("/" + element).c_str(), _max_len);
}


bool Path_base::has_single_element() const
{
	return _path[0] && _path[1] && last_element() == _path + 1;
}


void Path_base::append(char const *str)
{
	std::string const text = canonical(std::string(_path) + (str ? str : ""));
	if (text.size() >= _max_len)
		throw Path_too_long();

	copy_cstring(_path, text.c_str(), _max_len);
}


void Path_base::append_element(char const *str)
{
	append((std::string("/") + (str ? str : "")).c_str());
}


bool Path_base::strip_prefix(char const *prefix)
{
	size_t const len = strlen(prefix);
	if (!len || strcmp(_path, prefix, len) != 0)
		return false;

	std::string rest = _path + len;
	if (prefix[len - 1] == '/')
		rest = "/" + rest;
	else if (!rest.empty() && rest[0] != '/')
		return false;

	copy_cstring(_path, canonical(rest).c_str(), _max_len);
	return true;
}
