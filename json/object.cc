/*
 * \brief  Reference-counted handle on a json-c value with typed access
 */

/* Genode includes */
#include <base/log.h>

/* json-c includes */
#include <json-c/json.h>

/* local includes */
#include <json/object.h>

using namespace Genode;


// Wraps json-c's raw pointers so that reference counts follow the lifetime of handles. New values
// and copies of owning handles hold one reference each, which the destructor gives back, while
// members and elements come out as views that release nothing. Operations bound to one type
// compare it with the type cached here before they call json-c. Insertion takes a further
// reference for the container, so the caller's handle stays usable afterwards.
JSON::Object::Object(json_object *value, bool owned)
:
	_value(value), _owned(owned), _type(json_object_get_type(value))
{ }


[[noreturn]] static void out_of_memory()
{
	error("JSON: out of memory");
	throw JSON::Exception();
}


json_object *JSON::Object::_created(json_object *value)
{
	// json-c returns null when allocation fails. Unchecked, that pointer would pass for a valid
	// JSON null.
	if (!value)
		out_of_memory();

	return value;
}


/* 'value' carries the container's own reference, taken before adding */
static void check_added(int result, json_object *value)
{
	// json-c takes over the reference only when adding succeeds, so on failure it must be dropped
	// here or it leaks.
	if (result != 0) {
		json_object_put(value);
		out_of_memory();
	}
}


void JSON::Object::_expect(int type) const
{
	if (_type != type) {
		error("JSON: not an instance of '", json_type_to_name(json_type(type)), "'");
		throw Exception();
	}
}


json_object *JSON::Object::_member(char const *key) const
{
	/* a member holding JSON null counts as absent */
	json_object *value = nullptr;
	// The return value is ignored because json-c also reports a member holding null as found. The
	// pointer stays null for that case, for a missing key and for a value that is no object.
	json_object_object_get_ex(_value, key, &value);
	return value;
}


char const *JSON::Object::_characters() const
{
	// Without this check, json-c would hand out the JSON text of a number or object as if it were
	// a string.
	_expect(json_type_string);
	return json_object_get_string(_value);
}


JSON::Object::Object() : Object(_created(json_object_new_object()), true) { }


JSON::Object JSON::Object::new_string(char const *text) {
	return Object(_created(json_object_new_string(text)), true); }


JSON::Object JSON::Object::new_integer(Genode::int64_t value) {
	return Object(_created(json_object_new_int64(value)), true); }


JSON::Object JSON::Object::new_boolean(bool value) {
	return Object(_created(json_object_new_boolean(value)), true); }


JSON::Object JSON::Object::new_array() {
	return Object(_created(json_object_new_array()), true); }


// Copies share one json-c value, so a change made through one handle shows in the other.
JSON::Object::Object(Object const &other)
:
	_value(other._owned ? json_object_get(other._value) : other._value),
	_owned(other._owned), _type(other._type)
{ }


JSON::Object &JSON::Object::operator = (Object const &other)
{
	/*
	 * Take the new reference first, so self-assignment keeps the value. An
	 * owning handle keeps owning when given a view, which may point into
	 * the very value released here (as in 'x = x.member("a")').
	 */
	bool const owned = _owned || other._owned;
	// With 'x = x.member("a")' and one reference on each value, the member goes from 1 to 2 here,
	// and releasing the old object brings it back to 1, now held by 'x'.
	if (owned)
		json_object_get(other._value);

	if (_owned)
		json_object_put(_value);

	_value = other._value;
	_owned = owned;
	_type  = other._type;
	return *this;
}


JSON::Object::~Object()
{
	if (_owned)
		json_object_put(_value);
}


JSON::Object JSON::Object::member(char const *key) const
{
	json_object *value = _member(key);
	if (!value) {
		error("JSON: no such key: '", key, "'");
		throw Exception();
	}
	return Object(value, false);
}


JSON::Object JSON::Object::get(char const *key) const {
	// The added reference lets the result outlive this object, unlike the view from 'member'.
	return Object(json_object_get(member(key)._value), true); }


bool JSON::Object::has(char const *key) const { return _member(key) != nullptr; }


JSON::Object JSON::Object::array() const
{
	_expect(json_type_array);
	return *this;
}


JSON::Object JSON::Object::object() const
{
	_expect(json_type_object);
	return *this;
}


void JSON::Object::set(char const *key, Object const &value)
{
	/* json-c asserts on the container type, so check it ourselves */
	_expect(json_type_object);

	check_added(json_object_object_add(_value, key, json_object_get(value._value)),
	            value._value);
}


void JSON::Object::remove(char const *key)
{
	_expect(json_type_object);
	// This drops the object's reference, so a view of the member may dangle afterwards, while a
	// handle from 'get' stays valid.
	json_object_object_del(_value, key);
}


void JSON::Object::_for_each_member(Member_action const &action) const
{
	_expect(json_type_object);
	// Members holding null are passed on too, although 'has' denies them.
	json_object_object_foreach(_value, key, value)
		action.member(key, Object(value, false));
}


size_t JSON::Object::string_length() const
{
	_expect(json_type_string);
	return json_object_get_string_len(_value);
}


void JSON::Object::append(Object const &value)
{
	_expect(json_type_array);

	check_added(json_object_array_add(_value, json_object_get(value._value)), value._value);
}


size_t JSON::Object::length() const
{
	_expect(json_type_array);
	return json_object_array_length(_value);
}


JSON::Object JSON::Object::at(size_t index) const
{
	// 'length' throws for anything but an array, so the index is compared only with a real element
	// count: of 3 elements, 2 is the last valid index.
	if (index >= length()) {
		error("JSON: no such index: '", index, "'");
		throw Exception();
	}
	return Object(json_object_array_get_idx(_value, index), false);
}


bool JSON::Object::equals(Object const &other) const {
	return json_object_equal(_value, other._value) != 0; }


char const *JSON::Object::text() const { return json_object_to_json_string(_value); }


// json-c renders into a buffer kept with the value, so this call overwrites what an earlier 'text'
// on the same value returned.
char const *JSON::Object::compact_text() const {
	return json_object_to_json_string_ext(_value, JSON_C_TO_STRING_PLAIN
	                                            | JSON_C_TO_STRING_NOSLASHESCAPE); }


char const *JSON::Object::type_name() const { return json_type_to_name(json_type(_type)); }
