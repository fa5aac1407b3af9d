/*
 * \brief  Label of a session
 */

#ifndef _INCLUDE__BASE__SESSION_LABEL_H_
#define _INCLUDE__BASE__SESSION_LABEL_H_

/* Genode includes */
#include <util/string.h>

namespace Genode { struct Session_label; }


struct Genode::Session_label : String<160>
{
	using String<160>::String;

	Session_label(String<160> const &other) : String<160>(other) { }
};

#endif /* _INCLUDE__BASE__SESSION_LABEL_H_ */
