/*
 * \brief  In-place slot for an object that is built later or rebuilt
 */

#ifndef _INCLUDE__UTIL__RECONSTRUCTIBLE_H_
#define _INCLUDE__UTIL__RECONSTRUCTIBLE_H_

/* Genode includes */
#include <base/error.h>
#include <base/exception.h>
#include <base/output.h>
#include <util/noncopyable.h>

/* standard-library includes */
#include <new>

namespace Genode {

	template <typename> class Reconstructible;
	template <typename> class Constructible;
}


/**
 * Object slot that is constructed at once and may be rebuilt or emptied
 */
template <typename MT>
class Genode::Reconstructible : Noncopyable
{
	private:

		alignas(MT) char _space[sizeof(MT)];

		bool _constructed { false };

		MT       *_ptr()       { return std::launder(reinterpret_cast<MT *>(_space)); }
		MT const *_ptr() const { return std::launder(reinterpret_cast<MT const *>(_space)); }

		/* the arguments are passed on as lvalues, as Genode does */
		void _do_construct(auto &&... args)
		{
			new (_space) MT(args...);
			_constructed = true;
		}

		MT &_checked()
		{
			if (!_constructed)
				raise(Unexpected_error::ACCESS_UNCONSTRUCTED_OBJ);
			return *_ptr();
		}

		MT const &_checked() const
		{
			if (!_constructed)
				raise(Unexpected_error::ACCESS_UNCONSTRUCTED_OBJ);
			return *_ptr();
		}

	protected:

		struct Lazy { };

		/* leaves the slot empty */
		Reconstructible(Lazy) { }

	public:

		/*
		 * Access to the object of an empty slot is a program fault: it logs
		 * an error and throws 'Access_unconstructed_obj'
		 */
		Reconstructible(auto &&... args) { _do_construct(args...); }

		~Reconstructible() { destruct(); }

		/**
		 * Build the object, destroying the existing one first
		 */
		void construct(auto &&... args)
		{
			destruct();
			_do_construct(args...);
		}

		void destruct()
		{
			if (!_constructed)
				return;

			_constructed = false;
			_ptr()->~MT();
		}

		bool constructed() const { return _constructed; }

		/**
		 * Construct or destroy the object so that its presence matches 'condition'
		 *
		 * An existing object is kept when 'condition' holds.
		 */
		void conditional(bool condition, auto &&... args)
		{
			if (condition && !_constructed)
				construct(args...);

			if (!condition)
				destruct();
		}

		MT       *operator -> ()       { return &_checked(); }
		MT const *operator -> () const { return &_checked(); }

		MT       &operator * ()       { return _checked(); }
		MT const &operator * () const { return _checked(); }

		void print(Output &output) const
		{
			if (_constructed)
				_ptr()->print(output);
			else
				Genode::print(output, "<unconstructed>");
		}
};


/**
 * Slot for a reference that is set later or changed
 */
template <typename T>
class Genode::Reconstructible<T &> : Noncopyable
{
	private:

		T *_ptr;

		T &_checked() const
		{
			if (!_ptr)
				raise(Unexpected_error::ACCESS_UNCONSTRUCTED_OBJ);
			return *_ptr;
		}

	protected:

		struct Lazy { };

		/* leaves the slot empty */
		Reconstructible(Lazy) : _ptr(nullptr) { }

	public:

		Reconstructible(T &ref) : _ptr(&ref) { }

		void construct(T &ref) { _ptr = &ref; }
		void destruct()        { _ptr = nullptr; }

		bool constructed() const { return _ptr != nullptr; }

		void conditional(bool condition, T &ref)
		{
			if (condition && !constructed()) construct(ref);
			if (!condition && constructed()) destruct();
		}

		T       *operator -> ()       { return &_checked(); }
		T const *operator -> () const { return &_checked(); }

		T       &operator * ()       { return _checked(); }
		T const &operator * () const { return _checked(); }

		void print(Output &output) const
		{
			if (_ptr)
				_ptr->print(output);
			else
				Genode::print(output, "<unconstructed>");
		}
};


/**
 * Object slot that starts empty
 */
template <typename MT>
class Genode::Constructible : public Reconstructible<MT>
{
	public:

		Constructible() : Reconstructible<MT>(typename Reconstructible<MT>::Lazy { }) { }
};

#endif /* _INCLUDE__UTIL__RECONSTRUCTIBLE_H_ */
