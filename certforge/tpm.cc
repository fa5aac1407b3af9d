/*
 * \brief  TPM preparation and the tpm2 provider's session callbacks
 */

/* Genode includes */
#include <base/log.h>

/* tpm2-tss includes */
#include <tss2/tss2_tcti_device.h>

/* libc includes */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* local includes */
#include <certforge/tpm.h>
#include <tpm2_ext/session_callbacks.h>

static char const * const TPM_DEVICE = "/dev/tpm0";

/* the most recently started policy session, for the rest of the process */
static ESYS_TR session_handle = ESYS_TR_NONE;


/**
 * Device transport whose context memory is taken from the heap
 */
class Tcti_device : Genode::Noncopyable
{
	private:

		Genode::Allocator &_heap;

		size_t const _size;

		void * const _memory;

		static size_t _context_size()
		{
			size_t size = 0;
			if (Tss2_Tcti_Device_Init(nullptr, &size, nullptr) != TSS2_RC_SUCCESS)
				throw Tss2_Tcti_Device_Init_Exception();
			return size;
		}

		void *_alloc()
		{
			void * const memory = _heap.alloc(_size);
			if (!memory)
				throw Alloc_Exception();
			return memory;
		}

	public:

		Tcti_device(Genode::Allocator &heap, char const *path)
		:
			_heap(heap), _size(_context_size()), _memory(_alloc())
		{
			size_t size = _size;
			if (Tss2_Tcti_Device_Init(&context(), &size, path) != TSS2_RC_SUCCESS) {
				_heap.free(_memory, _size);
				throw Tss2_Tcti_Device_Init_Exception();
			}
		}

		~Tcti_device()
		{
			/* closes the device, so that the provider may open it next */
			Tss2_Tcti_Finalize(&context());
			_heap.free(_memory, _size);
		}

		TSS2_TCTI_CONTEXT &context() { return *static_cast<TSS2_TCTI_CONTEXT *>(_memory); }
};


/**
 * ESAPI context of the preparation, on the device transport
 */
class Esys_context : Genode::Noncopyable
{
	private:

		ESYS_CONTEXT *_esys = nullptr;

	public:

		Esys_context(Tcti_device &tcti)
		{
			if (Esys_Initialize(&_esys, &tcti.context(), nullptr) != TSS2_RC_SUCCESS)
				throw Esys_Initialize_Exception();
		}

		~Esys_context() { Esys_Finalize(&_esys); }

		ESYS_CONTEXT *esys() { return _esys; }
};


/**
 * What the TSS writes to the standard error, held back while the TPM is probed
 *
 * A TPM that still needs its start-up fails the device transport's own
 * probe and the capability probe, and the TSS logs both as errors although
 * they are expected. Held back, they are shown unless dropped. Where no
 * pipe can be had, nothing is held back.
 */
class Held_back_stderr : Genode::Noncopyable
{
	private:

		int _saved   = -1;   /* the standard error while it is held back */
		int _read    = -1;
		int _written = -1;

		void _end(bool show)
		{
			if (_saved < 0)
				return;

			fflush(stderr);
			dup2(_saved, STDERR_FILENO);
			close(_saved);
			close(_written);
			_saved = -1;

			char buffer[512];
			for (ssize_t n; (n = read(_read, buffer, sizeof(buffer))) > 0; )
				if (show && write(STDERR_FILENO, buffer, size_t(n)) != n)
					break;
			close(_read);
		}

	public:

		Held_back_stderr()
		{
			int fds[2];
			if (pipe(fds) != 0)
				return;

			/* a full pipe loses the rest instead of blocking the TSS */
			fcntl(fds[0], F_SETFL, O_NONBLOCK);
			fcntl(fds[1], F_SETFL, O_NONBLOCK);

			fflush(stderr);
			_saved = dup(STDERR_FILENO);
			if (_saved < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
				if (_saved >= 0)
					close(_saved);
				_saved = -1;
				close(fds[0]);
				close(fds[1]);
				return;
			}
			_read    = fds[0];
			_written = fds[1];
		}

		~Held_back_stderr() { _end(true); }

		void show() { _end(true); }
		void drop() { _end(false); }
};


static void start_if_needed(ESYS_CONTEXT *esys, Held_back_stderr &probe_output)
{
	TPMS_CAPABILITY_DATA *data = nullptr;
	TSS2_RC const rc = Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
	                                      TPM2_CAP_TPM_PROPERTIES, 0, 127, nullptr, &data);
	Esys_Free(data);

	if (rc == TPM2_RC_INITIALIZE) {
		probe_output.drop();
		if (Esys_Startup(esys, TPM2_SU_CLEAR) != TSS2_RC_SUCCESS)
			throw Esys_Startup_Exception();
		return;
	}
	probe_output.show();
	if (rc != TSS2_RC_SUCCESS)
		throw Esys_GetCapability_Exception();
}


