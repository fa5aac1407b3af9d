/*
 * \brief  JSON handle: operations, messages and reference rules
 */

/* local includes */
#include <json/tokenizer.h>
#include <tests/core/log_capture.h>

/* standard includes */
#include <functional>
#include <string>
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using JSON::Object;
using Core_test::Lines;


/* parses a whole JSON text, which the tests write correctly */
static Object parsed(std::string const &text)
{
	// The tokenizer ends with this function while the returned handle lives on, so the value must
	// not depend on it.
	JSON::Tokenizer tokenizer { };
	// The extra byte is the NUL behind the text. It ends a bare literal such as "5" or "null",
	// which has no closing bracket of its own.
	return tokenizer.parse(text.c_str(), text.size() + 1);
}


// One operation that must fail on one document. The operation is handed a const handle, so entries
// that set or append do so through a temporary copy.
struct Failure_case
{
	char const *what;
	char const *document;
	std::function<void(Object const &)> operation;
	// The whole log line including its "Error: " prefix, as it is compared for equality and not
	// searched for.
	char const *message;
};


class Json_failure : public testing::TestWithParam<Failure_case> { };


TEST_P(Json_failure, logs_its_message_and_throws)
{
	Failure_case const &c = GetParam();
	// Parsed before the capture starts, so the captured lines stem from the operation alone.
	Object const document = parsed(c.document);

	Core_test::Log_capture log { };
	EXPECT_THROW(c.operation(document), JSON::Exception);
	// Compares the complete list of lines: a second message fails the test just as a missing one
	// does.
	EXPECT_EQ(log.lines(), Lines { c.message });
}


// A member that is null counts as absent, so {"a": null} yields "no such key" and not a type
// error. A type error names the type that was asked for, not the one found. A default stands in
// for an absent member only: {"x": 5} read as a string with a default still fails. For [1, 2] the
// first refused index is 2.
static Failure_case const failure_cases[] = {
	{ "member_null", R"({"a": null})",
	  [] (Object const &o) { o.member("a"); }, "Error: JSON: no such key: 'a'" },
	{ "member_absent", R"({"a": 1})",
	  [] (Object const &o) { o.member("b"); }, "Error: JSON: no such key: 'b'" },
	{ "member_of_array", R"([{"a": 1}])",
	  [] (Object const &o) { o.member("a"); }, "Error: JSON: no such key: 'a'" },
	{ "member_of_null", "null",
	  [] (Object const &o) { o.member("a"); }, "Error: JSON: no such key: 'a'" },
	{ "get_null", R"({"a": null})",
	  [] (Object const &o) { o.get("a"); }, "Error: JSON: no such key: 'a'" },
	{ "string_of_int", "5",
	  [] (Object const &o) { o.string<8>(); }, "Error: JSON: not an instance of 'string'" },
	{ "string_of_null", "null",
	  [] (Object const &o) { o.string<8>(); }, "Error: JSON: not an instance of 'string'" },
	{ "array_of_object", "{}",
	  [] (Object const &o) { o.array(); }, "Error: JSON: not an instance of 'array'" },
	{ "object_of_array", "[]",
	  [] (Object const &o) { o.object(); }, "Error: JSON: not an instance of 'object'" },
	{ "object_of_null", "null",
	  [] (Object const &o) { o.object(); }, "Error: JSON: not an instance of 'object'" },
	{ "member_string_absent", "{}",
	  [] (Object const &o) { o.string<8>("x"); }, "Error: JSON: no such key: 'x'" },
	{ "member_string_wrong_type", R"({"x": 5})",
	  [] (Object const &o) { o.string<8>("x"); }, "Error: JSON: not an instance of 'string'" },
	{ "member_string_default_wrong_type", R"({"x": 5})",
	  [] (Object const &o) { o.string<8>("x", Genode::String<8>("d")); },
	  "Error: JSON: not an instance of 'string'" },
	{ "member_array_wrong_type", R"({"deploy": "x"})",
	  [] (Object const &o) { o.array("deploy"); }, "Error: JSON: not an instance of 'array'" },
	{ "member_object_absent", R"({"a": {}})",
	  [] (Object const &o) { o.object("b"); }, "Error: JSON: no such key: 'b'" },
	{ "length_of_object", "{}",
	  [] (Object const &o) { o.length(); }, "Error: JSON: not an instance of 'array'" },
	{ "at_of_string", R"("abc")",
	  [] (Object const &o) { o.at(0); }, "Error: JSON: not an instance of 'array'" },
	{ "at_past_end", "[1, 2]",
	  [] (Object const &o) { o.at(2); }, "Error: JSON: no such index: '2'" },
	{ "set_on_array", "[]",
	  [] (Object const &o) { Object(o).set("a", Object()); },
	  "Error: JSON: not an instance of 'object'" },
	{ "set_on_null", "null",
	  [] (Object const &o) { Object(o).set("a", Object()); },
	  "Error: JSON: not an instance of 'object'" },
	{ "append_to_object", "{}",
	  [] (Object const &o) { Object(o).append(Object()); },
	  "Error: JSON: not an instance of 'array'" },
};

