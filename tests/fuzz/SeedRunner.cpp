// Runs a fuzz target's entry point once over every file of the given seed folders or files, so that the
// committed corpus is an ordinary test of every build, with or without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
	namespace fs = std::filesystem;
	std::vector<fs::path> seeds;
	for (int i = 1; i < argc; ++i)
	{
		const fs::path arg(argv[i]);
		if (fs::is_directory(arg))
		{
			for (const auto& entry : fs::recursive_directory_iterator(arg))
				if (entry.is_regular_file())
					seeds.push_back(entry.path());
		}
		else if (fs::is_regular_file(arg))
			seeds.push_back(arg);
		else
		{
			std::fprintf(stderr, "no seed file or folder '%s'\n", argv[i]);
			return 2;
		}
	}
	// An empty corpus would pass without testing anything.
	if (seeds.empty())
	{
		std::fprintf(stderr, "no seeds given\n");
		return 2;
	}
	std::sort(seeds.begin(), seeds.end());
	for (const fs::path& seed : seeds)
	{
		std::ifstream in(seed, std::ios::binary);
		const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::fprintf(stderr, "%s\n", seed.filename().string().c_str());
		LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
	}
	std::printf("%zu seeds ran\n", seeds.size());
	return 0;
}
