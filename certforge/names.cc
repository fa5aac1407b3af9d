/*
 * \brief  Names that certforge keeps for itself beside its outputs
 */

/* libc includes */
#include <ctype.h>
#include <string.h>

/* local includes */
#include <certforge/names.h>


bool Names::certforge_name(char const *name)
{
	return strncmp(name, ".certforge", strlen(".certforge")) == 0;
}


bool Names::temporary_name(char const *name)
{
	/* the template's text up to its X's, then what 'mkstemp' put there */
	size_t const prefix = strlen(TEMPORARY) - 6;
	if (strncmp(name, TEMPORARY, prefix) != 0)
		return false;

	for (size_t i = prefix; i < prefix + 6; i++)
		if (!isalnum((unsigned char)name[i]))
			return false;

	char const * const rest = name + prefix + 6;
	return *rest == 0 || strcmp(rest, PREVIOUS) == 0;
}
