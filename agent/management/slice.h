/*
 * \brief  One application of a deploy, as the desired properties list it
 */

#ifndef _AGENT__MANAGEMENT__SLICE_H_
#define _AGENT__MANAGEMENT__SLICE_H_

/* Genode includes */
#include <base/log.h>
#include <util/string.h>

/* local includes */
#include <json/object.h>
#include <text/outside_text.h>

namespace Management {

	struct Slice;
	class  Desired_slices;
}


struct Management::Slice
{
	using Name    = Genode::String<100>;
	using Pkg     = Genode::String<100>;   /* depot path user/pkg/name/version */
	using Version = Genode::String<64>;

	Name    const name;
	Pkg     const pkg;
	Version const version;

	/**
	 * Slice of a "start" object
	 *
	 * \throw JSON::Exception  "name" or "pkg" missing, or a member not a string
	 */
	Slice(JSON::Object const &start)
	:
		name   (start.string<Name::capacity()>("name")),
		pkg    (start.string<Pkg::capacity()>("pkg")),
		version(start.string<Version::capacity()>("version", Version("0")))
	{ }

	/**
	 * Whether the values may go into a deploy report, each refusal logged
	 */
	bool fits_report() const
	{
		bool const name_fits    = Outside_text::value_fits("name",    name);
		bool const pkg_fits     = Outside_text::value_fits("pkg",     pkg);
		bool const version_fits = Outside_text::value_fits("version", version);
		return name_fits && pkg_fits && version_fits;
	}
};


/**
 * Reader of the slices listed under a key of the desired document
 *
 * A malformed entry is skipped with a warning. The warning is given once
 * per entry and reader, also when the entries are read again, as they are
 * when a report is generated anew into a larger buffer.
 */
class Management::Desired_slices : Genode::Noncopyable
{
	private:

		Genode::size_t _warned = 0;   /* entries below this index were warned of */

	public:

		/**
		 * Call 'fn(Slice const &)' for each entry of 'desired[key]["deploy"]'
		 *
		 * A 'JSON::Exception' from 'fn' counts as a malformed entry.
		 *
		 * \throw JSON::Exception  "deploy" is not an array
		 */
		template <typename FN>
		void for_each(JSON::Object const &desired, char const *key, FN const &fn)
		{
			if (!desired.has(key))
				return;

			JSON::Object const deploy_owner = desired.member(key);
			if (!deploy_owner.has("deploy"))
				return;

			JSON::Object const deploy = deploy_owner.array("deploy");

			for (Genode::size_t index = 0; index < deploy.length(); index++) {
				try { fn(Slice(deploy.at(index).member("start"))); }
				catch (JSON::Exception const &) {
					if (index >= _warned) {
						Genode::warning("ignoring malformed \"start\" entry (index ",
						                index, ")");
						_warned = index + 1;
					}
				}
			}
		}
};

#endif /* _AGENT__MANAGEMENT__SLICE_H_ */
