/*
 * \brief  IoT Hub's limits on reported properties, and what gives way to them
 *
 * IoT Hub refuses a reported patch as a whole, and leaves the twin as it
 * was, when a key in it is longer than 1 KB of UTF-8 or holds '.', '$', a
 * space or a C0 or C1 control character, when a string in it is longer than
 * 4 KB, when objects nest deeper than 10 levels below "reported", or when
 * the reported section would grow beyond 32 KB. The state ROMs are the
 * device's own, so the agent publishes each in a form that keeps within the
 * limits, decided here but for the form of keys, which is one of the rules
 * for outside text (text/outside_text.h):
 *
 * - A key is percent-encoded where IoT Hub forbids a character.
 * - A member whose key is longer than 1 KB even so is left out.
 * - A string longer than 4 KB is replaced by a marker.
 * - An object or array that would lie deeper than 10 levels below
 *   "reported" is replaced by a marker. Arrays count as levels, as objects
 *   do (IoT Hub's documentation does not say how it counts them), so the
 *   one-element array of a ROM is level 1 and its node level 2.
 * - When the ROMs together would pass 32 KB, counted as IoT Hub counts (a
 *   key's UTF-8 length plus its value's: a string its UTF-8 length, a number
 *   8, a boolean 4, an object or array the sum of its members), the ROM of the
 *   largest value gives way first, its value replaced by a one-element array
 *   holding a marker, then the next largest, until the rest fits.
 *
 * A marker is a string that says what stood there: "@elided: <reason>".
 */

#ifndef _AGENT__REPORTING__REPORTED_LIMITS_H_
#define _AGENT__REPORTING__REPORTED_LIMITS_H_

/* Genode includes */
#include <base/stdint.h>

/* local includes */
#include <json/object.h>

namespace Azure_iot_agent { struct Reported_limits; }


struct Azure_iot_agent::Reported_limits
{
	enum : Genode::size_t {
		KEY_MAX     = 1024,        /* bytes of a key */
		STRING_MAX  = 4 * 1024,    /* bytes of a string */
		DEPTH_MAX   = 10,          /* levels of objects and arrays below "reported" */
		SECTION_MAX = 32 * 1024,   /* the reported section, by 'size' */
	};

	/**
	 * The reported document 'reported' in the form that keeps IoT Hub's limits
	 *
	 * For each key whose value gave way, 'cuts' gets a string under the
	 * key's written form that says what gave way.
	 */
	static JSON::Object document(JSON::Object const &reported, JSON::Object &cuts);

	/**
	 * Size of 'value' as IoT Hub counts it
	 */
	static Genode::size_t size(JSON::Object const &value);
};

#endif /* _AGENT__REPORTING__REPORTED_LIMITS_H_ */
