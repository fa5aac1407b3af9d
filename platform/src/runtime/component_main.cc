/*
 * \brief  Start of a component binary on the host
 */

/* Genode includes */
#include <base/log.h>
#include <host/generate_xml.h>
#include <host/log_sink.h>

/* libc includes */
#include <cstdio>
#include <cstring>

/* local includes */
#include <host/component_main.h>
#include <file_backend.h>

using namespace Genode;


enum Exit_value { USAGE_ERROR = 2, CONSTRUCTION_FAILED = 1 };


template <typename... ARGS>
static int usage_error(char const *name, ARGS &&... args)
{
	error(args..., ", usage: ", name, " --rom-dir DIR --report-dir DIR [--generate-xml]");
	return USAGE_ERROR;
}


int Host::component_main(int argc, char **argv)
{
	char const *name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
	log_prefix(name);

	/* whatever else the component prints stays in order with its log lines */
	std::setvbuf(stdout, nullptr, _IONBF, 0);

	char const *rom_dir = nullptr, *report_dir = nullptr;

	for (int i = 1; i < argc; i++) {
		char const *option = argv[i];

		/* the dynamic linker's config 'generate_xml="yes"' of Genode */
		if (!std::strcmp(option, "--generate-xml")) {
			Host::generate_xml(true);
			continue;
		}

		char const **value = !std::strcmp(option, "--rom-dir")    ? &rom_dir
		                   : !std::strcmp(option, "--report-dir") ? &report_dir : nullptr;
		if (!value || i + 1 == argc)
			return usage_error(name, value ? "missing value of option '"
			                               : "unknown option '", option, "'");
		*value = argv[++i];
	}
	if (!rom_dir || !report_dir)
		return usage_error(name, "missing option '",
		                   rom_dir ? "--report-dir" : "--rom-dir", "'");

	/*
	 * Static, so that the backend outlives static objects of the component,
	 * which are destroyed at exit
	 */
	struct Runtime
	{
		File_backend  backend;
		Component_env env { backend };
	};

	try {
		static Runtime runtime { .backend { rom_dir, report_dir } };

		try { Libc::Component::construct(runtime.env); }
		catch (...) {
			error("exception of type '", current_exception_type().c_str(),
			      "' left the construction of the component");
			return CONSTRUCTION_FAILED;
		}

		return runtime.backend.run();
	}
	catch (File_backend::Setup_failed) { return USAGE_ERROR; }
}
