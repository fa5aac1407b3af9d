/*
 * \brief  Failures of the OpenSSL steps of a generation run
 *
 * They carry nothing: the exception's type names the failed step.
 */

#ifndef _CERTFORGE__EXCEPTION_H_
#define _CERTFORGE__EXCEPTION_H_

/* Genode includes */
#include <base/exception.h>

struct Context_exception                 : Genode::Exception { };
struct Tpm2_provider_creation_exception  : Genode::Exception { };
struct Bio_file_exception                : Genode::Exception { };
struct Bio_mode_exception                : Genode::Exception { };
struct Bio_write_exception               : Genode::Exception { };
struct Keypair_exception                 : Genode::Exception { };
struct Csr_exception                     : Genode::Exception { };
struct Cert_exception                    : Genode::Exception { };
struct Bignum_exception                  : Genode::Exception { };
struct Asn1int_exception                 : Genode::Exception { };

#endif /* _CERTFORGE__EXCEPTION_H_ */
