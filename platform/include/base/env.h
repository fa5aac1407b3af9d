/*
 * \brief  Component environment
 */

#ifndef _INCLUDE__BASE__ENV_H_
#define _INCLUDE__BASE__ENV_H_

/* Genode includes */
#include <base/entrypoint.h>
#include <base/ram_allocator.h>
#include <base/region_map.h>
#include <util/interface.h>

namespace Genode {

	class Parent;
	struct Env;
}


class Genode::Parent : Noncopyable
{
	private:

		Host::Backend &_backend;

	public:

		explicit Parent(Host::Backend &backend) : _backend(backend) { }

		/**
		 * End the component with 'exit_value' once the current handler returned
		 */
		void exit(int exit_value);
};


struct Genode::Env : Interface
{
	virtual Entrypoint    &ep()     = 0;
	virtual Ram_allocator &ram()    = 0;
	virtual Region_map    &rm()     = 0;
	virtual Parent        &parent() = 0;
};

#endif /* _INCLUDE__BASE__ENV_H_ */
