// Reading a DICOM file of many frames: each of its 16 x 16 frames one fragment, RLE (the segments' PackBits runs
// written here) or a JPEG 2000 codestream (opj_compress -n 2 of a flat 16 x 16 picture), 25,000, 50,000 and 100,000
// of them. Reading must take time linear in the frames: the time per frame stays flat, and the ratio of 100,000 frames
// to 25,000, printed after the runs, stays near 4 (it was 20 for RLE and 12 for JPEG 2000 where each frame's fragment
// was looked up from the first). The files are written to $QV_BENCH_DIR, or the working directory, and removed.
#include "bench/RatioReporter.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Quorvane;

namespace
{
	constexpr int kSide = 16;

	const uint8_t kFlatCodestream[] = {
	    0xff, 0x4f, 0xff, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
	    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
	    0x07, 0x01, 0x01, 0xff, 0x52, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x04, 0x04, 0x00, 0x01, 0xff, 0x5c, 0x00, 0x07,
	    0x40, 0x40, 0x48, 0x48, 0x50, 0xff, 0x64, 0x00, 0x25, 0x00, 0x01, 0x43, 0x72, 0x65, 0x61, 0x74, 0x65, 0x64, 0x20, 0x62, 0x79,
	    0x20, 0x4f, 0x70, 0x65, 0x6e, 0x4a, 0x50, 0x45, 0x47, 0x20, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x20, 0x32, 0x2e, 0x35,
	    0x2e, 0x30, 0xff, 0x90, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x00, 0x01, 0xff, 0x93, 0xcf, 0xb4, 0x4c, 0x11, 0x50,
	    0x54, 0xaf, 0x85, 0x0d, 0x14, 0x00, 0x00, 0x00, 0x18, 0x48, 0x4b, 0xba, 0xf5, 0x80, 0x06, 0x12, 0x11, 0x80, 0xff, 0xd9};

	/// An RLE frame of one segment: a header naming it, then two runs of 128 bytes of 7.
	std::vector<uint8_t> rleFrame()
	{
		std::vector<uint8_t> frame(64, 0);
		frame[0] = 1;
		frame[4] = 64;
		frame.insert(frame.end(), {0x81, 7, 0x81, 7});
		return frame;
	}

	void put16(std::string& out, uint32_t v)
	{
		out += char(v & 0xff);
		out += char(v >> 8 & 0xff);
	}
	void put32(std::string& out, uint32_t v)
	{
		put16(out, v & 0xffff);
		put16(out, v >> 16);
	}
	/// An element in explicit VR little endian, its value padded to an even length.
	void element(std::string& out, uint16_t group, uint16_t number, const char* vr, std::string value)
	{
		if (value.size() % 2)
			value += std::string(vr) == "UI" ? '\0' : ' ';
		put16(out, group);
		put16(out, number);
		out += vr;
		const std::string v(vr);
		if (v == "OB" || v == "OW" || v == "SQ" || v == "UN")
		{
			put16(out, 0);
			put32(out, uint32_t(value.size()));
		}
		else
			put16(out, uint32_t(value.size()));
		out += value;
	}
	std::string us(uint16_t v)
	{
		std::string s;
		put16(s, v);
		return s;
	}

	/// A multi-frame secondary capture of 8-bit frames, `frames` fragments of `fragment` each.
	std::string multiFrameFile(const char* transferSyntax, int frames, const std::vector<uint8_t>& fragment)
	{
		const char* sopClass = "1.2.840.10008.5.1.4.1.1.7";
		std::string meta;
		element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
		element(meta, 0x0002, 0x0002, "UI", sopClass);
		element(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.2.1143.9");
		element(meta, 0x0002, 0x0010, "UI", transferSyntax);
		std::string out(128, '\0');
		out += "DICM";
		element(out, 0x0002, 0x0000, "UL",
		        [&]
		        {
			        std::string s;
			        put32(s, uint32_t(meta.size()));
			        return s;
		        }());
		out += meta;
		element(out, 0x0008, 0x0016, "UI", sopClass);
		element(out, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.9");
		element(out, 0x0008, 0x0060, "CS", "OT");
		element(out, 0x0020, 0x000e, "UI", "1.2.826.0.1.3680043.2.1143.10");
		element(out, 0x0028, 0x0002, "US", us(1));
		element(out, 0x0028, 0x0004, "CS", "MONOCHROME2");
		element(out, 0x0028, 0x0008, "IS", std::to_string(frames));
		element(out, 0x0028, 0x0010, "US", us(kSide));
		element(out, 0x0028, 0x0011, "US", us(kSide));
		element(out, 0x0028, 0x0100, "US", us(8));
		element(out, 0x0028, 0x0101, "US", us(8));
		element(out, 0x0028, 0x0102, "US", us(7));
		element(out, 0x0028, 0x0103, "US", us(0));
		put16(out, 0x7fe0);
		put16(out, 0x0010);
		out += "OB";
		put16(out, 0);
		put32(out, 0xffffffffu);
		auto item = [&](const std::vector<uint8_t>& bytes)
		{
			put16(out, 0xfffe);
			put16(out, 0xe000);
			put32(out, uint32_t(bytes.size() + bytes.size() % 2));
			out.append(bytes.begin(), bytes.end());
			if (bytes.size() % 2)
				out += '\0';
		};
		item({}); // an empty table of frame offsets
		for (int f = 0; f < frames; ++f)
			item(fragment);
		put16(out, 0xfffe);
		put16(out, 0xe0dd);
		put32(out, 0);
		return out;
	}

	fs::path folder()
	{
		const char* dir = std::getenv("QV_BENCH_DIR");
		return dir ? fs::path(dir) : fs::current_path();
	}

	/// Reads the file of `state.range(1)` frames of the kind `state.range(0)` (0 RLE, 1 JPEG 2000).
	void BM_ReadFrames(benchmark::State& state)
	{
		const bool jpeg2000 = state.range(0) == 1;
		const int frames = int(state.range(1));
		const fs::path file = folder() / fmt::format("bench_dicom_frames_{}_{}.dcm", jpeg2000 ? "j2k" : "rle", frames);
		{
			const std::string bytes = jpeg2000
			                              ? multiFrameFile("1.2.840.10008.1.2.4.90", frames,
			                                               std::vector<uint8_t>(std::begin(kFlatCodestream), std::end(kFlatCodestream)))
			                              : multiFrameFile("1.2.840.10008.1.2.5", frames, rleFrame());
			std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
		}
		for (auto _ : state)
		{
			std::string error;
			const std::unique_ptr<SharedImageSet> set = Dicom::loadFile(file.string(), &error);
			if (!set || set->size() != 1)
			{
				state.SkipWithError(error.c_str());
				break;
			}
			benchmark::DoNotOptimize(set.get());
		}
		fs::remove(file);
		state.SetItemsProcessed(state.iterations() * frames);
		state.counters["per_frame"] =
		    benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	}
	BENCHMARK(BM_ReadFrames)
	    ->ArgNames({"jpeg2000", "frames"})
	    ->ArgsProduct({{0, 1}, {25000, 50000, 100000}})
	    ->Unit(benchmark::kMillisecond)
	    ->UseRealTime()
	    ->Iterations(2);
} // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	for (const char* kind : {"0", "1"})
	{
		const std::string base = std::string("BM_ReadFrames/jpeg2000:") + kind + "/frames:";
		reporter.printRatio(std::string(kind[0] == '1' ? "JPEG 2000" : "RLE") + " 100000 frames / 25000 frames",
		                    base + "100000/iterations:2/real_time", base + "25000/iterations:2/real_time", 4.4);
	}
	return 0;
}
