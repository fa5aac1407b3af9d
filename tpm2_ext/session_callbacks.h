/*
 * \brief  Session callbacks of the tpm2 OpenSSL provider
 *
 * The provider runs its own ESAPI context. Instead of authorizing key use
 * with a password, it asks the application for a policy session through
 * these four callbacks. The application registers them before it loads the
 * provider; the provider (or a test) reaches them with
 * 'tpm2_registered_session_callbacks()'.
 */

#ifndef _TPM2_EXT__SESSION_CALLBACKS_H_
#define _TPM2_EXT__SESSION_CALLBACKS_H_

/* tpm2-tss includes */
#include <tss2/tss2_esys.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start a policy session on 'esys' and store its handle in 'session' */
typedef TSS2_RC (*tpm2_create_session_callback)(ESYS_CONTEXT *esys, ESYS_TR *session);

/** Reset the policy of the current session and apply it again */
typedef TSS2_RC (*tpm2_set_policy_callback)(ESYS_CONTEXT *esys);

/** Handle of the current session, ESYS_TR_NONE if there is none */
typedef ESYS_TR (*tpm2_get_session_handle_callback)(void);

/** Apply the policy and hand out the session's digest, allocated by ESAPI */
typedef TSS2_RC (*tpm2_get_session_auth_callback)(ESYS_CONTEXT *esys, TPM2B_DIGEST **digest);

void set_create_session_callback(tpm2_create_session_callback callback);
void set_set_policy_callback(tpm2_set_policy_callback callback);
void set_get_session_handle_callback(tpm2_get_session_handle_callback callback);
void set_get_session_auth_callback(tpm2_get_session_auth_callback callback);

struct tpm2_session_callbacks
{
	tpm2_create_session_callback     create_session;
	tpm2_set_policy_callback         set_policy;
	tpm2_get_session_handle_callback get_session_handle;
	tpm2_get_session_auth_callback   get_session_auth;
};

/** The callbacks registered so far, NULL for those not yet registered */
struct tpm2_session_callbacks tpm2_registered_session_callbacks(void);

#ifdef __cplusplus
}
#endif

#endif /* _TPM2_EXT__SESSION_CALLBACKS_H_ */
