/*
 * \brief  Session callbacks, reached through the extension, against swtpm
 */

/* standard library */
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

/* GoogleTest */
#include <gtest/gtest.h>

/* local includes */
#include <certforge/tpm.h>
#include <tpm2_ext/session_callbacks.h>
#include "swtpm.h"

using Digest = std::string;

static Digest digest_of(TPM2B_DIGEST const *digest)
{
	return Digest(reinterpret_cast<char const *>(digest->buffer), digest->size);
}


/* PCR-16 policy digest as tpm2-tools compute it in a trial session */
static Digest tool_policy_digest(Tpm_test::Swtpm const &tpm)
{
	std::string const file = "/tmp/certforge-policy-" + std::to_string(getpid());
	tpm.run_tool("tpm2_createpolicy --policy-pcr -l sha256:16 -L " + file + " >/dev/null");
	std::ifstream in(file, std::ios::binary);
	Digest const digest { std::istreambuf_iterator<char>(in), { } };
	std::remove(file.c_str());
	return digest;
}


static void extend_pcr16(ESYS_CONTEXT *esys)
{
	TPML_DIGEST_VALUES values { };
	values.count = 1;
	values.digests[0].hashAlg = TPM2_ALG_SHA256;
	memset(values.digests[0].digest.sha256, 0x5a, TPM2_SHA256_DIGEST_SIZE);

	ASSERT_EQ(Esys_PCR_Extend(esys, 16, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
	                          &values), TSS2_RC_SUCCESS);
}


struct Certforge_session_callbacks : testing::Test
{
	struct tpm2_session_callbacks callbacks { };

	void SetUp() override
	{
		register_session_callbacks();
		callbacks = tpm2_registered_session_callbacks();
		ASSERT_TRUE(callbacks.create_session && callbacks.set_policy
		         && callbacks.get_session_handle && callbacks.get_session_auth);
	}

	Digest session_digest(ESYS_CONTEXT *esys)
	{
		TPM2B_DIGEST *digest = nullptr;
		EXPECT_EQ(callbacks.get_session_auth(esys, &digest), TSS2_RC_SUCCESS);
		Digest const result = digest ? digest_of(digest) : Digest();
		Esys_Free(digest);
		return result;
	}
};


/* each test runs in a process of its own, so no session exists yet */
TEST_F(Certforge_session_callbacks, no_session_before_create)
{
	EXPECT_EQ(callbacks.get_session_handle(), ESYS_TR(ESYS_TR_NONE));
}


TEST_F(Certforge_session_callbacks, policy_digest_follows_pcr16)
{
	Tpm_test::Swtpm tpm;
	Digest const expected_before = tool_policy_digest(tpm);
	ASSERT_EQ(expected_before.size(), 32u);

	Digest before, after;
	{
		Tpm_test::Esys esys { tpm };

		ESYS_TR session = ESYS_TR_NONE;
		ASSERT_EQ(callbacks.create_session(esys.context(), &session), TSS2_RC_SUCCESS);
		EXPECT_NE(session, ESYS_TR(ESYS_TR_NONE));
		EXPECT_EQ(callbacks.get_session_handle(), session);

		before = session_digest(esys.context());

		/* the policy is applied anew each time, so a repeated call agrees */
		EXPECT_EQ(session_digest(esys.context()), before);

		extend_pcr16(esys.context());
		after = session_digest(esys.context());
	}
	EXPECT_EQ(before, expected_before);
	EXPECT_NE(after, before);
	EXPECT_EQ(after, tool_policy_digest(tpm));
}


/*
 * Signing key usable only through the PCR-16 policy, created under a
 * primary of the owner hierarchy
 */
