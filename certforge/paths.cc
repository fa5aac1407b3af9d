/*
 * \brief  File paths of the configuration and their directories
 */

/* Genode includes */
#include <base/log.h>

/* libc includes */
#include <string.h>
#include <sys/stat.h>

/* local includes */
#include <certforge/paths.h>


File_path path_attribute(Genode::Node const &config, char const *name)
{
	using Value = Genode::String<FILE_PATH_SIZE>;

	/* a path cut to fit would name another file */
	bool fits = true;
	config.for_each_attribute([&] (Genode::Node::Attribute const &attribute) {
		if (attribute.name == name)
			fits = fits && attribute.value.num_bytes < Value::capacity(); });

	/* room for the root that a relative value is put below */
	Genode::Path<2*FILE_PATH_SIZE> const path {
		config.attribute_value(name, Value()).string() };

	if (!fits || strlen(path.string()) >= FILE_PATH_SIZE) {
		Genode::error("Path of '", name, "' in the config is longer than ",
		              FILE_PATH_SIZE - 1, " characters");
		throw Config_exception();
	}
	return File_path(path.string());
}


void create_parent_directories(File_path const &file)
{
	File_path parent = file;
	parent.strip_last_element();

	struct stat status { };
	if (stat(parent.string(), &status) == 0)
		return;

	/*
	 * Each prefix ending before a '/' (or at the end) names one level, the
	 * outermost first. The directories hold the device's private key:
	 * owner only.
	 */
	char const * const text = parent.string();
	char level[sizeof(File_path)] { };
	for (size_t i = 1; text[i - 1] != 0 && i < sizeof(level); i++) {
		if (text[i] != '/' && text[i] != 0)
			continue;

		memcpy(level, text, i);
		level[i] = 0;
		if (stat(level, &status) != 0)
			mkdir(level, 0700);
	}
}
