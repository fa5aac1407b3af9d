/*
 * \brief  swtpm on a loopback TCP port, private to one test
 */

#ifndef _TESTS__CERTFORGE__SWTPM_H_
#define _TESTS__CERTFORGE__SWTPM_H_

/* standard library */
#include <string>

/* tpm2-tss includes */
#include <tss2/tss2_esys.h>

namespace Tpm_test { class Swtpm; class Esys; }


/**
 * TPM started by swtpm with a state directory of its own, stopped by PID
 *
 * A socket swtpm serves one connection at a time: close an 'Esys' before a
 * tool talks to the TPM.
 */
class Tpm_test::Swtpm
{
	private:

		std::string _state_dir;
		unsigned    _port = 0;
		int         _pid  = -1;

	public:

		Swtpm();
		~Swtpm();

		Swtpm(Swtpm const &) = delete;
		Swtpm &operator = (Swtpm const &) = delete;

		/**
		 * TCTI configuration, e.g. "swtpm:host=127.0.0.1,port=2321"
		 */
		std::string tcti() const;

		/**
		 * Run a shell command with the tools' TCTI set to this TPM, give its
		 * standard output
		 */
		std::string run_tool(std::string const &command) const;
};


/**
 * ESAPI context of the test's own on the TPM
 */
class Tpm_test::Esys
{
	private:

		TSS2_TCTI_CONTEXT *_tcti = nullptr;
		ESYS_CONTEXT      *_esys = nullptr;

	public:

		Esys(Swtpm const &);
		~Esys();

		Esys(Esys const &) = delete;
		Esys &operator = (Esys const &) = delete;

		ESYS_CONTEXT *context() { return _esys; }
};

#endif /* _TESTS__CERTFORGE__SWTPM_H_ */