static ESYS_TR create_policy_key(ESYS_CONTEXT *esys, Digest const &policy)
{
	TPM2B_PUBLIC key_template { };
	TPMT_PUBLIC &area = key_template.publicArea;
	area.type             = TPM2_ALG_ECC;
	area.nameAlg          = TPM2_ALG_SHA256;
	area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT
	                      | TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_SIGN_ENCRYPT;
	area.authPolicy.size  = uint16_t(policy.size());
	memcpy(area.authPolicy.buffer, policy.data(), policy.size());
	area.parameters.eccDetail.symmetric.algorithm      = TPM2_ALG_NULL;
	area.parameters.eccDetail.scheme.scheme            = TPM2_ALG_ECDSA;
	area.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
	area.parameters.eccDetail.curveID                  = TPM2_ECC_NIST_P256;
	area.parameters.eccDetail.kdf.scheme               = TPM2_ALG_NULL;

	TPM2B_SENSITIVE_CREATE const sensitive { };
	TPM2B_DATA const outside { };
	TPML_PCR_SELECTION const pcrs { };

	ESYS_TR key = ESYS_TR_NONE;
	EXPECT_EQ(Esys_CreatePrimary(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
	                             ESYS_TR_NONE, &sensitive, &key_template, &outside, &pcrs,
	                             &key, nullptr, nullptr, nullptr, nullptr), TSS2_RC_SUCCESS);
	return key;
}


static TSS2_RC sign_with_session(ESYS_CONTEXT *esys, ESYS_TR key, ESYS_TR session)
{
	TPM2B_DIGEST digest { };
	digest.size = TPM2_SHA256_DIGEST_SIZE;
	memset(digest.buffer, 0x11, digest.size);

	TPMT_SIG_SCHEME scheme { };
	scheme.scheme = TPM2_ALG_NULL;

	TPMT_TK_HASHCHECK validation { };
	validation.tag       = TPM2_ST_HASHCHECK;
	validation.hierarchy = TPM2_RH_NULL;

	TPMT_SIGNATURE *signature = nullptr;
	TSS2_RC const rc = Esys_Sign(esys, key, session, ESYS_TR_NONE, ESYS_TR_NONE,
	                             &digest, &scheme, &validation, &signature);
	Esys_Free(signature);
	return rc;
}


TEST_F(Certforge_session_callbacks, key_bound_to_the_policy_signs_through_the_session)
{
	Tpm_test::Swtpm tpm;
	Tpm_test::Esys  esys { tpm };

	ESYS_TR session = ESYS_TR_NONE;
	ASSERT_EQ(callbacks.create_session(esys.context(), &session), TSS2_RC_SUCCESS);
	ESYS_TR const key = create_policy_key(esys.context(), session_digest(esys.context()));

	/* the provider sets the policy before each use of the key */
	ASSERT_EQ(callbacks.set_policy(esys.context()), TSS2_RC_SUCCESS);
	EXPECT_EQ(sign_with_session(esys.context(), key, callbacks.get_session_handle()),
	          TSS2_RC_SUCCESS);

	/* with PCR 16 changed, the same session no longer satisfies the key */
	extend_pcr16(esys.context());
	ASSERT_EQ(callbacks.set_policy(esys.context()), TSS2_RC_SUCCESS);
	EXPECT_NE(sign_with_session(esys.context(), key, callbacks.get_session_handle()),
	          TSS2_RC_SUCCESS);
}


TEST_F(Certforge_session_callbacks, failing_command_returns_its_response_code)
{
	Tpm_test::Swtpm tpm;

	/* the primary that salts the session needs the owner's password then */
	tpm.run_tool("tpm2_changeauth -c owner owner-secret");

	Tpm_test::Esys esys { tpm };

	/* no session on this TPM: the restart fails, and its code comes back */
	TSS2_RC const restart = Esys_PolicyRestart(esys.context(), callbacks.get_session_handle(),
	                                           ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE);
	EXPECT_NE(restart, TSS2_RC_SUCCESS);
	EXPECT_EQ(callbacks.set_policy(esys.context()), restart);

	TPM2B_DIGEST *digest = nullptr;
	EXPECT_EQ(callbacks.get_session_auth(esys.context(), &digest), restart);
	EXPECT_EQ(digest, nullptr);

	/* the TPM's answer to the empty password, and no session handle kept */
	ESYS_TR const before = callbacks.get_session_handle();
	ESYS_TR session = ESYS_TR_NONE;
	EXPECT_EQ(callbacks.create_session(esys.context(), &session),
	          TSS2_RC(TPM2_RC_BAD_AUTH | TPM2_RC_S | TPM2_RC_1));
	EXPECT_EQ(session, ESYS_TR(ESYS_TR_NONE));
	EXPECT_EQ(callbacks.get_session_handle(), before);
}
