/*
 * \brief  Reports of the component, plain and expanding
 */

#ifndef _INCLUDE__OS__REPORTER_H_
#define _INCLUDE__OS__REPORTER_H_

/* Genode includes */
#include <base/env.h>
#include <base/session_label.h>
#include <util/reconstructible.h>
#include <util/xml_generator.h>
#include <util/xml_node.h>

namespace Genode {

	class Reporter;
	class Expanding_reporter;
}


/**
 * Report with a buffer of fixed size, disabled until 'enabled(true)'
 *
 * On Genode a submission cannot fail. On the host, a report is a file, and a
 * report that could not be written (a full report directory, say) must not
 * pass for a written one: every submitting call then throws 'Write_failed'
 * after the runtime has logged the reason. Callers that let the exception
 * pass build for Genode unchanged.
 */
class Genode::Reporter : Noncopyable
{
	public:

		using Name = String<100>;

		/**
		 * The report was not written, the reason is logged
		 */
		struct Write_failed : Exception { };

	private:

		Host::Backend &_backend;

		Name const _xml_name;
		Name const _label;

		size_t const _buffer_size;     /* page-rounded */

		char *_buffer = nullptr;       /* allocated while enabled */

		void _submit(size_t length);

	public:

		Reporter(Env &env, char const *xml_name, char const *label = nullptr,
		         size_t buffer_size = 4096);

		~Reporter();

		void enabled(bool enabled);

		bool enabled() const { return _buffer != nullptr; }

		/**
		 * Label of the report
		 */
		Name name() const { return _label; }

		/**
		 * Zero the buffer
		 */
		void clear();

		/**
		 * Submit 'length' bytes of 'data'
		 *
		 * Does nothing while disabled or when the data exceeds the buffer.
		 *
		 * \throw Write_failed
		 */
		void report(void const *data, size_t length);

		/**
		 * Generator that writes into the report buffer and submits the document
		 *
		 * 'Buffer_exceeded' reaches the caller with nothing submitted.
		 *
		 * \throw Write_failed
		 */
		struct Xml_generator : public Genode::Xml_generator
		{
			template <typename FN>
			Xml_generator(Reporter &reporter, FN const &fn)
			:
				Genode::Xml_generator(reporter._buffer,
				                      reporter.enabled() ? reporter._buffer_size : 0,
				                      reporter._xml_name.string(), fn)
			{
				reporter._submit(used());
			}
		};
};


/**
 * Report that grows its buffer by 4096 bytes until the document fits
 *
 * A report that could not be written throws 'Reporter::Write_failed' out of
 * 'generate', as with 'Reporter'.
 */
class Genode::Expanding_reporter : Noncopyable
{
	public:

		using Node_type = String<64>;
		using Label     = Session_label;

		struct Initial_buffer_size { size_t value; };

		enum : size_t { INCREMENT = 4096 };

	private:

		Env &_env;

		Node_type const _type;
		Label     const _label;

		size_t _buffer_size;

		Reconstructible<Reporter> _reporter;

		void _grow();

	public:

		Expanding_reporter(Env &env, Node_type const &type, Label const &label,
		                   Initial_buffer_size const size = { 4096 });

		/**
		 * Generate the report by 'fn(Xml_generator &)', again after each growth
		 */
		template <typename FN>
		void generate(FN const &fn)
		{
			for (;;) {
				try {
					Reporter::Xml_generator xml(*_reporter, [&] { fn(xml); });
					return;
				}
				catch (Genode::Xml_generator::Buffer_exceeded) { _grow(); }
			}
		}

		/**
		 * Report a copy of 'node'
		 */
		void generate(Xml_node node);
};

#endif /* _INCLUDE__OS__REPORTER_H_ */
