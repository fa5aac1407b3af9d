/*
 * \brief  Local device twin and its exception
 */

/* local includes */
#include <agent/core/device_twin.h>

/* gtest includes */
#include <gtest/gtest.h>


TEST(Device_twin, starts_with_empty_unpublished_documents)
{
	Azure::Device_twin const twin { };

	EXPECT_TRUE(twin.desired.equals(JSON::Object()));
	EXPECT_TRUE(twin.reported.equals(JSON::Object()));
	EXPECT_FALSE(twin.reported_published);
}


TEST(Device_twin, documents_are_separate_values)
{
	Azure::Device_twin twin { };
	twin.reported.set("version", JSON::Object::new_array());

	EXPECT_FALSE(twin.desired.has("version"));
}

