/*
 * \brief  Words for libmosquitto's result codes
 *
 * libmosquitto 2.0 prints "Unknown error." for several codes it returns
 * itself, the keep-alive's among them, and for a failed system call the
 * text of whatever 'errno' holds when it is printed.
 */

#ifndef _MQTT__ERROR_TEXT_H_
#define _MQTT__ERROR_TEXT_H_

/* standard includes */
#include <string>

namespace MQTT {

	/**
	 * What the libmosquitto 'result' means, for a person
	 *
	 * \param error_number  'errno' right after the call that returned
	 *                      'result', for MOSQ_ERR_ERRNO
	 */
	std::string error_text(int result, int error_number);
}

#endif /* _MQTT__ERROR_TEXT_H_ */
