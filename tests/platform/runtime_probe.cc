/*
 * \brief  Small component run by the tests of the file-backed runtime
 *
 * On each change of ROM "input" it logs the text and reports it as
 * "output", padded to the size the ROM asks for, so a reader could catch a
 * half-written report. The text "exit N" ends the component with N, "throw"
 * throws from the handler. "fail" at start-up throws from construct.
 * "generate" reports "generated" through a 'Genode::Generator', in HID
 * unless the binary runs with '--generate-xml'.
 */

/* Genode includes */
#include <base/attached_rom_dataspace.h>
#include <base/log.h>
#include <libc/component.h>
#include <os/reporter.h>

/* standard library */
#include <cstdlib>
#include <string>

namespace {

	struct Construction_failed : Genode::Exception { };
	struct Handler_failed      : Genode::Exception { };
}


namespace { struct Main
{
	Genode::Env &_env;

	Genode::Attached_rom_dataspace _input_rom { _env, "input" };

	Genode::Signal_handler<Main> _input_handler { _env.ep(), *this, &Main::_handle_input };

	Genode::Reporter _reporter { _env, "output", "output", 1024*1024 };

	Genode::Expanding_reporter _generated { _env, "state", "generated" };

	std::string _text() const
	{
		return _input_rom.valid() ? _input_rom.local_addr<char const>() : "";
	}

	void _handle_input()
	{
		_input_rom.update();
		std::string const text = _text();
		Genode::log("input '", text.c_str(), "'");

		if (text == "throw")
			throw Handler_failed();

		if (text == "generate") {
			_generated.generate([&] (Genode::Generator &g) {
				g.attribute("version", 1u);
				g.node("child", [&] { g.attribute("name", "a"); }); });
			return;
		}

		if (text.rfind("exit ", 0) == 0) {
			_env.parent().exit(std::atoi(text.c_str() + 5));
			return;
		}

		/* "pad N" asks for a report of N bytes */
		std::string report = text;
		if (text.rfind("pad ", 0) == 0)
			report.resize(std::strtoul(text.c_str() + 4, nullptr, 10), 'x');

		if (_reporter.generate(Genode::Const_byte_range_ptr(report.data(), report.size()))
		    == Genode::Buffer_error::EXCEEDED)
			Genode::log("report exceeds the buffer");
	}

	Main(Genode::Env &env) : _env(env)
	{
		if (_text() == "fail")
			throw Construction_failed();

		_input_rom.sigh(_input_handler);
		_reporter.enabled(true);
		Genode::log("started");
	}
}; }


void Libc::Component::construct(Libc::Env &env) { static Main main(env); }
