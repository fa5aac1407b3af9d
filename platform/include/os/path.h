/*
 * \brief  Absolute, canonical file-system path of bounded length
 *
 * A relative path is taken relative to the working directory given, or to
 * the root. Empty and "." elements vanish, ".." removes the element before
 * it and never climbs above the root. A trailing slash is kept.
 */

#ifndef _INCLUDE__OS__PATH_H_
#define _INCLUDE__OS__PATH_H_

/* Genode includes */
#include <base/output.h>
#include <util/string.h>

namespace Genode {

	class Path_base;
	template <size_t> class Path;
}


class Genode::Path_base
{
	public:

		/* deliberately no 'Genode::Exception' */
		class Path_too_long { };

	private:

		char * const _path;
		size_t const _max_len;  /* of the buffer, NUL included */

		void _canonicalize();

	protected:

		Path_base(char *buf, size_t max_len) : _path(buf), _max_len(max_len) { _path[0] = 0; }

		Path_base(Path_base const &) = delete;

		/**
		 * Assign 'path' relative to 'pwd'
		 *
		 * An absolute 'path' that does not fit is cut.
		 *
		 * \throw Path_too_long  a relative 'path' does not fit below 'pwd'
		 */
		void _import(char const *path, char const *pwd = nullptr);

	public:

		char const *string() const { return _path; }
		char const *base()   const { return _path; }

		size_t max_len() const { return _max_len; }

		/**
		 * Text after the last slash that is not a trailing one
		 */
		char const *last_element() const;

		/* "/a/b/c" becomes "/a/b", a single element becomes "/" */
		void strip_last_element();

		/* "/a/b/c" becomes "/c" */
		void keep_only_last_element();

		bool has_single_element() const;

		/**
		 * Append 'str' as text, "/a/b" + "c" giving "/a/bc"
		 *
		 * \throw Path_too_long
		 */
		void append(char const *str);

		/**
		 * Append 'str' as new element
		 *
		 * \throw Path_too_long
		 */
		void append_element(char const *str);

		/**
		 * Remove the leading elements 'prefix'
		 *
		 * \return  false, leaving the path unchanged, unless 'prefix' ends
		 *          at an element boundary of the path
		 */
		bool strip_prefix(char const *prefix);

		bool equals(char const *other) const { return strcmp(_path, other) == 0; }
		bool equals(Path_base const &other) const { return equals(other._path); }

		bool operator == (char const *other) const { return equals(other); }
		bool operator != (char const *other) const { return !equals(other); }

		void print(Output &output) const { output.out_string(_path); }
};


template <Genode::size_t MAX_LEN>
class Genode::Path : public Path_base
{
	static_assert(MAX_LEN > 0, "a Path needs room for its NUL");

	private:

		char _buf[MAX_LEN];

	public:

		Path(char const *path = "", char const *pwd = nullptr) : Path_base(_buf, MAX_LEN)
		{
			_import(path, pwd);
		}

		Path(Path const &other) : Path_base(_buf, MAX_LEN) { _import(other._buf); }

		Path &operator = (Path const &other)
		{
			_import(other._buf);
			return *this;
		}

		template <size_t N>
		Path(Path<N> const &other) : Path_base(_buf, MAX_LEN) { _import(other.string()); }
};

#endif /* _INCLUDE__OS__PATH_H_ */
