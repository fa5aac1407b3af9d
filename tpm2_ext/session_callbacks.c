/*
 * \brief  Registry of the tpm2 provider's session callbacks
 */

/* local includes */
#include <tpm2_ext/session_callbacks.h>

/* the provider and the application share one process and one thread */
static struct tpm2_session_callbacks registered;

void set_create_session_callback(tpm2_create_session_callback callback)
{
	registered.create_session = callback;
}

void set_set_policy_callback(tpm2_set_policy_callback callback)
{
	registered.set_policy = callback;
}

void set_get_session_handle_callback(tpm2_get_session_handle_callback callback)
{
	registered.get_session_handle = callback;
}

void set_get_session_auth_callback(tpm2_get_session_auth_callback callback)
{
	registered.get_session_auth = callback;
}

struct tpm2_session_callbacks tpm2_registered_session_callbacks(void)
{
	return registered;
}