/**
 * Flush every transient object and every session, loaded or saved
 *
 * A run that was killed left its CA key, the key's parent and its policy
 * session in the TPM, which has room for only a few of each. Nothing of
 * certforge's lives longer than a run, so whatever is there is left over.
 */
static void flush_transient_handles(ESYS_CONTEXT *esys)
{
	struct Range { TPM2_HANDLE first; char const *what; } const ranges[] = {
		{ TPM2_TRANSIENT_FIRST,      "transient objects" },
		{ TPM2_LOADED_SESSION_FIRST, "loaded sessions" },
		{ TPM2_ACTIVE_SESSION_FIRST, "saved sessions" },
	};
	for (Range const &range : ranges) {
		TPMS_CAPABILITY_DATA *data = nullptr;
		if (Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
		                       TPM2_CAP_HANDLES, range.first, TPM2_MAX_CAP_HANDLES,
		                       nullptr, &data) != TSS2_RC_SUCCESS)
			throw Esys_GetCapability_Exception();

		TPML_HANDLE const &handles = data->data.handles;
		for (UINT32 i = 0; i < handles.count; i++) {
			ESYS_TR object = ESYS_TR_NONE;
			if (Esys_TR_FromTPMPublic(esys, handles.handle[i], ESYS_TR_NONE, ESYS_TR_NONE,
			                          ESYS_TR_NONE, &object) != TSS2_RC_SUCCESS
			 || Esys_FlushContext(esys, object) != TSS2_RC_SUCCESS) {
				Esys_Free(data);
				throw Esys_FlushContext_Exception();
			}
		}
		if (handles.count)
			Genode::log("Flushed ", handles.count, " ", range.what,
			            " that earlier runs left in the TPM");
		Esys_Free(data);
	}
}


/*
 * A TPM that is not locked out needs no reset. Resetting it anyway would
 * need the lockout hierarchy's password, which an integrator may have set
 * and certforge does not know.
 */
static void reset_lockout_if_locked_out(ESYS_CONTEXT *esys)
{
	/* from TPM_PT_PERMANENT up to TPM_PT_LOCKOUT_COUNTER */
	enum { PROPERTIES = TPM2_PT_LOCKOUT_COUNTER - TPM2_PT_PERMANENT + 1 };

	TPMS_CAPABILITY_DATA *data = nullptr;
	if (Esys_GetCapability(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
	                       TPM2_CAP_TPM_PROPERTIES, TPM2_PT_PERMANENT, PROPERTIES,
	                       nullptr, &data) != TSS2_RC_SUCCESS) {
		Esys_Free(data);
		throw Esys_GetCapability_Exception();
	}

	bool     locked_out = false;
	unsigned failures   = 0;
	TPML_TAGGED_TPM_PROPERTY const &properties = data->data.tpmProperties;
	for (UINT32 i = 0; i < properties.count && i < TPM2_MAX_TPM_PROPERTIES; i++) {
		TPMS_TAGGED_PROPERTY const &property = properties.tpmProperty[i];
		if (property.property == TPM2_PT_PERMANENT)
			locked_out = property.value & TPMA_PERMANENT_INLOCKOUT;
		if (property.property == TPM2_PT_LOCKOUT_COUNTER)
			failures = property.value;
	}
	Esys_Free(data);

	if (!locked_out)
		return;

	/* authorized with the lockout hierarchy's empty password */
	if (Esys_DictionaryAttackLockReset(esys, ESYS_TR_RH_LOCKOUT, ESYS_TR_PASSWORD,
	                                   ESYS_TR_NONE, ESYS_TR_NONE) != TSS2_RC_SUCCESS) {
		Genode::error("The TPM is in dictionary-attack lockout after ", failures,
		              " failed authorizations and refused to reset it with an empty lockout "
		              "password: the lockout hierarchy has a password. Reset the lockout with "
		              "it (tpm2_dictionarylockout --clear-lockout --auth PASSWORD) or wait for "
		              "the TPM's recovery time, then run certforge again.");
		throw Esys_DictionaryAttackLockReset_Exception();
	}
	Genode::log("TPM dictionary-attack lockout after ", failures,
	            " failed authorizations reset");
}


void prepare_tpm(Genode::Allocator &heap)
{
	{
		Held_back_stderr probe_output { };

		Tcti_device  tcti { heap, TPM_DEVICE };
		Esys_context esys { tcti };

		start_if_needed(esys.esys(), probe_output);
		flush_transient_handles(esys.esys());
		reset_lockout_if_locked_out(esys.esys());
	}
	register_session_callbacks();
}


