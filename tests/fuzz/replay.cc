/*
 * \brief  Run a fuzz target once on each input of its corpus
 *
 *   fuzz_<name>_replay DIR|FILE...
 *
 * Without libFuzzer, this makes a fuzz target a regression test: the inputs
 * of the committed corpus, the crashes found among them, go through the
 * same checks under whatever compiler and sanitizers the build uses.
 */

/* standard includes */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

/* local includes */
#include <tests/fuzz/fuzz.h>

namespace fs = std::filesystem;


static void replay(fs::path const &file)
{
	std::ifstream in(file, std::ios::binary);
	std::vector<char> const bytes { std::istreambuf_iterator<char>(in), { } };

	/* a buffer of the input's size, so that reading past its end is noticed */
	std::vector<std::uint8_t> const input(bytes.begin(), bytes.end());
	LLVMFuzzerTestOneInput(input.data(), input.size());
}


int main(int argc, char **argv)
{
	std::vector<fs::path> files;
	for (int i = 1; i < argc; i++) {
		if (fs::is_directory(argv[i])) {
			for (fs::directory_entry const &entry : fs::directory_iterator(argv[i]))
				if (entry.is_regular_file())
					files.push_back(entry.path());
		} else
			files.push_back(argv[i]);
	}
	std::sort(files.begin(), files.end());

	for (fs::path const &file : files) {
		std::printf("replaying %s\n", file.c_str());
		std::fflush(stdout);
		replay(file);
	}
	std::printf("replayed %zu inputs\n", files.size());

	/* an empty corpus tests nothing */
	return files.empty() ? 1 : 0;
}
