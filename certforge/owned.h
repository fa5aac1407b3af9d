/*
 * \brief  Ownership of one OpenSSL object
 */

#ifndef _CERTFORGE__OWNED_H_
#define _CERTFORGE__OWNED_H_

/* Genode includes */
#include <util/noncopyable.h>

/**
 * Frees the object with FREE when destroyed, also while an exception from
 * the owner's constructor passes
 */
template <typename T, void (*FREE)(T *)>
class Owned : Genode::Noncopyable
{
	private:

		T * const _ptr;

	public:

		explicit Owned(T *ptr) : _ptr(ptr) { }

		~Owned() { if (_ptr) FREE(_ptr); }

		T *ptr() const { return _ptr; }

		bool exists() const { return _ptr != nullptr; }
};

#endif /* _CERTFORGE__OWNED_H_ */
