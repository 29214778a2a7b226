// Dense features and modality synthesis with the deterministic test engines, against copies of the bytes measured in
// the same run:
// - DescriptorsModel on a 512 x 512 x 256 float volume with the neighbourhood engine (radius 0, full resolution), blocks
//   of 128 without margins and with margins of 8: wall time of repeated runs against a copy of the input's bytes (goal
//   <= 3), and the peak resident memory of a first run (blocks, outputs and descriptors) plus the input, against input
//   plus output (goal <= 2);
// - ModalitySynthesisAlgorithm on 64 slices of 512 x 512 with identity encoder and decoder (the affine engine, scale 1,
//   offset 0) and three slices inserted between neighbours: wall time against a copy of the output's bytes (goal <= 4).
// OMP_WAIT_POLICY=passive gives the figures that hold on a machine busy with other work; QV_BENCH_DEBUG=1 prints the
// descriptor model's time per stage.

#if __has_include("QvPaths.h")
#include "QvPaths.h"
#endif
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/files/Filesystem.h"
#include "host/core/PluginLoader.h"
#include "host/imaging/PixelMemoryPool.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/MLPlugin.h"
#include "ml/algorithms/ModalitySynthesisAlgorithm.h"
#include "ml/inference/DescriptorsModel.h"
#include "ml/support/PropertiesYAML.h"

#include <benchmark/benchmark.h>

#include "host/core/Log.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Bench;

namespace
{
	constexpr int kWidth = 512, kHeight = 512, kSlices = 256, kSynthesisSlices = 64, kInserted = 3;

	std::map<int, double> g_peakOverInputAndOutput;

	bool loadEngines()
	{
#ifdef QV_TEST_ENGINE_PLUGIN
		static const bool loaded = []
		{
			auto* plugin = new MLPlugin();
			plugin->init();
			auto* loader = new PluginLoader();
			return loader->load(QV_TEST_ENGINE_PLUGIN) != nullptr;
		}();
		return loaded;
#else
		return false;
#endif
	}

	Filesystem::Path folder()
	{
		const Filesystem::Path f = Filesystem::tempDirectory() / Filesystem::Path("qv-bench-dense-features");
		Filesystem::createDirectories(f);
		return f;
	}

	std::unique_ptr<SharedImageSet> makeVolume(int slices)
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kWidth, kHeight, slices, 1), MemImage::Fill::Uninitialized);
		auto* px = static_cast<float*>(image->mem()->data());
		const int64_t n = int64_t(image->mem()->numberOfElements());
#pragma omp parallel for schedule(static)
		for (int64_t i = 0; i < n; ++i)
			px[i] = float(i % 977) * 0.25f;
		return std::make_unique<SharedImageSet>(image);
	}

	void BM_CopyVolume(benchmark::State& st)
	{
		const size_t bytes = size_t(kWidth) * kHeight * size_t(st.range(0)) * sizeof(float);
		std::vector<char> src(bytes, 1), dst(bytes, 2);
		for (auto _ : st)
			copyBytes(dst.data(), src.data(), bytes);
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}

	void BM_Descriptors(benchmark::State& st)
	{
		if (!loadEngines())
		{
			st.SkipWithError("built without the test engine plug-in (tests disabled)");
			return;
		}
		const int padding = int(st.range(0));
		std::ofstream((folder() / Filesystem::Path("neighbourhood.txt")).str()) << "0 1\n";
		const std::string path = (folder() / Filesystem::Path("descriptors.yaml")).str();
		std::ofstream(path) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
		                       "Engine:\n  Name: neighbourhood\n  ModelFile: neighbourhood.txt\n"
		                       "Sampling:\n  padding: "
		                    << padding << "\n  maxPatchSize: 128\n  DimensionDivisor: 16\n  batchSize: 4\n";
		DescriptorsModel model(path);
		model.configure(PropertiesYAML::createFromResourceOrFile(path)->subProperties("Sampling"));
		// The peak of a first run, with the buffers cached by the pixel pool given back first, counts what a run
		// takes anew; the timed runs after it find their buffers in the pool, as repeated runs do.
		PixelMemoryPool::instance().trim();
		const int64_t before = statusBytes("VmRSS");
		const auto volume = makeVolume(kSlices);
		const double inputBytes = double(volume->mem(0)->byteSize());
		resetPeak();
		if (std::unique_ptr<SharedImageSet> first = model.run(*volume))
			g_peakOverInputAndOutput[padding] = double(statusBytes("VmHWM") - before) / (inputBytes + double(first->mem(0)->byteSize()));
		for (auto _ : st)
		{
			if (!model.run(*volume))
			{
				st.SkipWithError("the run failed");
				break;
			}
		}
		st.counters["peak_vs_in_out"] = g_peakOverInputAndOutput[padding];
	}

	void BM_Synthesis(benchmark::State& st)
	{
		if (!loadEngines())
		{
			st.SkipWithError("built without the test engine plug-in (tests disabled)");
			return;
		}
		std::ofstream((folder() / Filesystem::Path("identity.txt")).str()) << "1 0\n";
		const std::string path = (folder() / Filesystem::Path("identity.yaml")).str();
		std::ofstream(path) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nMaxBatchSize: -1\n"
		                       "Engine:\n  Name: affine\n  ModelFile: identity.txt\n";
		auto volume = makeVolume(kSynthesisSlices);
		ML::ModalitySynthesisAlgorithm algorithm(volume.get());
		algorithm.p_numInterpolations = kInserted;
		algorithm.p_encoderConfigPath = path;
		algorithm.p_decoderConfigPath = path;
		for (auto _ : st)
		{
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success || algorithm.takeOutput().size() != 1)
			{
				st.SkipWithError("the run failed");
				break;
			}
		}
	}
} // namespace

constexpr int kOutputSlices = (kSynthesisSlices - 1) * (kInserted + 1) + 1;
BENCHMARK(BM_CopyVolume)->Arg(kSlices)->Arg(kOutputSlices)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Descriptors)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Synthesis)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	if (std::getenv("QV_BENCH_DEBUG"))
	{
		Log::setLevel(Log::Debug);
		Log::setConsoleLevel(Log::Debug);
	}
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto time = [&](const std::string& name) { return reporter.time(name); };
	const double copyInput = time("BM_CopyVolume/" + std::to_string(kSlices) + "/iterations:5/real_time");
	const double copyOutput = time("BM_CopyVolume/" + std::to_string(kOutputSlices) + "/iterations:5/real_time");
	std::cout << "\nRatios\n";
	for (int padding : {0, 8})
	{
		const double run = time("BM_Descriptors/" + std::to_string(padding) + "/iterations:2/real_time");
		if (copyInput > 0 && run > 0)
			std::cout << "  descriptors, margins of " << padding << "/copy of the input's bytes: " << run / copyInput << " (goal <= 3)\n";
		if (g_peakOverInputAndOutput.count(padding))
			std::cout << "  descriptors, margins of " << padding << ", peak resident memory/(input + output): "
			          << g_peakOverInputAndOutput[padding] << " (goal <= 2)\n";
	}
	const double synthesis = time("BM_Synthesis/iterations:1/real_time");
	if (copyOutput > 0 && synthesis > 0)
		std::cout << "  synthesis/copy of the output's bytes: " << synthesis / copyOutput << " (goal <= 4)\n";
	benchmark::Shutdown();
	return 0;
}
