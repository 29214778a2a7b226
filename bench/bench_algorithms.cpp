// Host algorithms of the plug-in on a 256³ float volume, on the CPU:
// - the operations-sequence algorithm running three operations (AdjustShiftScale, Clip, NormalizeNormal) on a
//   selected image set, against the same OperationsSequence on a DataItem holding a deep copy of the set (the
//   copy any caller makes to keep its data); goal <= 1.1x, so the algorithm copies its input once at most;
// - the position channels (pixel coordinates) against a copy of the bytes of their output (the input's channel
//   and three float channels); goal <= 1.5x.
// A table at the end gives the ratios.

#include "bench/RatioReporter.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/MLPlugin.h"
#include "ml/algorithms/AddPositionAsChannelAlgorithm.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/support/PropertiesYAML.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kSide = 256;

	const char* const kSequence = "- AdjustShiftScale:\n    shift: [1]\n    scale: [2]\n    device: force_cpu\n"
	                              "- Clip:\n    min: 10\n    max: 200\n    device: force_cpu\n"
	                              "- NormalizeNormal:\n    device: force_cpu\n";

	void initPlugin()
	{
		static MLPlugin* plugin = []
		{
			auto* p = new MLPlugin();
			p->init();
			return p;
		}();
		(void)plugin;
	}

	std::unique_ptr<SharedImageSet> volume()
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kSide, kSide, kSide, 1));
		auto* p = static_cast<float*>(img->mem()->data());
		const uint64_t n = img->mem()->numberOfElements();
		uint64_t state = 3;
		for (uint64_t i = 0; i < n; ++i)
		{
			state = state * 6364136223846793005ull + 1442695040888963407ull;
			p[i] = float((state >> 33) % 1000u) / 3.0f;
		}
		auto set = std::make_unique<SharedImageSet>(img);
		set->setName("volume");
		return set;
	}

	void BM_SequenceOnItem(benchmark::State& st)
	{
		initPlugin();
		const auto input = volume();
		const auto list = PropertiesYAML::createFromString(kSequence);
		const OperationsSequence sequence(propertyListToProcessingSpecs(list->subProperties()));
		for (auto _ : st)
		{
			DataItem item;
			item.set("volume", std::shared_ptr<SharedImageSet>(input->clone()));
			if (!sequence.process(item, Phase::Always).ok())
				st.SkipWithError("the sequence failed");
			benchmark::DoNotOptimize(item.get("volume"));
		}
	}

	void BM_OperationsSequenceAlgorithm(benchmark::State& st)
	{
		initPlugin();
		auto input = volume();
		OperationsSequenceAlgorithm algorithm(DataList{input.get()});
		algorithm.p_yamlText = kSequence;
		for (auto _ : st)
		{
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success)
				st.SkipWithError("the algorithm failed");
		}
	}

	void CopyPositionOutput(benchmark::State& st)
	{
		const uint64_t bytes = uint64_t(kSide) * kSide * kSide * 4 * sizeof(float);
		const ImageDescriptor d(PixelType::Float, kSide, kSide, kSide, 4);
		const auto from = MemImage::create(d);
		std::memset(from->data(), 1, bytes);
		for (auto _ : st)
		{
			auto to = MemImage::create(d, MemImage::Fill::Uninitialized);
			std::memcpy(to->data(), from->data(), bytes);
			benchmark::DoNotOptimize(to->data());
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}

	void BM_AddPositionAsChannel(benchmark::State& st)
	{
		auto input = volume();
		AddPositionAsChannelAlgorithm algorithm(input.get());
		for (auto _ : st)
		{
			algorithm.compute();
			benchmark::DoNotOptimize(algorithm.takeOutput());
		}
	}
} // namespace

BENCHMARK(BM_SequenceOnItem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OperationsSequenceAlgorithm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyPositionOutput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddPositionAsChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Log::setLevel(Log::Error);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto ratio = [&](const char* what, const char* measured, const char* baseline, double goal)
	{ reporter.printRatio(what, measured, baseline, goal); };
	std::cout << "\nRatios\n";
	ratio("Operations-sequence algorithm / the sequence on a copied item", "BM_OperationsSequenceAlgorithm/real_time",
	      "BM_SequenceOnItem/real_time", 1.1);
	ratio("Position channels / copy of the output bytes", "BM_AddPositionAsChannel/real_time", "CopyPositionOutput/real_time", 1.5);
	benchmark::Shutdown();
	return 0;
}
