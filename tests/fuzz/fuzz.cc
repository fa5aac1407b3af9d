/*
 * \brief  What the fuzz targets share
 */

/* standard includes */
#include <cstdio>
#include <cstdlib>

/* local includes */
#include <tests/fuzz/fuzz.h>


// Failed checks write their reason to stderr and abort. Log lines are tested by decoding their
// UTF-8 by hand. An input is one view that shrinks from the front, so the order of calls decides
// which bytes each gets.
void Fuzz::fail(char const *what, std::string_view detail)
{
	std::fprintf(stderr, "fuzz check failed: %s\n", what);
	if (!detail.empty())
		std::fprintf(stderr, "on: %.*s\n", int(detail.size()), detail.data());
	std::abort();
}


bool Fuzz::printable(std::string_view line)
{
	auto const *text = reinterpret_cast<unsigned char const *>(line.data());

	for (std::size_t i = 0; i < line.size(); ) {
		unsigned char const first = text[i];
		if (first < 0x20 || first == 0x7f)
			return false;
		if (first < 0x80) {
			i++;
			continue;
		}
		std::size_t const size = (first & 0xe0) == 0xc0 ? 2
		                       : (first & 0xf0) == 0xe0 ? 3
		                       : (first & 0xf8) == 0xf0 ? 4 : 0;
		// Size 0 means a stray continuation byte or one from 0xf8 up; the bound keeps the loop
		// below inside the line.
		if (size == 0 || i + size > line.size())
			return false;

		unsigned long code = first & (0x7f >> size);
		for (std::size_t k = 1; k < size; k++) {
			if ((text[i + k] & 0xc0) != 0x80)
				return false;
			code = (code << 6) | (text[i + k] & 0x3f);
		}
		// Smallest code per sequence length, against overlong forms: c0 af decodes to 0x2f, below
		// 0x80, and is refused.
		unsigned long const least[] = { 0, 0, 0x80, 0x800, 0x10000 };
		if (code < least[size] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)
		 || (code >= 0x80 && code <= 0x9f))
			return false;
		i += size;
	}
	return true;
}


void Fuzz::check_printable(std::vector<std::string> const &lines)
{
	for (std::string const &line : lines)
		check(printable(line), "every log line is printable", line);
}


std::uint8_t Fuzz::Input::byte()
{
	if (_rest.empty())
		return 0;
	std::uint8_t const value = std::uint8_t(_rest.front());
	_rest.remove_prefix(1);
	return value;
}


std::string Fuzz::Input::line()
{
	std::size_t const end = _rest.find('\n');
	std::string const line { _rest.substr(0, end) };
	// Without a line feed, npos + 1 would wrap to 0 and take nothing.
	_rest.remove_prefix(end == std::string_view::npos ? _rest.size() : end + 1);
	return line;
}


std::string Fuzz::Input::rest()
{
	std::string const rest { _rest };
	_rest = { };
	return rest;
}