// 'what' becomes part of the test's name, so it must be unique within the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, Json_failure, testing::ValuesIn(failure_cases),
                         [] (auto const &info) { return std::string(info.param.what); });


// Tells a member's presence apart from its truth: false and {} are present, null is not. An array
// that holds the string "a" has no key "a".
TEST(Json, has_is_true_only_where_member_succeeds)
{
	struct Case { char const *document; char const *key; bool expected; };
	Case const cases[] = {
		{ R"({"a": 1})",     "a", true  },
		{ R"({"a": false})", "a", true  },
		{ R"({"a": {}})",    "a", true  },
		{ R"({"a": null})",  "a", false },
		{ R"({"a": 1})",     "b", false },
		{ R"(["a"])",        "a", false },
		{ R"("a")",          "a", false },
		{ "null",            "a", false },
	};
	Core_test::Log_capture log { };
	for (Case const &c : cases)
		EXPECT_EQ(parsed(c.document).has(c.key), c.expected) << c.document << " " << c.key;

	// Asking is silent even where the answer is no, whereas member() logs an error for the same
	// documents.
	EXPECT_EQ(log.lines(), Lines { });
}


TEST(Json, member_read_with_default)
{
	using Version = Genode::String<64>;

	Core_test::Log_capture log { };

	// The default is taken for an absent member and for a null one, and neither logs, although the
	// read without a default logs and throws for an absent member.
	EXPECT_EQ(Object().string<64>("x", Version("0")), "0");
	EXPECT_EQ(parsed(R"({"x": null})").string<64>("x", Version("0")), "0");
	EXPECT_EQ(parsed(R"({"x": "1.2"})").string<64>("x", Version("0")), "1.2");
	EXPECT_EQ(log.lines(), Lines { });
}


TEST(Json, string_is_cut_to_capacity)
{
	// Longer than the string it is read into: of the 150 characters, String<100> keeps 99 and
	// needs its last byte for the terminating NUL.
	std::string const text(150, 'x');
	Object document { };
	document.set("path", Object::new_string(text.c_str()));

	Genode::String<100> const path = document.string<100>("path");

	EXPECT_EQ(std::string(path.string()), text.substr(0, 99));
}


TEST(Json, new_values_and_their_text)
{
	struct Case { Object value; char const *type; char const *text; };
	// The smallest integer is written as a subtraction because 9223372036854775808 does not fit a
	// signed long long before the minus applies. String<4> has already cut "abcdef" to "abc" when
	// the value is made from it.
	Case const cases[] = {
		{ Object(),                                  "object",  "{ }" },
		{ Object::new_array(),                       "array",   "[ ]" },
		{ Object::new_string("say \"hi\"\n"),        "string",  R"("say \"hi\"\n")" },
		{ Object::new_string(Genode::String<4>("abcdef")), "string", R"("abc")" },
		{ Object::new_integer(-9223372036854775807LL - 1), "int", "-9223372036854775808" },
		{ Object::new_integer(9223372036854775807LL),      "int", "9223372036854775807" },
		{ Object::new_boolean(true),                 "boolean", "true" },
		{ Object::new_boolean(false),                "boolean", "false" },
		{ parsed("null"),                            "null",    "null" },
		{ parsed("2.5"),                             "double",  "2.5" },
	};
	for (Case const &c : cases) {
		EXPECT_STREQ(c.value.type_name(), c.type) << c.text;
		EXPECT_STREQ(c.value.text(), c.text);
	}
}


TEST(Json, compact_text_has_no_whitespace_between_tokens)
{
	Object document { };
	// The space after \x01 also ends the hex escape, which would otherwise take in further hex
	// digits. The last two bytes are one UTF-8 character.
	document.set("name", Object::new_string("a \"b\" \\ c/d \x01 \xc3\xa4"));
	document.set("list", Object::new_array());
	document.set("on",   Object::new_boolean(true));

	EXPECT_STREQ(document.compact_text(),
	             R"({"name":"a \"b\" \\ c/d \u0001 )" "\xc3\xa4" R"(","list":[],"on":true})");
}


TEST(Json, set_replaces_and_append_adds_at_end)
{
	Object document { };
	document.set("a", Object::new_integer(1));
	document.set("b", Object::new_string("x"));
	// Replacing a member keeps its place: "a" is still printed before "b" although it was set
	// last.
	document.set("a", Object::new_boolean(true));

	Object list = Object::new_array();
	list.append(Object::new_integer(1));
	list.append(parsed("null"));
	// The list refers to the document itself and not to a snapshot, so the member "list" set on
	// the next line shows up in the list's text as well.
	list.append(document);
	// A fresh array and not 'list', as otherwise the document and the list would contain each
	// other and printing them would find no end.
	document.set("list", Object::new_array());

	EXPECT_STREQ(document.text(), R"({ "a": true, "b": "x", "list": [ ] })");
	EXPECT_STREQ(list.text(), R"([ 1, null, { "a": true, "b": "x", "list": [ ] } ])");
	// The appended null counts as an element and can be fetched by index, unlike a null member,
	// which cannot be fetched by key.
	EXPECT_EQ(list.length(), 3u);
	EXPECT_STREQ(list.at(1).type_name(), "null");
	EXPECT_EQ(list.at(2).string<8>("b"), "x");
}


