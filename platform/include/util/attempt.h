/*
 * \brief  Result of an operation: a value or an error, never both
 */

#ifndef _INCLUDE__UTIL__ATTEMPT_H_
#define _INCLUDE__UTIL__ATTEMPT_H_

/* Genode includes */
#include <util/reconstructible.h>

namespace Genode {

	/* Carries the outcome of a fallible operation to its caller by value instead of by exception.
	   Implicit constructors turn a returned value or error into an attempt, and the caller passes
	   functors, of which only the one matching the outcome runs. One variant stores a copy and can
	   itself be copied, the other builds the value in place and lets a derived class construct or
	   destroy it later. */
	template <typename, typename> class [[nodiscard]] Attempt;
	template <typename, typename> class [[nodiscard]] Unique_attempt;

	/* result of an operation that returns nothing but may fail */
	struct Ok { };
}


/**
 * A value or an error, each reached only through its own functor
 */
template <typename RESULT, typename ERROR>
class Genode::Attempt
{
	private:

		bool   _ok;
		/* Both members exist whatever the outcome, so RESULT and ERROR must be
		   default-constructible. The one not chosen keeps its initial value and means nothing. */
		RESULT _result { };
		ERROR  _error  { };

	public:

		Attempt(RESULT result) : _ok(true),  _result(result) { }
		Attempt(ERROR  error)  : _ok(false), _error(error)   { }

		Attempt(Attempt const &)              = default;
		Attempt &operator = (Attempt const &) = default;

		/* RET cannot be deduced and is named by the caller, as in convert<Result>(...). Both
		   functors must return something that can brace-initialise RET, which rejects narrowing. */
		template <typename RET>
		RET convert(auto const &access_fn, auto const &fail_fn) const
		{
			if (_ok)
				return RET { access_fn(_result) };
			return RET { fail_fn(_error) };
		}

		void with_result(auto const &access_fn, auto const &fail_fn) const
		{
			if (_ok) access_fn(_result);
			else     fail_fn(_error);
		}

		void with_error(auto const &fail_fn) const
		{
			if (!_ok) fail_fn(_error);
		}

		/* Without the _ok test, a success would equal an error that happens to match the initial
		   _error, and a retry loop on that error would not end. */
		bool operator == (ERROR  const &rhs) const { return !_ok && _error  == rhs; }
		bool operator == (RESULT const &rhs) const { return  _ok && _result == rhs; }

		[[nodiscard]] bool ok()     const { return  _ok; }
		[[nodiscard]] bool failed() const { return !_ok; }

		void print(Output &out) const
		{
			with_result([&] (RESULT const &r) { Genode::print(out, r); },
			            [&] (ERROR  const &e) { Genode::print(out, e); });
		}
};


/**
 * Attempt whose value is held in place and cannot be copied
 */
template <typename RESULT, typename ERROR>
class Genode::Unique_attempt : Noncopyable
{
	private:

		/* Doubles as the success flag: _error counts only while no value is constructed here. */
		Constructible<RESULT> _result { };

		ERROR _error { };

	protected:

		void _construct(auto &&... args) { _result.construct(args...); }
		void _destruct (ERROR e)         { _result.destruct(); _error = e; }

	public:

		/* Without arguments this default-constructs the value, so the attempt starts out as a
		   success. */
		Unique_attempt(auto &&... args) { _result.construct(args...); }
		Unique_attempt(ERROR error)     { _destruct(error); }

		/* Hands the functor a mutable reference to the held value, the const overload a read-only
		   one. */
		template <typename RET>
		RET convert(auto const &access_fn, auto const &fail_fn)
		{
			if (_result.constructed())
				return RET { access_fn(*_result) };
			return RET { fail_fn(_error) };
		}

		template <typename RET>
		RET convert(auto const &access_fn, auto const &fail_fn) const
		{
			if (_result.constructed())
				return RET { access_fn(*_result) };
			return RET { fail_fn(_error) };
		}

		void with_result(auto const &access_fn, auto const &fail_fn)
		{
			if (_result.constructed()) access_fn(*_result);
			else                       fail_fn(_error);
		}

		void with_result(auto const &access_fn, auto const &fail_fn) const
		{
			if (_result.constructed()) access_fn(*_result);
			else                       fail_fn(_error);
		}

		void with_error(auto const &fail_fn) const
		{
			if (!_result.constructed()) fail_fn(_error);
		}

		bool operator == (ERROR const &rhs) const { return failed() && _error == rhs; }

		[[nodiscard]] bool ok()     const { return  _result.constructed(); }
		[[nodiscard]] bool failed() const { return !_result.constructed(); }

		void print(auto &out) const
		{
			with_result([&] (RESULT const &r) { Genode::print(out, r); },
			            [&] (ERROR  const &e) { Genode::print(out, e); });
		}
};

#endif /* _INCLUDE__UTIL__ATTEMPT_H_ */
