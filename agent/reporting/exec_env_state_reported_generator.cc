/*
 * \brief  Reported property of an execution environment's state ROM
 */

/* local includes */
#include <agent/reporting/exec_env_state_reported_generator.h>

using namespace Azure_iot_agent;


/* members of a child that the state keeps, in this order */
static char const * const CHILD_MEMBERS[] = { "@type", "binary", "name", "version" };


static bool is_child(JSON::Object const &node)
{
	/* one character more than "child", so that a longer type stays longer when cut */
	return node.string<sizeof("child") + 1>("@type") == "child";
}


JSON::Object Device_twin_exec_env_state_reported_generator::_generate(JSON::Object const &state)
{
	JSON::Object result;
	result.set("@type", state.member("@type"));

	JSON::Object children = JSON::Object::new_array();
	JSON::Object const content = state.array("@content");

	for (Genode::size_t i = 0; i < content.length(); i++) {

		JSON::Object const node = content.at(i);
		if (!is_child(node))
			continue;

		JSON::Object child;
		for (char const *member : CHILD_MEMBERS)
			child.set(member, node.member(member));

		children.append(child);
	}

	result.set("@content", children);
	return result;
}
