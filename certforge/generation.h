/*
 * \brief  One generation run: TPM, key pair, request, certificate, files
 */

#ifndef _CERTFORGE__GENERATION_H_
#define _CERTFORGE__GENERATION_H_

/* Genode includes */
#include <base/allocator.h>
#include <base/attached_rom_dataspace.h>

/* exit value of the component after a failed run */
enum { GENERATION_FAILED = 1 };

/**
 * Run the generation once, inside the libc context
 *
 * \param heap      memory for the TPM transport
 * \param config    ROM with the paths of the input and output files
 * \param identity  ROM with the device identity, updated here
 *
 * \return false if no identity is available yet, true once the private key,
 *         the certificate chain and the identity are written
 */
bool generate(Genode::Allocator &heap, Genode::Attached_rom_dataspace &config,
              Genode::Attached_rom_dataspace &identity);

#endif /* _CERTFORGE__GENERATION_H_ */
