// The version-8 patch road of the model driver on a 512 x 512 x 256 float volume: 96^3 patches with step 0.5,
// weighted recombination and the deterministic test engine ("affine"). Reports the wall time of one prediction
// against a multi-threaded copy of the volume's bytes measured in the same run, and the peak resident memory
// while predicting (the input included) against the input's size.

#if __has_include("QvPaths.h")
#include "QvPaths.h"
#endif
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "bench/TestEngine.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/MLPlugin.h"
#include "ml/inference/MachineLearningModel.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::Bench;

namespace
{
	// Both benchmarks derive their size from these: 512 * 512 * 256 is 67,108,864 voxels, or 256
	// MiB as float. The ratio printed at the end holds only while the copy and the prediction
	// cover the same bytes.
	constexpr int kWidth = 512, kHeight = 512, kSlices = 256;

	// Set by BM_PredictPatches and read by main after the run. It stays 0 when that benchmark does
	// not get as far as a prediction, and main then leaves the line out.
	double g_peakOverInput = 0.0;

	std::shared_ptr<SharedImageSet> makeVolume()
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kWidth, kHeight, kSlices, 1));
		auto* px = static_cast<float*>(image->mem()->data());
		const size_t n = image->mem()->numberOfElements();
#pragma omp parallel for schedule(static)
		// Each value depends on its index alone, so the threads need no shared state and the
		// volume is the same for any thread count. Voxel 978, for example, gets 1 * 0.25.
		for (size_t i = 0; i < n; ++i)
			px[i] = float(i % 977) * 0.25f;
		return std::make_shared<SharedImageSet>(image);
	}

	void BM_CopyVolume(benchmark::State& st)
	{
		const size_t bytes = size_t(kWidth) * kHeight * kSlices * sizeof(float);
		// Filling both buffers here touches their pages before the timing starts, so the loop
		// measures copying and not first-time page faults.
		std::vector<char> src(bytes, 1), dst(bytes, 2);
		for (auto _ : st)
			copyBytes(dst.data(), src.data(), bytes);
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}

	std::string writeModel(const Filesystem::Path& folder)
	{
		Filesystem::createDirectories(folder);
		// Both streams are temporaries that close at the end of their statement, so the files are
		// complete before the path is returned. The YAML names affine.txt without a folder, so the
		// two are written side by side.
		std::ofstream(folder.str() + "/affine.txt") << "2 1\n";
		const std::string path = folder.str() + "/bench_model.yaml";
		std::ofstream(path) << "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
		                       "Engine:\n  Name: affine\n  ModelFile: affine.txt\n"
		                       "PreProcessing:\n- SplitIntoPatches:\n    patch_size: [96, 96, 96]\n    patch_step_size: 0.5\n"
		                       "PostProcessing:\n- RecombinePatches:\n    mode: Weighted\n    device: ForceCPU\n";
		return path;
	}

	void BM_PredictPatches(benchmark::State& st)
	{
#ifndef QV_TEST_ENGINE_PLUGIN
		st.SkipWithError("built without the test engine plug-in (tests disabled)");
		return;
#else
		Bench::loadTestEngine(QV_TEST_ENGINE_PLUGIN);
		const Filesystem::Path folder = Filesystem::tempDirectory() / Filesystem::Path("qv-bench-inference");
		auto model = MachineLearningModel::create(writeModel(folder), PredictionOutput::Image);
		if (!model)
		{
			st.SkipWithError("the model could not be created");
			return;
		}
		// Taken after the model exists and before the volume does: the peak then counts the input
		// but not what the process already held.
		const int64_t before = statusBytes("VmRSS");
		auto volume = makeVolume();
		const double inputBytes = double(volume->mem(0)->byteSize());
		DataItem input;
		input.set("Input", volume);
		volume.reset();

		for (auto _ : st)
		{
			resetPeak();
			DataItem out = model->predict(input);
			// Read while the result is still alive. With 300 MiB before, a peak of 900 MiB and an
			// input of 256 MiB, this gives 600 / 256, about 2.3.
			g_peakOverInput = double(statusBytes("VmHWM") - before) / inputBytes;
			if (out.empty())
			{
				st.SkipWithError("the prediction failed");
				break;
			}
		}
		st.counters["peak_vs_input"] = g_peakOverInput;
#endif
	}
} // namespace

// The iteration count and the real-time setting become part of the reported name, which main looks
// up as a literal string. Change them in both places.
BENCHMARK(BM_CopyVolume)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PredictPatches)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto time = [&](const std::string& name) { return reporter.time(name); };
	std::cout << "\nRatios\n";
	const double copy = time("BM_CopyVolume/iterations:5/real_time"), predict = time("BM_PredictPatches/iterations:1/real_time");
	if (copy > 0 && predict > 0)
		std::cout << "  prediction/copy of the volume's bytes: " << predict / copy << "\n";
	if (g_peakOverInput > 0)
		std::cout << "  peak resident memory while predicting/input size: " << g_peakOverInput << " (goal <= 2.5)\n";
	benchmark::Shutdown();
	return 0;
}