void register_session_callbacks()
{
	set_create_session_callback(create_session);
	set_set_policy_callback(set_policy);
	set_get_session_handle_callback(get_session_handle);
	set_get_session_auth_callback(get_session_auth);
}


/* ECC P-256 storage key that salts and binds the policy session */
static TPM2B_PUBLIC primary_template()
{
	TPM2B_PUBLIC result { };
	TPMT_PUBLIC &area = result.publicArea;

	area.type             = TPM2_ALG_ECC;
	area.nameAlg          = TPM2_ALG_SHA256;
	area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT
	                      | TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH
	                      | TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;

	TPMS_ECC_PARMS &ecc = area.parameters.eccDetail;
	ecc.symmetric.algorithm   = TPM2_ALG_AES;
	ecc.symmetric.keyBits.aes = 128;
	ecc.symmetric.mode.aes    = TPM2_ALG_CFB;
	ecc.scheme.scheme         = TPM2_ALG_NULL;
	ecc.curveID               = TPM2_ECC_NIST_P256;
	ecc.kdf.scheme            = TPM2_ALG_NULL;
	return result;
}


TSS2_RC create_session(ESYS_CONTEXT *esys, ESYS_TR *session)
{
	enum { AUTH_SIZE = 20 };

	TPM2B_DIGEST *random = nullptr;
	TSS2_RC rc = Esys_GetRandom(esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
	                            AUTH_SIZE, &random);
	if (rc != TSS2_RC_SUCCESS)
		return rc;

	TPM2B_SENSITIVE_CREATE sensitive { };
	sensitive.sensitive.userAuth.size = random->size;
	memcpy(sensitive.sensitive.userAuth.buffer, random->buffer, random->size);
	Esys_Free(random);

	TPM2B_PUBLIC const       public_template = primary_template();
	TPM2B_DATA const         outside_info { };
	TPML_PCR_SELECTION const creation_pcr { };

	ESYS_TR primary = ESYS_TR_NONE;
	rc = Esys_CreatePrimary(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
	                        ESYS_TR_NONE, &sensitive, &public_template, &outside_info,
	                        &creation_pcr, &primary, nullptr, nullptr, nullptr, nullptr);
	if (rc != TSS2_RC_SUCCESS)
		return rc;

	TPMT_SYM_DEF symmetric { };
	symmetric.algorithm   = TPM2_ALG_AES;
	symmetric.keyBits.aes = 128;
	symmetric.mode.aes    = TPM2_ALG_CFB;

	ESYS_TR started = ESYS_TR_NONE;
	rc = Esys_StartAuthSession(esys, primary, primary, ESYS_TR_NONE, ESYS_TR_NONE,
	                           ESYS_TR_NONE, nullptr, TPM2_SE_POLICY, &symmetric,
	                           TPM2_ALG_SHA256, &started);

	/*
	 * The session keeps its salt and binding without the key. Left loaded,
	 * every session would hold one of the TPM's few transient slots.
	 */
	Esys_FlushContext(esys, primary);

	if (rc != TSS2_RC_SUCCESS)
		return rc;

	session_handle = started;
	*session       = started;
	return TSS2_RC_SUCCESS;
}


TSS2_RC set_policy(ESYS_CONTEXT *esys)
{
	TSS2_RC const rc = Esys_PolicyRestart(esys, session_handle, ESYS_TR_NONE,
	                                      ESYS_TR_NONE, ESYS_TR_NONE);
	if (rc != TSS2_RC_SUCCESS)
		return rc;

	/* SHA-256 bank, PCR 16 only */
	TPML_PCR_SELECTION pcrs { };
	pcrs.count = 1;
	pcrs.pcrSelections[0].hash         = TPM2_ALG_SHA256;
	pcrs.pcrSelections[0].sizeofSelect = 3;
	pcrs.pcrSelections[0].pcrSelect[2] = 0x01;

	/* without a digest of our own, the TPM takes the PCR's current value */
	return Esys_PolicyPCR(esys, session_handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
	                      nullptr, &pcrs);
}


ESYS_TR get_session_handle() { return session_handle; }


TSS2_RC get_session_auth(ESYS_CONTEXT *esys, TPM2B_DIGEST **digest)
{
	TSS2_RC const rc = set_policy(esys);
	if (rc != TSS2_RC_SUCCESS)
		return rc;

	return Esys_PolicyGetDigest(esys, session_handle, ESYS_TR_NONE, ESYS_TR_NONE,
	                            ESYS_TR_NONE, digest);
}
