#pragma once

#include "host/core/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

// Shared by the fuzz targets: quiet logging, a scratch folder for readers that only take paths, and a check
// that stops the run (libFuzzer then keeps the input) when a reader breaks a promise without crashing.

#define QV_FUZZ_CHECK(condition, what)                                                                                   \
	do                                                                                                                   \
	{                                                                                                                    \
		if (!(condition))                                                                                                \
		{                                                                                                                \
			std::fprintf(stderr, "fuzz check failed: %s (%s)\n", what, #condition);                                      \
			std::abort();                                                                                                \
		}                                                                                                                \
	} while (false)

namespace Quorvane::Fuzz
{
	/// Logging would dominate the run time and flood the output: only messages above errors pass.
	inline void silenceLog()
	{
		Log::setLevel(Log::Error + 1);
		Log::setConsoleLevel(Log::Error + 1);
	}

	/// A folder of this process in the temporary directory, removed at exit.
	inline const std::filesystem::path& scratchFolder()
	{
		struct Folder
		{
			std::filesystem::path path = std::filesystem::temp_directory_path() / ("quorvane-fuzz-" + std::to_string(::getpid()));
			Folder() { std::filesystem::create_directories(path); }
			~Folder()
			{
				std::error_code ignored;
				std::filesystem::remove_all(path, ignored);
			}
		};
		static Folder folder;
		return folder.path;
	}

	/// Writes the bytes to the named file of the scratch folder and gives its path.
	inline std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size)
	{
		const std::filesystem::path path = scratchFolder() / name;
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
		QV_FUZZ_CHECK(out.good(), "writing the scratch file");
		return path.string();
	}

	/// Writes "data.raw", 4 KiB of patterned bytes, for headers that name a separate data file; returns the bytes.
	inline std::vector<uint8_t> writeRawDataFile()
	{
		std::vector<uint8_t> raw(4096);
		for (size_t i = 0; i < raw.size(); ++i)
			raw[i] = uint8_t(i * 7 + (i >> 5));
		writeScratchFile("data.raw", raw.data(), raw.size());
		return raw;
	}
} // namespace Quorvane::Fuzz
