/*
 * \brief  Clients and expectations shared by the az tests
 */

#ifndef _TESTS__AZ__CLIENTS_H_
#define _TESTS__AZ__CLIENTS_H_

/* library includes */
#include <azure/az_core.h>
#include <azure/az_iot.h>

/* gtest includes */
#include <gtest/gtest.h>

/* standard includes */
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Az_test {

	/* test names from the 'name' of each table row */
	struct Case_name
	{
		template <typename CASE>
		std::string operator () (testing::TestParamInfo<CASE> const &info) const
		{
			return std::string(info.param.name);
		}
	};

	inline az_span span(std::string &text)
	{
		return az_span_create(reinterpret_cast<uint8_t *>(text.data()), int32_t(text.size()));
	}

	inline std::string text(az_span span)
	{
		return std::string(reinterpret_cast<char const *>(az_span_ptr(span)),
		                   size_t(az_span_size(span)));
	}

	inline void require(az_result result)
	{
		if (az_result_failed(result))
			throw std::runtime_error("client set-up failed");
	}

	/* the provisioning client the vectors use unless they say otherwise */
	inline az_iot_provisioning_client dps_client(
		az_span registration_id = AZ_SPAN_FROM_STR("my-device"),
		az_iot_provisioning_client_options const *options = nullptr)
	{
		az_iot_provisioning_client client { };
		require(az_iot_provisioning_client_init(&client,
		        AZ_SPAN_FROM_STR("global.azure-devices-provisioning.net"),
		        AZ_SPAN_FROM_STR("0ne00000001"), registration_id, options));
		return client;
	}

	/* the hub client the vectors use unless they say otherwise */
	inline az_iot_hub_client hub_client(az_iot_hub_client_options const *options = nullptr,
	                                    az_span device_id = AZ_SPAN_FROM_STR("dev1"))
	{
		az_iot_hub_client client { };
		require(az_iot_hub_client_init(&client, AZ_SPAN_FROM_STR("myhub.azure-devices.net"),
		                               device_id, options));
		return client;
	}

	/*
	 * Parsers get their output struct filled with this byte, so a field that
	 * keeps it was not written
	 */
	enum { UNWRITTEN_BYTE = 0xa5 };

	template <typename T>
	void fill_unwritten(T &value) { memset(&value, UNWRITTEN_BYTE, sizeof(value)); }

	template <typename T>
	bool unwritten(T const &value)
	{
		T pattern;
		fill_unwritten(pattern);
		return memcmp(&pattern, &value, sizeof(value)) == 0;
	}

	/*
	 * Expected parse result of a span field: not written, AZ_SPAN_EMPTY, or
	 * text that lies inside the parsed input (nothing is copied)
	 */
	struct Span_expect
	{
		enum Kind { UNWRITTEN, EMPTY, TEXT } kind = UNWRITTEN;
		std::string text { };
	};

	inline Span_expect const NOT_WRITTEN { Span_expect::UNWRITTEN };
	inline Span_expect const EMPTY       { Span_expect::EMPTY };
	inline Span_expect T(std::string text) { return { Span_expect::TEXT, text }; }

	/* empty string if the span matches, else what is wrong */
	inline std::string mismatch(az_span actual, Span_expect const &expected,
	                            std::string const &input)
	{
		switch (expected.kind) {
		case Span_expect::UNWRITTEN:
			return unwritten(actual) ? "" : "written";
		case Span_expect::EMPTY:
			return az_span_ptr(actual) == nullptr && az_span_size(actual) == 0
			       ? "" : "not AZ_SPAN_EMPTY";
		case Span_expect::TEXT:
			break;
		}
		if (unwritten(actual) || az_span_ptr(actual) == nullptr)
			return "no text, expected '" + expected.text + "'";

		uint8_t const *start = reinterpret_cast<uint8_t const *>(input.data());
		if (az_span_ptr(actual) < start
		 || az_span_ptr(actual) + az_span_size(actual) > start + input.size())
			return "does not point into the input";

		return text(actual) == expected.text ? ""
		       : "'" + text(actual) + "' instead of '" + expected.text + "'";
	}

	/* 'unwritten(value)' for an optional expectation left empty */
	template <typename T>
	std::string mismatch(T const &actual, std::optional<uint32_t> expected)
	{
		if (!expected)
			return unwritten(actual) ? "" : "written";
		if (unwritten(actual))
			return "not written";
		return uint32_t(actual) == *expected ? ""
		       : std::to_string(uint32_t(actual)) + " instead of " + std::to_string(*expected);
	}
}

#endif /* _TESTS__AZ__CLIENTS_H_ */
