/*
 * \brief  TPM preparation and the tpm2 provider's session callbacks
 */

#ifndef _CERTFORGE__TPM_H_
#define _CERTFORGE__TPM_H_

/* Genode includes */
#include <base/allocator.h>
#include <base/exception.h>

/* tpm2-tss includes */
#include <tss2/tss2_esys.h>

struct Tpm2_Exception : Genode::Exception
{
	char const *message;

	Tpm2_Exception(char const *message) : message(message) { }
};

struct Tss2_Tcti_Device_Init_Exception : Tpm2_Exception
{
	Tss2_Tcti_Device_Init_Exception() : Tpm2_Exception("Tss2_Tcti_Device_Init failed") { }
};

struct Alloc_Exception : Tpm2_Exception
{
	Alloc_Exception() : Tpm2_Exception("Alloc failed") { }
};

struct Esys_Initialize_Exception : Tpm2_Exception
{
	Esys_Initialize_Exception() : Tpm2_Exception("Esys_Initialize failed") { }
};

struct Esys_Startup_Exception : Tpm2_Exception
{
	Esys_Startup_Exception() : Tpm2_Exception("Esys_Startup failed") { }
};

struct Esys_GetCapability_Exception : Tpm2_Exception
{
	Esys_GetCapability_Exception() : Tpm2_Exception("Esys_GetCapability failed") { }
};

struct Esys_FlushContext_Exception : Tpm2_Exception
{
	Esys_FlushContext_Exception() : Tpm2_Exception("Esys_FlushContext failed") { }
};

struct Esys_DictionaryAttackLockReset_Exception : Tpm2_Exception
{
	Esys_DictionaryAttackLockReset_Exception()
	: Tpm2_Exception("Esys_DictionaryAttackLockReset failed") { }
};

/**
 * Start the TPM at "/dev/tpm0" if needed, flush the transient objects and
 * sessions that runs which did not end left in it, clear its
 * dictionary-attack lockout if it is locked out, and register the session
 * callbacks with the provider
 *
 * certforge must be the TPM's only user while it runs: the flush would take
 * another user's objects and sessions away. Persistent objects stay.
 *
 * The transport's memory comes from 'heap' and goes back to it before the
 * function returns.
 */
void prepare_tpm(Genode::Allocator &heap);

/**
 * Hand the four callbacks below to the provider's extension, as the last
 * step of 'prepare_tpm' does
 */
void register_session_callbacks();

/*
 * Session callbacks, called by the provider with its own ESAPI context
 *
 * They never throw: a failing command's response code goes back to the
 * provider unchanged.
 */
TSS2_RC create_session(ESYS_CONTEXT *esys, ESYS_TR *session);
TSS2_RC set_policy(ESYS_CONTEXT *esys);
ESYS_TR get_session_handle();
TSS2_RC get_session_auth(ESYS_CONTEXT *esys, TPM2B_DIGEST **digest);

#endif /* _CERTFORGE__TPM_H_ */
