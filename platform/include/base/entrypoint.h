/*
 * \brief  The component's entrypoint, where signal handlers run
 *
 * Handlers run one at a time on the single thread of the component. The
 * host environment owns the entrypoint and runs its dispatch loop.
 */

#ifndef _INCLUDE__BASE__ENTRYPOINT_H_
#define _INCLUDE__BASE__ENTRYPOINT_H_

/* Genode includes */
#include <base/signal.h>

namespace Genode { class Entrypoint; }


class Genode::Entrypoint : Noncopyable
{
	private:

		Host::Backend &_backend;

	public:

		explicit Entrypoint(Host::Backend &backend) : _backend(backend) { }

		Signal_context_capability manage(Signal_dispatcher_base &);

		/**
		 * Stop dispatching the context, a pending signal is dropped
		 *
		 * Timer and ROM sessions that were given the context forget it.
		 */
		void dissolve(Signal_dispatcher_base &);

		/**
		 * Host environment behind the sessions opened on this entrypoint
		 */
		Host::Backend &backend() { return _backend; }
};

#endif /* _INCLUDE__BASE__ENTRYPOINT_H_ */
