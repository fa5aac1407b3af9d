/*
 * \brief  File paths of the configuration and their directories
 */

#ifndef _CERTFORGE__PATHS_H_
#define _CERTFORGE__PATHS_H_

/* Genode includes */
#include <os/path.h>
#include <util/xml_node.h>

using File_path = Genode::Path<1024>;

/**
 * Absolute, canonical path from the attribute 'name' of 'config', "/" if absent
 */
File_path path_attribute(Genode::Xml_node const &config, char const *name);

/**
 * Create every missing ancestor directory of 'file', outermost first
 *
 * Failures are not reported here: a directory that could not be created
 * shows up when the file in it is opened.
 */
void create_parent_directories(File_path const &file);

#endif /* _CERTFORGE__PATHS_H_ */
