/*
 * \brief  One generation run: TPM, key pair, request, certificate, files
 */

#ifndef _CERTFORGE__GENERATION_H_
#define _CERTFORGE__GENERATION_H_

/* Genode includes */
#include <base/allocator.h>
#include <base/attached_rom_dataspace.h>
#include <util/interface.h>

/* exit value of the component after a failed run */
enum { GENERATION_FAILED = 1 };

/**
 * What follows a run whose outputs are committed, while no other run can
 * replace them
 */
struct Generated : Genode::Interface
{
	virtual void on_generated() = 0;
};

/**
 * Run the generation once, inside the libc context
 *
 * \param heap       memory for the TPM transport
 * \param config     ROM with the paths of the input and output files
 * \param identity   ROM with the device identity, updated here
 * \param generated  called once the private key, the certificate chain and
 *                   the identity are committed
 *
 * \return false if no identity is available yet, true after 'generated'
 */
bool generate(Genode::Allocator &heap, Genode::Attached_rom_dataspace &config,
              Genode::Attached_rom_dataspace &identity, Generated &generated);

#endif /* _CERTFORGE__GENERATION_H_ */
