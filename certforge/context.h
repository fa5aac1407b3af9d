/*
 * \brief  OpenSSL library contexts and the tpm2 provider
 */

#ifndef _CERTFORGE__CONTEXT_H_
#define _CERTFORGE__CONTEXT_H_

/* OpenSSL includes */
#include <openssl/provider.h>

/* local includes */
#include <certforge/exception.h>
#include <certforge/owned.h>
#include <certforge/reason.h>

class Context : Genode::Noncopyable
{
	public:

		enum Scope {
			GLOBAL_DEFAULT, /* the process-wide default context, never freed */
			PRIVATE         /* a new context of our own */
		};

	private:

		Scope const _scope;

		OSSL_LIB_CTX * const _context;

	public:

		Context(Scope scope)
		:
			_scope(scope),
			_context(scope == GLOBAL_DEFAULT ? OSSL_LIB_CTX_get0_global_default()
			                                 : OSSL_LIB_CTX_new())
		{
			if (!_context)
				throw_openssl_failure<Context_exception>(
					"Cannot create an OpenSSL library context");
		}

		~Context() { if (_scope == PRIVATE) OSSL_LIB_CTX_free(_context); }

		OSSL_LIB_CTX *ossl() const { return _context; }
};


/**
 * The tpm2 provider, loaded into a context for the lifetime of this object
 */
class Tpm2_provider : Genode::Noncopyable
{
	private:

		static void _unload(OSSL_PROVIDER *provider) { OSSL_PROVIDER_unload(provider); }

		Owned<OSSL_PROVIDER, _unload> const _provider;

	public:

		Tpm2_provider(Context &context)
		:
			_provider(OSSL_PROVIDER_load(context.ossl(), "tpm2"))
		{
			if (!_provider.exists())
				throw_openssl_failure<Tpm2_provider_creation_exception>(
					"Cannot load the OpenSSL provider 'tpm2'");
		}
};


/**
 * Makes a context the thread's default for the lifetime of this object
 *
 * OpenSSL objects made without a context of their own use the default
 * whenever they are used. The previous default comes back at the end, so
 * that it never names a freed context.
 */
class Default_context : Genode::Noncopyable
{
	private:

		OSSL_LIB_CTX * const _previous;

	public:

		Default_context(Context const &context)
		: _previous(OSSL_LIB_CTX_set0_default(context.ossl())) { }

		~Default_context() { OSSL_LIB_CTX_set0_default(_previous); }
};

#endif /* _CERTFORGE__CONTEXT_H_ */
