/*
 * \brief  Reference-counted handle on a json-c value with typed access
 *
 * A handle either owns one json-c reference on its value or merely views a
 * value that someone else keeps alive (the members and elements handed out
 * by 'member' and 'at'). A view must not outlive the value it views.
 *
 * JSON null is a handle of type "null" whose value is json-c's null pointer.
 * Every operation accepts it: lookups in it fail, its text is "null".
 *
 * Every failure is logged as an error first and then thrown as
 * 'JSON::Exception'.
 */

#ifndef _JSON__OBJECT_H_
#define _JSON__OBJECT_H_

/* Genode includes */
#include <base/stdint.h>
#include <util/interface.h>
#include <util/string.h>

/* local includes */
#include <json/exception.h>

struct json_object;

namespace Genode { class Expanding_reporter; }

namespace JSON {

	class Object;
	class Tokenizer;
}


class JSON::Object
{
	private:

		friend class Tokenizer;

		json_object *_value;
		bool         _owned;
		int          _type;

		/* takes over one reference when 'owned' */
		Object(json_object *value, bool owned);

		static json_object *_created(json_object *value);

		void _expect(int type) const;

		json_object *_member(char const *key) const;

		char const *_characters() const;

		struct Member_action : Genode::Interface
		{
			virtual void member(char const *key, Object const &value) const = 0;
		};

		void _for_each_member(Member_action const &) const;

	public:

		/**
		 * Owning handle on a new empty object
		 */
		Object();

		/*
		 * Owning handles on new values
		 */
		static Object new_string(char const *text);
		static Object new_integer(Genode::int64_t value);
		static Object new_boolean(bool value);
		static Object new_array();

		template <Genode::size_t N>
		static Object new_string(Genode::String<N> const &text) {
			return new_string(text.string()); }

		Object(Object const &other);

		/**
		 * Make this handle a copy of 'other'
		 *
		 * A handle that owned its value goes on owning one, even when
		 * 'other' is a view.
		 */
		Object &operator = (Object const &other);

		~Object();

		/**
		 * View of the member 'key', which must exist and not be null
		 */
		Object member(char const *key) const;

		/**
		 * Owning handle on the member 'key', which must exist and not be null
		 */
		Object get(char const *key) const;

		/**
		 * True if 'member(key)' would succeed
		 */
		bool has(char const *key) const;

		/*
		 * Typed reads: a string is cut to the capacity, an array or object
		 * read gives a handle of the same kind as this one
		 */

		template <Genode::size_t N>
		Genode::String<N> string() const {
			return Genode::String<N>(Genode::Cstring(_characters())); }

		Object array() const;
		Object object() const;

		/*
		 * Typed reads of a member: without a default, the member must exist
		 */

		template <Genode::size_t N>
		Genode::String<N> string(char const *key) const {
			return member(key).string<N>(); }

		template <Genode::size_t N>
		Genode::String<N> string(char const *key,
		                         Genode::String<N> const &default_value) const {
			return has(key) ? string<N>(key) : default_value; }

		Object array(char const *key) const { return member(key).array(); }

		Object object(char const *key) const { return member(key).object(); }

		/**
		 * Add 'value' to this object under 'key', replacing a member of that name
		 *
		 * The object takes a reference of its own on 'value'.
		 */
		void set(char const *key, Object const &value);

		/**
		 * Remove the member 'key' of this object, if there is one
		 */
		void remove(char const *key);

		/**
		 * Call 'fn(key, value)' for each member of this object, in order
		 *
		 * 'value' is a view. The object must not change meanwhile.
		 */
		template <typename FN>
		void for_each_member(FN const &fn) const
		{
			struct Action : Member_action
			{
				FN const &fn;
				Action(FN const &fn) : fn(fn) { }
				void member(char const *key, Object const &value) const override {
					fn(key, value); }
			};
			_for_each_member(Action(fn));
		}

		/**
		 * Bytes of this string's text
		 */
		Genode::size_t string_length() const;

		/**
		 * Add 'value' at the end of this array
		 */
		void append(Object const &value);

		Genode::size_t length() const;

		/**
		 * View of the element at 'index' of this array
		 */
		Object at(Genode::size_t index) const;

		/**
		 * Deep equality, member order not counting
		 */
		bool equals(Object const &other) const;

		/**
		 * JSON text of the value, valid while the value lives unchanged
		 */
		char const *text() const;

		/**
		 * JSON text without whitespace between tokens, '/' not escaped
		 */
		char const *compact_text() const;

		/**
		 * json-c name of the value's type ("null", "object", "string", ...)
		 */
		char const *type_name() const;

		/**
		 * Write the value as XML report (the counterpart of 'JSON::Parser')
		 */
		void xml(Genode::Expanding_reporter &reporter) const;
};

#endif /* _JSON__OBJECT_H_ */
