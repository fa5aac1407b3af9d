/*
 * \brief  Start of a component binary on the host
 */

#ifndef _INCLUDE__HOST__COMPONENT_MAIN_H_
#define _INCLUDE__HOST__COMPONENT_MAIN_H_

namespace Genode::Host {

	/**
	 * Parse the options, construct the component and dispatch its signals
	 *
	 * Returns the exit value of the process.
	 */
	int component_main(int argc, char **argv);
}

#endif /* _INCLUDE__HOST__COMPONENT_MAIN_H_ */
