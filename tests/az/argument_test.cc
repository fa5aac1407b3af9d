/*
 * \brief  Malformed arguments give AZ_ERROR_ARG and leave every output alone
 */

/* local includes */
#include "clients.h"

/* standard includes */
#include <functional>
#include <vector>

/* gtest includes */
#include <gtest/gtest.h>

using namespace Az_test;

namespace {

	/* everything a call could write */
	struct Outputs
	{
		// Writer cases pass this with its full size, except the '_zero_size' ones, which keep the
		// valid pointer and pass 0, and the '_null_buffer' ones, which keep the size and drop the
		// pointer.
		char                                         buffer[128];
		size_t                                       length;
		// Target of the dps init cases. It is separate from the shared constant 'dps' below, which
		// other cases need intact.
		az_iot_provisioning_client                   dps;
		az_iot_hub_client                            hub;
		az_iot_provisioning_client_register_response registration;
		az_iot_hub_client_twin_response              twin;
		az_iot_hub_client_method_request             method;
		az_iot_message_properties                    properties;
	};

	using Call = std::function<az_result(Outputs &)>;

	// One row of the test. The name is a std::string because the writer rows assemble theirs at
	// run time, for example "hub_user_name" + "_zero_size", and a plain pointer to that would
	// dangle.
	struct Argument_case
	{
		std::string name;
		Call        call;
	};

	// Lets gtest print a failing parameter by its name; without it gtest falls back to dumping the
	// bytes of the struct.
	std::ostream &operator << (std::ostream &out, Argument_case const &c) { return out << c.name; }

	// Built during static initialisation. If the client set-up fails, the exception thrown there
	// has no handler and the program ends before a test runs.
	az_iot_provisioning_client const dps = dps_client();
	az_iot_hub_client          const hub = hub_client();
	// The empty braces zero the members, and neither this nor the hub counterpart is ever passed
	// to an init function. The '_uninitialised' cases hand them over as non-null pointers, which
	// tells them apart from the '_null_client' cases.
	az_iot_provisioning_client const uninitialised_dps { };
	az_iot_hub_client          const uninitialised_hub { };

	/* a writer given the client to use, or NULL */
	using Writer = std::function<az_result(bool null_client, char *, size_t, size_t *)>;

	// Returns the address of the object behind the reference, so callers must pass one that
	// outlives the call, as the constants above do. A temporary would leave a dangling pointer.
	template <typename CLIENT>
	CLIENT const *client(CLIENT const &c, bool null) { return null ? nullptr : &c; }

