// GPU paths against their CPU twins: the normalise kernel of image math and the oriented sampler, on
// whatever OpenGL the machine has (the software rasteriser llvmpipe where there is no GPU). GPU timings
// include waiting for the GPU; the pixels stay in GPU memory, as they do between GPU operations. A table at
// the end gives GPU time / CPU time; there is no goal on llvmpipe, the figure is kept for a real GPU.

#include "bench/RatioReporter.h"
#include "host/gl/ContextManager.h"
#include "host/imagemath/ImageMath.h"
#include "ml/samplers/OrientedROISampler.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ImageMath;

namespace
{
	constexpr int kSide = 256;
	constexpr double kMean = 17.5;
	constexpr double kDeviation = 3.25;

	std::shared_ptr<SharedImage> makeVolume(PixelType type)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, kSide, kSide, kSide, 1));
		std::mt19937 rng(7);
		std::uniform_int_distribution<int> dist(0, 250);
		const size_t n = img->mem()->numberOfElements();
		dispatchPixelType(type,
		                  [&](auto tag)
		                  {
			                  auto* p = static_cast<decltype(tag)*>(img->mem()->data());
			                  for (size_t i = 0; i < n; ++i)
				                  p[i] = static_cast<decltype(tag)>(dist(rng));
		                  });
		return img;
	}

	bool gpuReady(benchmark::State& st)
	{
		if (GL::ContextManager::get().makeCurrent())
			return true;
		st.SkipWithError(GL::ContextManager::get().status().c_str());
		return false;
	}

	void BM_Normalise(benchmark::State& st, PixelType type, bool gpu)
	{
		if (gpu && !gpuReady(st))
			return;
		auto in = makeVolume(type);
		auto out = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kSide, kSide, kSide, 1));
		if (gpu)
		{
			in->gl();
			out->gl();
		}
		Array<const SharedImage> a(*in);
		Array<SharedImage> o(*out);
		for (auto _ : st)
		{
			o = (a - kMean) / kDeviation;
			if (gpu)
				GL::finish();
		}
		if (gpu != out->isGlNewer())
			st.SkipWithError("the kernel did not run where it was meant to");
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(in->descriptor().numberOfElements()));
	}

	// 16 patches of 64³ from a 256³ float volume, rotated, scaled and sheared at random.
	constexpr int kPatches = 16;

	void BM_OrientedPatches(benchmark::State& st, bool gpu)
	{
		if (gpu && !gpuReady(st))
			return;
		auto volume = std::make_shared<SharedImageSet>(makeVolume(PixelType::Float));
		volume->setModality(Data::CT);
		if (gpu)
			volume->get(0)->gl();
		ML::OrientedROISampler sampler(Eigen::Vector3i(64, 64, 64), Eigen::Vector3d::Ones(), kPatches, Eigen::Vector3d(20, 20, 20),
		                               Eigen::Vector3d::Zero(), Eigen::Vector3d(0.1, 0.1, 0.1), Eigen::Vector3d(0.2, 0.2, 0.2));
		sampler.setComputingDevice(gpu ? ML::ComputingDevice::ForceGPU : ML::ComputingDevice::ForceCPU);
		sampler.computeROI(volume.get()); // the placements, drawn once
		for (auto _ : st)
		{
			auto patches = sampler.extractROI(volume.get(), std::nullopt);
			if (gpu)
				GL::finish();
			benchmark::DoNotOptimize(patches.get());
		}
		st.SetItemsProcessed(int64_t(st.iterations()) * kPatches);
	}
} // namespace

int main(int argc, char** argv)
{
	for (auto [type, name] : {std::pair{PixelType::UByte, "uint8"}, std::pair{PixelType::Float, "float"}})
	{
		benchmark::RegisterBenchmark((std::string("Normalise/") + name + "/CPU").c_str(), BM_Normalise, type, false)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime();
		benchmark::RegisterBenchmark((std::string("Normalise/") + name + "/GPU").c_str(), BM_Normalise, type, true)
		    ->Unit(benchmark::kMillisecond)
		    ->UseRealTime();
	}
	benchmark::RegisterBenchmark("OrientedPatches/CPU", BM_OrientedPatches, false)->Unit(benchmark::kMillisecond)->UseRealTime();
	benchmark::RegisterBenchmark("OrientedPatches/GPU", BM_OrientedPatches, true)->Unit(benchmark::kMillisecond)->UseRealTime();
	benchmark::Initialize(&argc, argv);
	Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	std::cout << "\nGPU / CPU time (" << GL::ContextManager::get().status() << ")\n";
	for (const auto& [name, time] : reporter.times)
	{
		const auto at = name.find("/GPU");
		if (at == std::string::npos)
			continue;
		const auto cpu = reporter.times.find(std::string(name).replace(at, 4, "/CPU"));
		if (cpu != reporter.times.end())
			std::cout << "  " << name.substr(0, at) << "  " << time / cpu->second << "\n";
	}
	benchmark::Shutdown();
	return 0;
}
