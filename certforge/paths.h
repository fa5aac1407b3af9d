/*
 * \brief  File paths of the configuration and their directories
 */

#ifndef _CERTFORGE__PATHS_H_
#define _CERTFORGE__PATHS_H_

/* Genode includes */
#include <os/path.h>
#include <base/node.h>

/* local includes */
#include <certforge/exception.h>

/* buffer size, the terminating NUL included */
enum { FILE_PATH_SIZE = 1024 };

using File_path = Genode::Path<FILE_PATH_SIZE>;

/**
 * Absolute, canonical path from the attribute 'name' of 'config', "/" if absent
 *
 * \throw Config_exception  the value or the path does not fit, logged
 */
File_path path_attribute(Genode::Node const &config, char const *name);

/**
 * Create every missing ancestor directory of 'file', outermost first
 *
 * Failures are not reported here: a directory that could not be created
 * shows up when the file in it is opened.
 */
void create_parent_directories(File_path const &file);

#endif /* _CERTFORGE__PATHS_H_ */
