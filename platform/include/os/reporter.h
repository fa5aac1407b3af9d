/*
 * \brief  Reports of the component, plain and expanding
 *
 * On the host a report that could not be written throws
 * 'Host::Report_write_failed' (host/report.h) out of the submitting call.
 */

#ifndef _INCLUDE__OS__REPORTER_H_
#define _INCLUDE__OS__REPORTER_H_

/* Genode includes */
#include <base/env.h>
#include <base/node.h>
#include <base/session_label.h>
#include <util/reconstructible.h>

namespace Genode {

	class Reporter;
	class Expanding_reporter;
}


/**
 * Report with a buffer of fixed size, disabled until 'enabled(true)'
 */
class Genode::Reporter : Noncopyable
{
	public:

		using Name   = String<100>;
		using Result = Attempt<Ok, Buffer_error>;

	private:

		Host::Backend &_backend;

		Name const _node_type;
		Name const _label;

		size_t const _buffer_size;     /* page-rounded */

		char *_buffer = nullptr;       /* allocated while enabled */

		size_t _size() const { return _buffer ? _buffer_size : 0; }

		/* submit the first 'length' bytes of the buffer */
		void _submit(size_t length);

		Result _submitted(Attempt<size_t, Buffer_error> const &generated)
		{
			return generated.convert<Result>(
				[&] (size_t used) {
					if (enabled())
						_submit(used);
					return Ok();
				},
				[&] (Buffer_error e) { return e; });
		}

	public:

		Reporter(Env &env, char const *node_type, char const *label = nullptr,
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
		 * Submit the bytes of 'ptr' as they are
		 *
		 * \return  EXCEEDED if they do not fit the buffer, which a disabled
		 *          reporter has none of
		 */
		Result generate(Const_byte_range_ptr const &ptr);

		/**
		 * Submit the document of 'fn(Generator &)', HID or XML as the
		 * component is configured
		 *
		 * Nothing is submitted while disabled.
		 */
		Result generate(auto const &fn)
		{
			return _submitted(Generator::generate(Byte_range_ptr(_buffer, _size()),
			                                      _node_type, fn));
		}

		/**
		 * Submit the XML document of 'fn(Xml_generator &)'
		 *
		 * Nothing is submitted while disabled.
		 */
		Result generate_xml(auto const &fn)
		{
			return _submitted(Xml_generator::generate(Byte_range_ptr(_buffer, _size()),
			                                          _node_type, fn));
		}
};


/**
 * Report that grows its buffer by 4096 bytes until the document fits
 */
class Genode::Expanding_reporter : Noncopyable
{
	public:

		using Label     = Session_label;
		using Node_type = String<64>;

		struct Initial_buffer_size { size_t value; };

	private:

		Env &_env;

		Node_type const _type;
		Label     const _label;

		Constructible<Reporter> _reporter { };

		size_t _buffer_size;

		void _construct();
		void _increase_report_buffer();

	public:

		Expanding_reporter(Env &env, Node_type const &type, Label const &label,
		                   Initial_buffer_size const size = { 4096 });

		Expanding_reporter(Env &env, Node_type const &type)
		: Expanding_reporter(env, type, type) { }

		/**
		 * Report the document of 'fn(Generator &)', HID or XML as the
		 * component is configured
		 */
		void generate(auto const &fn)
		{
			while (_reporter->generate(fn) == Buffer_error::EXCEEDED)
				_increase_report_buffer();
		}

		/**
		 * Report the XML document of 'fn(Xml_generator &)'
		 */
		void generate_xml(auto const &fn)
		{
			while (_reporter->generate_xml(fn) == Buffer_error::EXCEEDED)
				_increase_report_buffer();
		}
};

#endif /* _INCLUDE__OS__REPORTER_H_ */