	// Brings writers with different parameter lists to one signature, so that argument_cases() can
	// derive three cases from each row. Operation id, request id and status are fixed to usable
	// values here, which leaves client, buffer and size as the only arguments a case spoils.
	std::vector<std::pair<char const *, Writer>> const writers {
		{ "dps_client_id", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_get_client_id(client(dps, n), b, s, l); } },
		{ "dps_user_name", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_get_user_name(client(dps, n), b, s, l); } },
		{ "dps_register_topic", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_register_get_publish_topic(client(dps, n),
				b, s, l); } },
		{ "dps_query_topic", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_provisioning_client_query_status_get_publish_topic(client(dps, n),
				AZ_SPAN_FROM_STR("op"), b, s, l); } },
		{ "hub_client_id", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_hub_client_get_client_id(client(hub, n), b, s, l); } },
		{ "hub_user_name", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_hub_client_get_user_name(client(hub, n), b, s, l); } },
		{ "telemetry_topic", [] (bool n, char *b, size_t s, size_t *l) {
			// Passes no message properties, so the telemetry cases too differ only in client,
			// buffer and size.
			return az_iot_hub_client_telemetry_get_publish_topic(client(hub, n), nullptr,
				b, s, l); } },
		{ "twin_document_topic", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_hub_client_twin_document_get_publish_topic(client(hub, n),
				AZ_SPAN_FROM_STR("1"), b, s, l); } },
		{ "twin_patch_topic", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_hub_client_twin_patch_get_publish_topic(client(hub, n),
				AZ_SPAN_FROM_STR("1"), b, s, l); } },
		{ "methods_response_topic", [] (bool n, char *b, size_t s, size_t *l) {
			return az_iot_hub_client_methods_response_get_publish_topic(client(hub, n),
				AZ_SPAN_FROM_STR("1"), 200, b, s, l); } },
	};

	/* a span that claims bytes it has no pointer for */
	az_span const pointerless { { nullptr, 5 } };

	// A writable array, because az_span_create_from_str takes a non-const char pointer, which a
	// string literal does not convert to in C++.
	char empty_text[] = "";
	// Points into empty_text and so has a non-null pointer, whereas AZ_SPAN_EMPTY has a null one.
	// The cases below use both forms, as a check on the pointer alone would miss this one.
	az_span const empty_string = az_span_create_from_str(empty_text);

	// Well-formed topic and payload for the cases in which some other argument is the wrong one.
	az_span const RES_200 = AZ_SPAN_FROM_STR("$dps/registrations/res/200/?$rid=1");
	az_span const PAYLOAD = AZ_SPAN_FROM_STR("{}");

	// Makes a case for the provisioning parser from a topic and a payload. Callers spoil only one
	// of the two: the topic rows keep PAYLOAD and the payload rows keep RES_200.
	Call dps_parse(az_span topic, az_span payload)
	{
		// Copies the two spans, that is pointer and size but not the bytes, since the call runs
		// long after dps_parse() has returned. The bytes must therefore have static storage, which
		// string literals and empty_text have.
		return [=] (Outputs &o) {
			return az_iot_provisioning_client_parse_received_topic_and_payload(&dps,
				topic, payload, &o.registration); };
	}

	// Multiplies the writers by three kinds of bad argument, which gives 30 cases from 10 rows,
	// and appends the cases that are written out one by one.
	std::vector<Argument_case> argument_cases()
	{
		std::vector<Argument_case> cases;
		for (auto const &[name, write] : writers) {
			// A structured binding cannot be captured by a lambda before C++20, hence the named
			// copy. Each lambda then captures its own Writer and does not depend on the loop
			// variable.
			Writer const w = write;
			cases.push_back({ std::string(name) + "_null_client", [w] (Outputs &o) {
				return w(true, o.buffer, sizeof(o.buffer), &o.length); } });
			// Only the pointer is wrong here; the size still claims the full buffer.
			cases.push_back({ std::string(name) + "_null_buffer", [w] (Outputs &o) {
				return w(false, nullptr, sizeof(o.buffer), &o.length); } });
			cases.push_back({ std::string(name) + "_zero_size", [w] (Outputs &o) {
				return w(false, o.buffer, 0, &o.length); } });
		}

		// Each case below spoils a single argument and keeps the others usable, so the expected
		// error can be traced to that argument.
		std::vector<Argument_case> const others {

			/* writers that need an initialised client or a request id */
			{ "dps_register_topic_uninitialised", [] (Outputs &o) {
				return az_iot_provisioning_client_register_get_publish_topic(&uninitialised_dps,
					o.buffer, sizeof(o.buffer), &o.length); } },
			{ "dps_query_topic_uninitialised", [] (Outputs &o) {
				return az_iot_provisioning_client_query_status_get_publish_topic(
					&uninitialised_dps, AZ_SPAN_FROM_STR("op"),
					o.buffer, sizeof(o.buffer), &o.length); } },
			{ "dps_query_topic_empty_operation", [] (Outputs &o) {
				return az_iot_provisioning_client_query_status_get_publish_topic(&dps,
					AZ_SPAN_EMPTY, o.buffer, sizeof(o.buffer), &o.length); } },
			{ "twin_document_topic_uninitialised", [] (Outputs &o) {
				return az_iot_hub_client_twin_document_get_publish_topic(&uninitialised_hub,
					AZ_SPAN_FROM_STR("1"), o.buffer, sizeof(o.buffer), &o.length); } },
			{ "twin_document_topic_empty_request", [] (Outputs &o) {
				return az_iot_hub_client_twin_document_get_publish_topic(&hub,
					empty_string, o.buffer, sizeof(o.buffer), &o.length); } },
			{ "twin_patch_topic_empty_request", [] (Outputs &o) {
				return az_iot_hub_client_twin_patch_get_publish_topic(&hub,
					AZ_SPAN_EMPTY, o.buffer, sizeof(o.buffer), &o.length); } },
			{ "methods_response_topic_uninitialised", [] (Outputs &o) {
				return az_iot_hub_client_methods_response_get_publish_topic(&uninitialised_hub,
					AZ_SPAN_FROM_STR("1"), 200, o.buffer, sizeof(o.buffer), &o.length); } },
			{ "methods_response_topic_pointerless_request", [] (Outputs &o) {
				// The span has size 5 but a null pointer, so a check for size 0 alone would let it
				// through.
				return az_iot_hub_client_methods_response_get_publish_topic(&hub,
					pointerless, 200, o.buffer, sizeof(o.buffer), &o.length); } },

			/* initialisation */
			{ "dps_init_null_client", [] (Outputs &) {
				// Has no output to offer, so the Outputs parameter is unused; the test still
				// checks that the struct kept its fill pattern.
				return az_iot_provisioning_client_init(nullptr, AZ_SPAN_FROM_STR("e"),
					AZ_SPAN_FROM_STR("s"), AZ_SPAN_FROM_STR("r"), nullptr); } },
			{ "dps_init_empty_endpoint", [] (Outputs &o) {
				// The init cases empty one span at a time and fill the others with a single
				// letter. Options are null throughout, and dps_client() by default also passes
				// null for them with success expected.
				return az_iot_provisioning_client_init(&o.dps, AZ_SPAN_EMPTY,
					AZ_SPAN_FROM_STR("s"), AZ_SPAN_FROM_STR("r"), nullptr); } },
			{ "dps_init_empty_scope", [] (Outputs &o) {
				return az_iot_provisioning_client_init(&o.dps, AZ_SPAN_FROM_STR("e"),
					empty_string, AZ_SPAN_FROM_STR("r"), nullptr); } },
			{ "dps_init_empty_registration", [] (Outputs &o) {
				return az_iot_provisioning_client_init(&o.dps, AZ_SPAN_FROM_STR("e"),
					AZ_SPAN_FROM_STR("s"), AZ_SPAN_EMPTY, nullptr); } },
			{ "hub_init_null_client", [] (Outputs &) {
				return az_iot_hub_client_init(nullptr, AZ_SPAN_FROM_STR("h"),
					AZ_SPAN_FROM_STR("d"), nullptr); } },
			{ "hub_init_pointerless_host", [] (Outputs &o) {
				return az_iot_hub_client_init(&o.hub, pointerless,
					AZ_SPAN_FROM_STR("d"), nullptr); } },
			{ "hub_init_empty_device", [] (Outputs &o) {
				return az_iot_hub_client_init(&o.hub,
					AZ_SPAN_FROM_STR("h"), empty_string, nullptr); } },
			{ "properties_init_null", [] (Outputs &) {
				// The length 3 covers exactly the three bytes of "a=b", so the null pointer is the
				// only fault.
				return az_iot_message_properties_init(nullptr, AZ_SPAN_FROM_STR("a=b"), 3); } },
			{ "properties_init_beyond_buffer", [] (Outputs &o) {
				// Claims 4 bytes as already written in a buffer of 3, one more than it can hold.
				// The next case goes below the other end of the range with -1.
				return az_iot_message_properties_init(&o.properties,
					AZ_SPAN_FROM_STR("a=b"), 4); } },
			{ "properties_init_negative", [] (Outputs &o) {
				return az_iot_message_properties_init(&o.properties,
					AZ_SPAN_FROM_STR("a=b"), -1); } },

			/* provisioning parse */
			{ "dps_parse_null_client", [] (Outputs &o) {
				return az_iot_provisioning_client_parse_received_topic_and_payload(nullptr,
					RES_200, PAYLOAD, &o.registration); } },
			{ "dps_parse_uninitialised", [] (Outputs &o) {
				return az_iot_provisioning_client_parse_received_topic_and_payload(
					&uninitialised_dps, RES_200, PAYLOAD, &o.registration); } },
			{ "dps_parse_null_response", [] (Outputs &) {
				// Topic and payload are those of a regular response, which leaves the missing
				// output struct as the reason for the refusal.
				return az_iot_provisioning_client_parse_received_topic_and_payload(&dps,
					RES_200, PAYLOAD, nullptr); } },
			{ "dps_parse_empty_topic",       dps_parse(AZ_SPAN_EMPTY, PAYLOAD) },
			{ "dps_parse_v26_empty_payload", dps_parse(RES_200, AZ_SPAN_EMPTY) },
			{ "dps_parse_empty_string_payload", dps_parse(RES_200, empty_string) },
			{ "dps_parse_empty_status",
			  dps_parse(AZ_SPAN_FROM_STR("$dps/registrations/res//?$rid=1"), PAYLOAD) },
			{ "dps_parse_ends_after_res",
			  dps_parse(AZ_SPAN_FROM_STR("$dps/registrations/res/"), PAYLOAD) },
			{ "dps_parse_empty_retry_after_at_end",
			  dps_parse(AZ_SPAN_FROM_STR("$dps/registrations/res/202/?$rid=1&retry-after="),
			            PAYLOAD) },
			{ "dps_parse_empty_retry_after_before_ampersand",
			  dps_parse(AZ_SPAN_FROM_STR("$dps/registrations/res/202/?retry-after=&$rid=1"),
			            PAYLOAD) },

			/* hub parsers */
			{ "twin_parse_null_client", [] (Outputs &o) {
				return az_iot_hub_client_twin_parse_received_topic(nullptr,
					AZ_SPAN_FROM_STR("$iothub/twin/res/200/?$rid=1"), &o.twin); } },
			{ "twin_parse_uninitialised", [] (Outputs &o) {
				return az_iot_hub_client_twin_parse_received_topic(&uninitialised_hub,
					AZ_SPAN_FROM_STR("$iothub/twin/res/200/?$rid=1"), &o.twin); } },
			{ "twin_parse_empty_topic", [] (Outputs &o) {
				return az_iot_hub_client_twin_parse_received_topic(&hub, empty_string,
					&o.twin); } },
			{ "twin_parse_null_response", [] (Outputs &) {
				return az_iot_hub_client_twin_parse_received_topic(&hub,
					AZ_SPAN_FROM_STR("$iothub/twin/res/200/?$rid=1"), nullptr); } },
			{ "methods_parse_uninitialised", [] (Outputs &o) {
				return az_iot_hub_client_methods_parse_received_topic(&uninitialised_hub,
					AZ_SPAN_FROM_STR("$iothub/methods/POST/a/?$rid=1"), &o.method); } },
			{ "methods_parse_empty_topic", [] (Outputs &o) {
				return az_iot_hub_client_methods_parse_received_topic(&hub, AZ_SPAN_EMPTY,
				                                                      &o.method); } },
			{ "methods_parse_null_request", [] (Outputs &) {
				return az_iot_hub_client_methods_parse_received_topic(&hub,
					AZ_SPAN_FROM_STR("$iothub/methods/POST/a/?$rid=1"), nullptr); } },
		};
		// Copies, because 'others' is const. Names have to stay unique over both groups, since
		// gtest uses them as test names.
		cases.insert(cases.end(), others.begin(), others.end());
		return cases;
	}

	struct Argument_test : testing::TestWithParam<Argument_case> { };
}


TEST_P(Argument_test, refused_without_writing)
{
	// Left without an initialiser because the next line sets every byte, padding included. The
	// final check compares the whole struct byte by byte, so the cases must get this object by
	// reference and not a copy, which need not preserve padding.
	Outputs outputs;
	fill_unwritten(outputs);

	// EXPECT and not ASSERT, so that a wrong result code does not hide whether something was
	// written.
	EXPECT_EQ(GetParam().call(outputs), AZ_ERROR_ARG);
	EXPECT_TRUE(unwritten(outputs));
}


// Names come from the rows, as in
// Az/Argument_test.refused_without_writing/dps_client_id_null_client.
INSTANTIATE_TEST_SUITE_P(Az, Argument_test, testing::ValuesIn(argument_cases()),
                         Case_name());
