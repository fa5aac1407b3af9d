/*
 * \brief  What the fuzz targets share: their entry point, the input taken
 *         piece by piece, and the checks that end a run
 *
 * Every target defines 'LLVMFuzzerTestOneInput'. libFuzzer calls it with
 * its inputs; in a build without libFuzzer, replay.cc calls it with the
 * files of the target's corpus. A failed check prints what failed and
 * aborts, so that the fuzzer keeps the input that caused it.
 */

#ifndef _TESTS__FUZZ__FUZZ_H_
#define _TESTS__FUZZ__FUZZ_H_

/* standard includes */
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size);

namespace Fuzz {

	class Input;

	/**
	 * End the run: 'what' failed, 'detail' shows on what
	 */
	[[noreturn]] void fail(char const *what, std::string_view detail = { });

	inline void check(bool condition, char const *what, std::string_view detail = { }) {
		if (!condition) fail(what, detail); }

	/**
	 * Whether 'line' stands as one log line: valid UTF-8 without control
	 * characters, so that nothing in it starts another line or drives a
	 * terminal
	 */
	bool printable(std::string_view line);

	/**
	 * Fail unless every line is 'printable'
	 */
	void check_printable(std::vector<std::string> const &lines);

	/**
	 * Bytes of a document, for checking that what a parser hands out lies within
	 */
	struct Range
	{
		char const *start;
		std::size_t size;

		bool holds(char const *begin, std::size_t length) const {
			return begin >= start && length <= size && begin - start <= long(size - length); }
	};
}


/**
 * The bytes of an input, taken from its start piece by piece
 */
class Fuzz::Input
{
	private:

		std::string_view _rest;

	public:

		Input(std::uint8_t const *data, std::size_t size)
		: _rest(reinterpret_cast<char const *>(data), size) { }

		bool empty() const { return _rest.empty(); }

		/**
		 * Next byte, 0 once the input is used up
		 */
		std::uint8_t byte();

		/**
		 * Bytes up to the next line feed, which is taken but not returned
		 */
		std::string line();

		/**
		 * Everything not taken yet
		 */
		std::string rest();
};

#endif /* _TESTS__FUZZ__FUZZ_H_ */