TEST(Json, equals_compares_deeply)
{
	struct Case { char const *a; char const *b; bool equal; };
	// The order of members does not matter, that of array elements does. The number 1 differs from
	// the string "1", and a null member makes an object differ from one without it, even though
	// has() answers false for both.
	Case const cases[] = {
		{ R"({"a": 1, "b": [1, 2]})", R"({"b": [1, 2], "a": 1})", true  },
		{ R"([1, 2])",                R"([2, 1])",                false },
		{ R"({"a": 1})",              R"({"a": "1"})",            false },
		{ R"({"a": 1})",              R"({"a": 1, "b": null})",   false },
		{ R"({"a": {"b": "c"}})",     R"({"a": {"b": "c"}})",     true  },
		{ "null",                     "null",                     true  },
		{ "null",                     "{}",                       false },
	};
	for (Case const &c : cases)
		EXPECT_EQ(parsed(c.a).equals(parsed(c.b)), c.equal) << c.a << " vs " << c.b;
}


/*
 * The reference rules show their faults as use-after-free or leaks,
 * which the sanitizer build of these tests reports.
 */

TEST(Json_references, self_assignment_keeps_the_value)
{
	Object value = Object::new_string("kept");
	Object &alias = value;
	// The handle holds the only reference here. Dropping it before taking the new one would free
	// the string that is about to be kept.
	value = alias;

	EXPECT_STREQ(value.text(), R"("kept")");
}


TEST(Json_references, copy_outlives_its_source)
{
	// Created on the heap so that the source is gone before the copy is read.
	Object *source = new Object(parsed(R"({"a": [1]})"));
	Object const copy = *source;
	delete source;

	EXPECT_STREQ(copy.text(), R"({ "a": [ 1 ] })");
}


TEST(Json_references, assignment_takes_a_reference_of_its_own)
{
	Object target = Object::new_array();
	{
		Object const source = parsed(R"({"a": 1})");
		// The source ends with the block, so the target can be read below only if the assignment
		// took a reference for itself.
		target = source;
	}
	EXPECT_STREQ(target.text(), R"({ "a": 1 })");
}


// The assigned value lives inside the very document that the assignment releases. A reference to
// the member must be taken before the one to the document is dropped, otherwise the member is
// freed together with its container. For {"a": {"b": "c"}} the handle must end up with { "b": "c"
// }.
TEST(Json_references, owning_handle_assigned_a_view_of_its_own_member_keeps_it)
{
	struct Case { char const *document; std::function<Object(Object const &)> view;
	              char const *text; };
	Case const cases[] = {
		{ R"({"a": {"b": "c"}})", [] (Object const &o) { return o.member("a"); },
		  R"({ "b": "c" })" },
		{ R"([[1, 2]])",          [] (Object const &o) { return o.at(0); }, "[ 1, 2 ]" },
		{ R"({"a": [3]})",        [] (Object const &o) { return o.array("a"); }, "[ 3 ]" },
	};
	for (Case const &c : cases) {
		Object value = parsed(c.document);
		value = c.view(value);

		EXPECT_STREQ(value.text(), c.text) << c.document;
	}
}


TEST(Json_references, owning_member_outlives_its_container)
{
	Object *container = new Object(parsed(R"({"a": {"b": "c"}})"));
	// What get() returns must hold a reference of its own, because the container, and with it the
	// container's reference, goes away on the next line.
	Object const member = container->get("a");
	delete container;

	EXPECT_STREQ(member.text(), R"({ "b": "c" })");
}


TEST(Json_references, container_keeps_what_was_added)
{
	Object document { };
	{
		// The same value goes into the document and into the list. Both local handles end with the
		// block, after which only the references taken by set() and append() keep the two alive.
		Object const value = Object::new_string("v");
		document.set("k", value);

		Object list = Object::new_array();
		list.append(value);
		document.set("list", list);
	}
	EXPECT_STREQ(document.text(), R"({ "k": "v", "list": [ "v" ] })");
}


TEST(Json_references, typed_read_of_owning_handle_owns)
{
	Object array { };
	{
		Object const source = parsed("[1, 2]");
		// The handle from array() is a temporary and the source ends right after, so the length
		// read below relies on the reference that 'array' received.
		array = source.array();
	}
	EXPECT_EQ(array.length(), 2u);
}
