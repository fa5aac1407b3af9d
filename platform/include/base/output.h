/*
 * \brief  Character output and the 'print' overloads behind log and String
 */

#ifndef _INCLUDE__BASE__OUTPUT_H_
#define _INCLUDE__BASE__OUTPUT_H_

/* Genode includes */
#include <base/stdint.h>
#include <util/interface.h>

namespace Genode {

	struct Output;
	class  Hex;
	struct Char;

	void print(Output &, char const *);
	void print(Output &, char *) = delete;  /* a mutable buffer may lack its NUL */
	void print(Output &, void const *);
	void print(Output &, char);             /* the number, use 'Char' for the character */
	void print(Output &, signed char);
	void print(Output &, unsigned char);
	void print(Output &, short);
	void print(Output &, unsigned short);
	void print(Output &, int);
	void print(Output &, unsigned int);
	void print(Output &, long);
	void print(Output &, unsigned long);
	void print(Output &, long long);
	void print(Output &, unsigned long long);
	void print(Output &, bool);
	void print(Output &, float);
	void print(Output &, double);

	template <typename T>
	static inline void print(Output &output, T *ptr) { print(output, (void const *)ptr); }

	/**
	 * Objects print themselves through a 'print(Output &) const' method
	 */
	template <typename T>
	static inline void print(Output &output, T const &obj) { obj.print(output); }

	/* a variable number of arguments, each forwarded as it is given */
	static inline void print(Output &, auto const &head, auto &&... tail);
}


struct Genode::Output : Interface
{
	virtual void out_char(char) = 0;

	/**
	 * Print at most 'n' characters of 'str', stopping at its NUL
	 */
	virtual void out_string(char const *str, size_t n = ~0UL);

	/*
	 * Arguments reach 'print' as they are given, so a mutable character
	 * buffer meets the deleted 'print(Output &, char *)' as on Genode
	 */
	static void out_args(Output &output, auto &&head, auto &&... tail)
	{
		print(output, head);
		out_args(output, tail...);
	}

	static void out_args(Output &output, auto &&last) { print(output, last); }
};


static inline void Genode::print(Output &output, auto const &head, auto &&... tail)
{
	Output::out_args(output, head, tail...);
}


/**
 * Value printed as lower-case hexadecimal number
 */
class Genode::Hex
{
	public:

		enum Prefix { PREFIX, OMIT_PREFIX };
		enum Pad    { NO_PAD, PAD };

	private:

		unsigned long long const _value;
		unsigned           const _digits;  /* of the value's type */
		Prefix             const _prefix;
		Pad                const _pad;

		template <typename T>
		static constexpr unsigned long long _masked(T value)
		{
			return sizeof(T) >= sizeof(unsigned long long)
			     ? (unsigned long long)value
			     : (unsigned long long)value & ((1ull << (8*sizeof(T))) - 1);
		}

	public:

		template <typename T>
		explicit Hex(T value, Prefix prefix = PREFIX, Pad pad = NO_PAD)
		:
			_value(_masked(value)), _digits(2*sizeof(T)), _prefix(prefix), _pad(pad)
		{ }

		void print(Output &output) const;
};


/**
 * Character printed as itself rather than as its number
 */
struct Genode::Char
{
	char const c;

	explicit Char(char c) : c(c) { }

	void print(Output &output) const { output.out_char(c); }
};

#endif /* _INCLUDE__BASE__OUTPUT_H_ */
