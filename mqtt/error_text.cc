/*
 * \brief  Words for libmosquitto's result codes
 */

/* library includes */
#include <mosquitto.h>
#include <string.h>

/* local includes */
#include <mqtt/error_text.h>


// Turns a libmosquitto result code into words in three stages: the fixed phrases of the switch
// win, codes without a case get the library's own text, and a code the library has no words for is
// given by its number.
std::string MQTT::error_text(int result, int error_number)
{
	switch (result) {
	case MOSQ_ERR_UNKNOWN:               return "unspecified failure in libmosquitto";
	// Zero means that no error number was recorded, for which strerror would give a text that
	// reads like success. The returned string copies strerror's text, whose buffer a later call
	// may overwrite.
	case MOSQ_ERR_ERRNO:                 return error_number ? strerror(error_number)
	                                                         : "a system call failed";
	case MOSQ_ERR_PLUGIN_DEFER:          return "deferred by a plugin";
	case MOSQ_ERR_KEEPALIVE:             return "no answer to the keep-alive ping";
	case MOSQ_ERR_LOOKUP:                return "host name lookup failed";
	case MOSQ_ERR_MALFORMED_PACKET:      return "malformed packet from the server";
	case MOSQ_ERR_TIMEOUT:               return "timed out";
	case MOSQ_ERR_RETAIN_NOT_SUPPORTED:  return "retained messages not supported by the server";
	case MOSQ_ERR_TOPIC_ALIAS_INVALID:   return "invalid topic alias";
	case MOSQ_ERR_ADMINISTRATIVE_ACTION: return "closed by the server's administrator";
	case MOSQ_ERR_ALREADY_EXISTS:        return "already exists";
	}

	std::string const text = mosquitto_strerror(result);
	// The match is exact, full stop included: a placeholder worded differently would be returned
	// as if it explained the code.
	if (text != "Unknown error.")
		return text;

	// The number keeps such codes apart in a log: 99 would become "libmosquitto error 99".
	return "libmosquitto error " + std::to_string(result);
}
