/*
 * \brief  Error conditions reported as values, and the panic for the unexpected ones
 */

#ifndef _INCLUDE__BASE__ERROR_H_
#define _INCLUDE__BASE__ERROR_H_

namespace Genode {

	enum class Alloc_error { OUT_OF_RAM, OUT_OF_CAPS, DENIED };

	/* a destination buffer is too small */
	enum class Buffer_error { EXCEEDED };

	enum class Session_error {
		DENIED, OUT_OF_RAM, OUT_OF_CAPS, INSUFFICIENT_RAM, INSUFFICIENT_CAPS };

	/**
	 * Throw the exception of 'base/exception.h' that matches the error
	 */
	void raise(Alloc_error) __attribute__((noreturn));

	/* conditions that only a programming fault brings about */
	enum class Unexpected_error {
		INDEX_OUT_OF_BOUNDS, NONEXISTENT_SUB_NODE, ACCESS_UNCONSTRUCTED_OBJ,
		IPC_BUFFER_EXCEEDED };

	/**
	 * Log the condition and throw its exception of 'base/exception.h'
	 */
	void raise(Unexpected_error) __attribute__((noreturn));
}

#endif /* _INCLUDE__BASE__ERROR_H_ */
