/*
 * \brief  In-place slot for an object that is built later or rebuilt
 */

#ifndef _INCLUDE__UTIL__RECONSTRUCTIBLE_H_
#define _INCLUDE__UTIL__RECONSTRUCTIBLE_H_

/* Genode includes */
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

		template <typename... ARGS>
		void _do_construct(ARGS &&... args)
		{
			new (_space) MT(static_cast<ARGS &&>(args)...);
			_constructed = true;
		}

		MT &_checked()
		{
			if (!_constructed)
				throw Deref_unconstructed_object();
			return *_ptr();
		}

		MT const &_checked() const
		{
			if (!_constructed)
				throw Deref_unconstructed_object();
			return *_ptr();
		}

	protected:

		struct Lazy { };

		/* leaves the slot empty */
		Reconstructible(Lazy) { }

	public:

		/**
		 * Thrown on access to the object of an empty slot
		 *
		 * Not a 'Genode::Exception': using an empty slot is a program fault.
		 */
		class Deref_unconstructed_object { };

		template <typename... ARGS>
		Reconstructible(ARGS &&... args) { _do_construct(static_cast<ARGS &&>(args)...); }

		~Reconstructible() { destruct(); }

		/**
		 * Build the object, destroying the existing one first
		 */
		template <typename... ARGS>
		void construct(ARGS &&... args)
		{
			destruct();
			_do_construct(static_cast<ARGS &&>(args)...);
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
		template <typename... ARGS>
		void conditional(bool condition, ARGS &&... args)
		{
			if (condition && !_constructed)
				construct(static_cast<ARGS &&>(args)...);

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
 * Object slot that starts empty
 */
template <typename MT>
class Genode::Constructible : public Reconstructible<MT>
{
	public:

		Constructible() : Reconstructible<MT>(typename Reconstructible<MT>::Lazy { }) { }
};

#endif /* _INCLUDE__UTIL__RECONSTRUCTIBLE_H_ */
