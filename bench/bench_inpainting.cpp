// Template inpainting against plain baselines measured in the same run: the clearing and the adding kernel on
// a 256^3 uint8 and float frame with a template of the same size against a multi-threaded copy of the frame's
// bytes, and the whole operation (a 64^3 template turned, placed and resampled, then both kernels) on a 256^3
// frame against the resampler alone putting the same template onto the same grid.
// At the end a table gives each time over its baseline.

#include "bench/RatioReporter.h"
#include "host/files/Filesystem.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "ml/MLPlugin.h"
#include "ml/framework/ImageResampler.h"
#include "ml/operations/geometry/TemplateInpaintingOperation.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kSize = 256;
	constexpr int kTemplateSize = 64;

	std::shared_ptr<SharedImage> volume(PixelType type, int size, unsigned seed)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, size, size, size, 1));
		std::mt19937 rng(seed);
		std::uniform_int_distribution<int> dist(-20, 100);
		dispatchPixelType(type,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  T* p = static_cast<T*>(img->mem()->data());
			                  for (uint64_t i = 0; i < img->mem()->numberOfElements(); ++i)
				                  p[i] = static_cast<T>(std::max(0, dist(rng)));
		                  });
		return img;
	}

	void BM_Copy(benchmark::State& st, PixelType type)
	{
		const auto src = volume(type, kSize, 1), dst = volume(type, kSize, 2);
		const size_t bytes = src->mem()->byteSize();
		for (auto _ : st)
		{
#pragma omp parallel
			{
				const size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
				const size_t b = bytes * t / nt, e = bytes * (t + 1) / nt;
				std::memcpy(static_cast<char*>(dst->mem()->data()) + b, static_cast<const char*>(src->mem()->data()) + b, e - b);
			}
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}

	/// clear: frame -= frame * (template > 0); add: frame += template * 0.5.
	void BM_Kernel(benchmark::State& st, PixelType type, bool clear)
	{
		const auto frame = volume(type, kSize, 1), templ = volume(type, kSize, 2);
		for (auto _ : st)
			inpaintTemplate(*frame, *templ, Eigen::Vector3i::Zero(), !clear, clear ? 0.0f : 0.5f, ImageMath::CPU);
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(frame->mem()->byteSize()));
	}

	/// The template file of the operation, written once.
	const std::string& templatePath()
	{
		static const std::string path = []
		{
			const std::string p = (Filesystem::tempDirectory() / Filesystem::Path("qv-bench-inpainting-template.qvx")).str();
			SharedImageSet set(volume(PixelType::Float, kTemplateSize, 3));
			QuorvaneFile::saveFile(p, DataList{&set});
			return p;
		}();
		return path;
	}

	const Eigen::Vector3d kAngles(10.0, -20.0, 30.0);
	const Eigen::Vector3d kTranslation(5.0, -3.0, 2.0);

	void BM_Operation(benchmark::State& st)
	{
		const auto set = std::make_shared<SharedImageSet>(volume(PixelType::Float, kSize, 1));
		TemplateInpaintingOperation op(templatePath(), kAngles, kTranslation, false, 1.0f);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.processImages(set); // reads the file
		for (auto _ : st)
			op.processImages(set);
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(set->mem()->numberOfElements()));
	}

	/// What the operation resamples for each frame: the turned template, axis-aligned, moved by the translation,
	/// onto the frame's grid, through the same resampler.
	void BM_Resampler(benchmark::State& st)
	{
		const auto frame = volume(PixelType::Float, kSize, 1);
		SharedImageSet templ(volume(PixelType::Float, kTemplateSize, 3));
		templ.setMatrix(Eigen::Affine3d(Eigen::Translation3d(kTranslation)).matrix(), 0);
		ImageResampler resampler;
		for (auto _ : st)
			benchmark::DoNotOptimize(resampler.resample(templ, {frame->descriptorWorld()}, ImageMath::CPU));
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(frame->mem()->numberOfElements()));
	}
} // namespace

int main(int argc, char** argv)
{
	// The operation opens its template through the IO algorithms the plug-in registers; like a host, the
	// program keeps the plug-in loaded to the end.
	auto* plugin = new MLPlugin();
	plugin->init();

	for (auto [type, name] : {std::pair{PixelType::UByte, "uint8"}, std::pair{PixelType::Float, "float"}})
	{
		const std::string suffix = std::string(name) + "/256^3";
		benchmark::RegisterBenchmark(("Copy/" + suffix).c_str(), BM_Copy, type)->UseRealTime();
		benchmark::RegisterBenchmark(("Clear/" + suffix).c_str(), BM_Kernel, type, true)->UseRealTime();
		benchmark::RegisterBenchmark(("Add/" + suffix).c_str(), BM_Kernel, type, false)->UseRealTime();
	}
	benchmark::RegisterBenchmark("Resampler/64^3 onto 256^3", BM_Resampler)->UseRealTime();
	benchmark::RegisterBenchmark("TemplateInpainting/64^3 onto 256^3", BM_Operation)->UseRealTime();

	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto time = [&](const std::string& name) { return reporter.time(name + "/real_time"); };
	std::cout << "\nRatios (goals: kernels / copy <= 1.5, operation / resampler <= 1.3)\n";
	for (const char* type : {"uint8", "float"})
		for (const char* kernel : {"Clear", "Add"})
		{
			const std::string suffix = std::string(type) + "/256^3";
			std::cout << "  " << kernel << "/" << suffix << "  / copy " << time(std::string(kernel) + "/" + suffix) / time("Copy/" + suffix)
			          << "\n";
		}
	std::cout << "  TemplateInpainting/64^3 onto 256^3  / resampler "
	          << time("TemplateInpainting/64^3 onto 256^3") / time("Resampler/64^3 onto 256^3") << "\n";
	benchmark::Shutdown();
	Filesystem::remove(Filesystem::Path(templatePath()));
	return 0;
}
