/*
 * \brief  Deploy configuration merged from a template and the applications
 *
 * The template ROM holds everything of the configuration but the
 * applications. The report of the same name carries the template's
 * top-level attributes and sub nodes, except its 'start' nodes, followed by
 * the start nodes of the applications. The template may be written in XML
 * or HID, the report is XML. A value of the template or of an application
 * that the report cannot hold as written leaves the report as it was.
 */

#ifndef _AGENT__MANAGEMENT__DEPLOY_FILE_H_
#define _AGENT__MANAGEMENT__DEPLOY_FILE_H_

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/env.h>
#include <base/log.h>
#include <os/reporter.h>
#include <util/xml_generator.h>

/* local includes */
#include <agent/management/slice.h>

namespace Management { class Deploy_file; }


class Management::Deploy_file : Genode::Noncopyable
{
	private:

		char const * const _name;   /* label of the template ROM and of the report */

		Genode::Attached_rom_dataspace _rom;
		Genode::Expanding_reporter     _reporter;

		/* whether the template's values may go into the report, each refusal logged */
		bool _template_fits() const;

		void _copy_template(Genode::Xml_generator &xml) const;

	public:

		/**
		 * \param name  string that lives for the whole run
		 */
		Deploy_file(Genode::Env &env, char const *name)
		:
			_name(name), _rom(env, name), _reporter(env, "config", name, { 4096 })
		{ }

		/**
		 * Write the report, 'fn(Xml_generator &)' appending the applications
		 *
		 * 'fits()' tells whether the values of the applications may go
		 * into the report. If they or the template's may not, the report
		 * stays as it was. 'fn' runs again whenever the report is generated
		 * anew into a larger buffer. The template is read as it is now.
		 */
		template <typename FITS, typename FN>
		void write(FITS const &fits, FN const &fn)
		{
			_rom.update();

			/* both are asked, so that every refused value is logged */
			bool const template_fits     = _template_fits();
			bool const applications_fit = fits();
			if (!template_fits || !applications_fit) {
				Genode::warning("keeping deploy file '", _name, "' as it was");
				return;
			}

			Genode::log("writing deploy file '", _name, "'");

			_reporter.generate_xml([&] (Genode::Xml_generator &xml) {
				_copy_template(xml);
				fn(xml);
			});
		}

		static void write_start_node(Genode::Xml_generator &xml, Slice const &slice);
};

#endif /* _AGENT__MANAGEMENT__DEPLOY_FILE_H_ */
