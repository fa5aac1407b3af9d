/*
 * \brief  Signal contexts, capabilities and handlers
 *
 * A signal carries no payload. Submissions made before a context is
 * dispatched add up, and the handler then runs once.
 */

#ifndef _INCLUDE__BASE__SIGNAL_H_
#define _INCLUDE__BASE__SIGNAL_H_

/* Genode includes */
#include <util/noncopyable.h>

namespace Genode {

	class Entrypoint;
	class Signal_context;
	class Signal_context_capability;
	class Signal_transmitter;
	class Signal_dispatcher_base;

	template <typename, typename> class Signal_handler;

	namespace Host { class Backend; }
}


class Genode::Signal_context : Noncopyable
{
	private:

		friend class Host::Backend;
		friend class Signal_transmitter;

		Host::Backend *_backend = nullptr;  /* set while managed by an entrypoint */

		unsigned _count = 0;                /* submissions since the last dispatch */

	public:

		virtual ~Signal_context() { }
};


/**
 * Signal context that runs code when dispatched
 */
class Genode::Signal_dispatcher_base : public Signal_context
{
	public:

		virtual void dispatch(unsigned num) = 0;
};


class Genode::Signal_context_capability
{
	private:

		Signal_context *_context = nullptr;

	public:

		Signal_context_capability() { }

		explicit Signal_context_capability(Signal_context &context)
		: _context(&context) { }

		bool valid() const { return _context != nullptr; }

		Signal_context *context() const { return _context; }

		bool operator == (Signal_context_capability const &other) const {
			return _context == other._context; }
};


class Genode::Signal_transmitter
{
	private:

		Signal_context_capability _context;

	public:

		Signal_transmitter(Signal_context_capability context = { })
		: _context(context) { }

		void context(Signal_context_capability context) { _context = context; }

		/**
		 * Submit a signal, an invalid capability is ignored
		 */
		void submit(unsigned cnt = 1);
};


/**
 * Signal handler that calls a method of an object on the entrypoint
 */
template <typename T, typename EP = Genode::Entrypoint>
class Genode::Signal_handler : public Signal_dispatcher_base
{
	private:

		EP &_ep;
		T  &_obj;

		void (T::*_member)();

		Signal_context_capability const _cap;

	public:

		Signal_handler(EP &ep, T &obj, void (T::*member)())
		: _ep(ep), _obj(obj), _member(member), _cap(ep.manage(*this)) { }

		~Signal_handler() { _ep.dissolve(*this); }

		void dispatch(unsigned) override { (_obj.*_member)(); }

		operator Signal_context_capability() const { return _cap; }
};

#endif /* _INCLUDE__BASE__SIGNAL_H_ */
