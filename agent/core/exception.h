/*
 * \brief  Failures shared by the agent's subsystems
 *
 * The code that detects a failure logs an error line first, so these
 * exceptions carry no message of their own.
 */

#ifndef _AGENT__CORE__EXCEPTION_H_
#define _AGENT__CORE__EXCEPTION_H_

/* Genode includes */
#include <base/exception.h>

namespace JSON  { struct Exception : Genode::Exception { }; }
namespace Azure { struct Exception : Genode::Exception { }; }
namespace MQTT  { struct Exception : Genode::Exception { }; }

#endif /* _AGENT__CORE__EXCEPTION_H_ */
