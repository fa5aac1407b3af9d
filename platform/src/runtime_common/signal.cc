/*
 * \brief  Signal delivery and dispatching on the entrypoint
 */

/* Genode includes */
#include <base/log.h>

/* standard library */
#include <cxxabi.h>
#include <cstdlib>
#include <memory>

/* local includes */
#include <host/backend.h>

using namespace Genode;


// Queues signal contexts and runs their handlers one at a time, in the order in which the contexts
// became pending. A transmitter finds the backend through the pointer that manage() left in the
// context, submit() adds up the count, and dispatch_one() passes the sum to the handler. After
// dissolve(), a context is neither queued nor reachable from timers and ROMs.
std::string Host::current_exception_type()
{
	std::type_info const *type = abi::__cxa_current_exception_type();
	if (!type)
		return "unknown";

	int status = 0;
	// The demangled name comes from malloc, so it is released by free.
	std::unique_ptr<char, void (*)(void *)>
		demangled { abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free };

	return (status == 0 && demangled) ? demangled.get() : type->name();
}


Signal_context_capability Entrypoint::manage(Signal_dispatcher_base &context)
{
	_backend.manage(context);
	return Signal_context_capability(context);
}


void Entrypoint::dissolve(Signal_dispatcher_base &context) { _backend.dissolve(context); }


void Signal_transmitter::submit(unsigned cnt)
{
	Signal_context *context = _context.context();
	// Signals to an empty capability or a dissolved context vanish silently.
	if (context && context->_backend)
		context->_backend->submit(*context, cnt);
}


void Host::Backend::submit(Signal_context &context, unsigned count)
{
	if (count == 0)
		return;

	/* a context goes pending once, later submissions only add up */
	if (context._count == 0)
		_pending.push_back(static_cast<Signal_dispatcher_base *>(&context));

	context._count += count;
}


void Host::Backend::dissolve(Signal_context &context)
{
	/* sessions that were handed the context must not signal what replaces it */
	for (Timer::Connection *timer : _timers)
		if (timer->_sigh.context() == &context)
			timer->_sigh = { };

	for (Attached_rom_dataspace *rom : _roms)
		if (rom->_sigh.context() == &context)
			rom->_sigh = { };

	std::erase(_pending, &context);
	context._count   = 0;
	context._backend = nullptr;
}


bool Host::Backend::dispatch_one()
{
	if (_exit_value || _pending.empty())
		return false;

	Signal_dispatcher_base &context = *_pending.front();
	_pending.pop_front();

	unsigned const num = context._count;
	// Cleared before the handler runs, so a signal submitted by the handler itself queues the
	// context anew, behind those already waiting. The context is not touched after dispatch().
	context._count = 0;

	try { context.dispatch(num); }
	catch (...) {
		error("exception of type '", current_exception_type().c_str(),
		      "' left a signal handler");
	}
	return true;
}
