/*
 * \brief  Which file a configured path names, as the file system resolves it
 */

#ifndef _CERTFORGE__FILE_IDENTITY_H_
#define _CERTFORGE__FILE_IDENTITY_H_

/* local includes */
#include <certforge/paths.h>

struct Configured_file
{
	enum Role { INPUT, OUTPUT };

	char const *name;   /* the configuration attribute */
	File_path   path;
	Role        role;
};

/**
 * Refuse configured files that are one, and names certforge keeps for itself
 *
 * Paths are compared as the file system resolves them: through linked and
 * mounted directories, and for an input through a link at its own name
 * too. An output replaces its directory entry, so an output that is a link
 * names that link.
 *
 * \throw Config_exception  the first conflict is logged
 */
void check_distinct_files(Configured_file const *files, unsigned count);

#endif /* _CERTFORGE__FILE_IDENTITY_H_ */
