/*
 * \brief  Failures of the steps of a generation run
 *
 * They carry nothing: the error logged before the throw says what failed
 * and why.
 */

#ifndef _CERTFORGE__EXCEPTION_H_
#define _CERTFORGE__EXCEPTION_H_

/* Genode includes */
#include <base/exception.h>

struct Config_exception                  : Genode::Exception { };
struct Identity_exception                : Genode::Exception { };
struct Context_exception                 : Genode::Exception { };
struct Tpm2_provider_creation_exception  : Genode::Exception { };
struct Bio_file_exception                : Genode::Exception { };
struct Bio_memory_exception              : Genode::Exception { };
struct Keypair_exception                 : Genode::Exception { };
struct Csr_exception                     : Genode::Exception { };
struct Cert_exception                    : Genode::Exception { };
struct Bignum_exception                  : Genode::Exception { };
struct Asn1int_exception                 : Genode::Exception { };

#endif /* _CERTFORGE__EXCEPTION_H_ */
