/*
 * \brief  IoT Hub's limits on reported properties, and what gives way to them
 */

/* Genode includes */
#include <util/string.h>

/* local includes */
#include <agent/reporting/reported_limits.h>
#include <text/outside_text.h>

using Genode::size_t;
using Azure_iot_agent::Reported_limits;

namespace {

	using Reason = Genode::String<160>;

	/* what gave way in one ROM's value: the first of it, and how much */
	struct Cuts
	{
		unsigned count { 0 };
		Reason   first { };

		void add(Reason const &reason) { if (!count++) first = reason; }

		Genode::String<200> text() const
		{
			if (count < 2)
				return first;
			return { first, " (and ", count - 1, " more)" };
		}
	};

	bool is(JSON::Object const &value, char const *type) {
		return Genode::strcmp(value.type_name(), type) == 0; }

	JSON::Object marker(Reason const &reason) {
		return JSON::Object::new_string(Reason("@elided: ", reason)); }

	JSON::Object limited(JSON::Object const &value, size_t level, Cuts &cuts);

	using Written_key = char[Reported_limits::KEY_MAX + 1];

	/**
	 * 'value' under the written form of 'key' in 'object', false if left out
	 */
	bool add_member(JSON::Object &object, char const *key, JSON::Object const &value,
	                size_t level, Cuts &cuts, Written_key &written)
	{
		if (!Outside_text::reported_key(key, written, sizeof(written))) {
			cuts.add(Reason("a key longer than ", (size_t)Reported_limits::KEY_MAX,
			                " bytes left out"));
			return false;
		}
		if (Genode::strcmp(key, written) != 0)
			cuts.add(Reason("key '", key, "' written '", (char const *)written, "'"));

		object.set(written, limited(value, level, cuts));
		return true;
	}

	/**
	 * 'value', lying at 'level' below "reported", within the limits
	 */
	JSON::Object limited(JSON::Object const &value, size_t level, Cuts &cuts)
	{
		bool const object = is(value, "object"), array = is(value, "array");

		if ((object || array) && level > Reported_limits::DEPTH_MAX) {
			cuts.add(Reason(object ? "an object" : "an array", " deeper than ",
			                (size_t)Reported_limits::DEPTH_MAX, " levels"));
			return marker(Reason("deeper than ", (size_t)Reported_limits::DEPTH_MAX,
			                     " levels"));
		}
		if (is(value, "string") && value.string_length() > Reported_limits::STRING_MAX) {
			Reason const reason("a string of ", value.string_length(), " bytes");
			cuts.add(reason);
			return marker(reason);
		}
		if (array) {
			JSON::Object result = JSON::Object::new_array();
			for (size_t i = 0; i < value.length(); i++)
				result.append(limited(value.at(i), level + 1, cuts));
			return result;
		}
		if (object) {
			JSON::Object result;
			value.for_each_member([&] (char const *key, JSON::Object const &member) {
				Written_key written;
				add_member(result, key, member, level + 1, cuts, written); });
			return result;
		}
		return value;
	}
}


size_t Reported_limits::size(JSON::Object const &value)
{
	if (is(value, "string"))  return value.string_length();
	if (is(value, "boolean")) return 4;
	if (is(value, "int") || is(value, "double")) return 8;

	size_t sum = 0;
	if (is(value, "array"))
		for (size_t i = 0; i < value.length(); i++)
			sum += size(value.at(i));
	if (is(value, "object"))
		value.for_each_member([&] (char const *key, JSON::Object const &member) {
			sum += Genode::strlen(key) + size(member); });
	return sum;
}


JSON::Object Reported_limits::document(JSON::Object const &reported, JSON::Object &cuts)
{
	JSON::Object result;
	reported.for_each_member([&] (char const *key, JSON::Object const &value) {
		Cuts key_cuts;
		Written_key written;
		if (add_member(result, key, value, 1, key_cuts, written) && key_cuts.count)
			cuts.set(written, JSON::Object::new_string(key_cuts.text()));
	});

	/* the largest value gives way until the section fits */
	for (size_t total = size(result); total > SECTION_MAX; total = size(result)) {

		Genode::String<KEY_MAX + 1> largest { };
		size_t largest_size = 0;
		result.for_each_member([&] (char const *key, JSON::Object const &value) {
			if (size(value) > largest_size) {
				largest      = key;
				largest_size = size(value);
			}
		});

		/* told by the ROM's own size alone, so that it stays while the ROM does */
		Reason const reason(largest_size, " bytes, the largest value when the reported "
		                    "properties passed ", (size_t)SECTION_MAX, " bytes");
		JSON::Object replacement = JSON::Object::new_array();
		replacement.append(marker(reason));
		if (size(replacement) >= largest_size)
			break;

		result.set(largest.string(), replacement);
		cuts.set(largest.string(), JSON::Object::new_string(reason));
	}
	return result;
}
