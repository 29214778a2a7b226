// Geometric operations on a 256^3 float volume against plain baselines measured in the same run: the axis flip
// and the axis rotation against a multi-threaded copy of the same bytes, the free-form deformation against the
// CPU resampler producing the same grid (onto itself, and onto a turned grid of the same size).
// ResampleDims from 256^3 to 128^3 against the host resampler called directly with the same settings.
// At the end a table gives each operation's time over its baseline.

#include "bench/RatioReporter.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/operations/geometry/AxisFlipOperation.h"
#include "ml/operations/geometry/AxisRotationOperation.h"
#include "ml/operations/geometry/DeformationOperation.h"
#include "ml/operations/geometry/ResampleDimsOperation.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <iostream>
#include <map>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// The volume holds 256 * 256 * 256 = 16,777,216 floats, 64 MiB. The registered names and the
	// lookup keys in main spell out "256^3" and "128^3" by hand, so a new value here means editing
	// those strings too.
	constexpr int kSize = 256;

	// Each call allocates a fresh image but restarts the generator from the same seed, so all
	// benchmarks work on equal voxels. Filling it here also touches its memory before the timed
	// loops start.
	std::shared_ptr<SharedImageSet> volume()
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kSize, kSize, kSize, 1));
		float* p = img->mem()->typed<float>()->pointer();
		std::mt19937 rng(5);
		std::uniform_real_distribution<float> dist(0.0f, 100.0f);
		for (uint64_t i = 0; i < img->mem()->numberOfElements(); ++i)
			p[i] = dist(rng);
		return std::make_shared<SharedImageSet>(img);
	}

	void BM_Copy(benchmark::State& st)
	{
		// The destination is a filled volume as well, so its pages are already mapped when the
		// first copy runs.
		const auto src = volume(), dst = volume();
		const size_t bytes = src->mem()->byteSize();
		for (auto _ : st)
		{
#pragma omp parallel
			{
				const size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
				// Consecutive threads share a boundary, so the ranges cover the buffer without gap
				// or overlap. With 67,108,864 bytes and 3 threads the cuts fall at 22,369,621 and
				// 44,739,242; a cut inside a float does no harm to a byte copy.
				const size_t b = bytes * t / nt, e = bytes * (t + 1) / nt;
				std::memcpy(static_cast<char*>(dst->mem()->data()) + b, static_cast<const char*>(src->mem()->data()) + b, e - b);
			}
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}

	void BM_AxisFlip(benchmark::State& st, std::vector<std::string> axes)
	{
		const auto set = volume();
		AxisFlipOperation op(std::move(axes));
		// The baseline is a copy on the CPU, so the operation is held to the CPU too; otherwise
		// the ratio would compare different hardware.
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			op.processImages(set);
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(set->mem()->byteSize()));
	}

	void BM_AxisRotation(benchmark::State& st, std::string axis)
	{
		const auto set = volume();
		// Each registration passes a single axis, so the table shows the cost of x, y and z
		// separately. The operation is built once, outside the timed loop.
		AxisRotationOperation op({axis}, {90});
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			op.processImages(set);
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(set->mem()->byteSize()));
	}

	void BM_Deformation(benchmark::State& st)
	{
		const auto set = volume();
		std::vector<Eigen::Vector3f> displacements;
		std::mt19937 rng(9);
		std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
		// 27 is (2 + 1)^3 for the (2, 2, 2) passed to the operation below; if one changes, check
		// the other. The fixed seed repeats the same displacements, each component within 4 of
		// zero, from run to run.
		for (int i = 0; i < 27; ++i)
			displacements.emplace_back(dist(rng), dist(rng), dist(rng));
		DeformationOperation op(Eigen::Vector3i(2, 2, 2), displacements);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(set));
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(set->mem()->numberOfElements()));
	}

	/// The CPU resampler onto a grid of the same size: the frame's own grid, or the grid turned by `degrees`.
	void BM_Resample(benchmark::State& st, double degrees)
	{
		const auto set = volume();
		// This is a copy, so the changes to the target leave the frame's own descriptor alone.
		ImageDescriptorWorld target = set->get(0)->descriptorWorld();
		// Only the 3x3 block is replaced; the translation and the size stay. At 0 degrees the
		// block is the identity, which suits volume() because it sets no spacing or orientation.
		// At 20 degrees the oblique axis tilts the grid against all three source axes. AngleAxis
		// needs a unit vector, hence normalized().
		target.matrixToWorld.topLeftCorner<3, 3>() =
		    Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
		for (auto _ : st)
			benchmark::DoNotOptimize(ImageResamplingAlgorithm::resample(*set->get(0), target, InterpolationMode::Linear));
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(set->mem()->numberOfElements()));
	}

	void BM_ResampleDims(benchmark::State& st)
	{
		const auto set = volume();
		// Half of 256 is 128 along each axis, so the output has an eighth of the input's voxels.
		ResampleDimsOperation op(Eigen::Vector3i::Constant(kSize / 2));
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(set));
		// Items are input voxels, not output voxels; BM_ResamplerDirect counts the same way, which
		// keeps the two rates comparable.
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(set->mem()->numberOfElements()));
	}

	/// The host algorithm as the operation's resampler sets it up for images: linear, averaging, extent kept.
	void BM_ResamplerDirect(benchmark::State& st)
	{
		const auto set = volume();
		ImageResamplingAlgorithm algorithm;
		// These settings have to match what ResampleDimsOperation uses, or the last ratio would
		// measure different work instead of the operation's overhead.
		algorithm.p_interpolationMode = InterpolationMode::Linear;
		algorithm.p_reductionMode = ImageResamplingAlgorithm::Average;
		algorithm.p_preserveExtent = true;
		algorithm.p_device = ImageMath::CPU;
		algorithm.setTargetDimensions(Eigen::Vector3i::Constant(kSize / 2));
		for (auto _ : st)
		{
			// Input, computation and removal of the output are all repeated in each iteration, so
			// a pass starts without the previous result. The raw pointer stays valid because `set`
			// lives until the function ends.
			algorithm.setInput(set.get());
			algorithm.compute();
			benchmark::DoNotOptimize(algorithm.takeOutput());
		}
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(set->mem()->numberOfElements()));
	}
} // namespace

int main(int argc, char** argv)
{
	// The work is spread over OpenMP threads, so wall-clock time is what counts. UseRealTime also
	// appends "/real_time" to the reported name, and the lookups below depend on that suffix.
	benchmark::RegisterBenchmark("Copy/256^3", BM_Copy)->UseRealTime();
	benchmark::RegisterBenchmark("AxisFlip/x/256^3", BM_AxisFlip, std::vector<std::string>{"x"})->UseRealTime();
	benchmark::RegisterBenchmark("AxisFlip/y/256^3", BM_AxisFlip, std::vector<std::string>{"y"})->UseRealTime();
	benchmark::RegisterBenchmark("AxisFlip/xyz/256^3", BM_AxisFlip, std::vector<std::string>{"x", "y", "z"})->UseRealTime();
	for (const char* axis : {"x", "y", "z"})
		benchmark::RegisterBenchmark((std::string("AxisRotation/") + axis + "/256^3").c_str(), BM_AxisRotation, std::string(axis))
		    ->UseRealTime();
	benchmark::RegisterBenchmark("Resample/same grid/256^3", BM_Resample, 0.0)->UseRealTime();
	benchmark::RegisterBenchmark("Resample/turned grid/256^3", BM_Resample, 20.0)->UseRealTime();
	benchmark::RegisterBenchmark("Deformation/256^3", BM_Deformation)->UseRealTime();
	benchmark::RegisterBenchmark("ResampleDims/256^3 to 128^3", BM_ResampleDims)->UseRealTime();
	benchmark::RegisterBenchmark("Resampler direct/256^3 to 128^3", BM_ResamplerDirect)->UseRealTime();

	// Initialize reads the library's own flags, such as a benchmark filter, and so has to come
	// before the run.
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto& t = reporter.times;
	const auto time = [&](const std::string& name) { return reporter.time(name); };
	std::cout << "\nRatios (goals: flip and rotation / copy <= 2, deformation / resampler <= 1.5, ResampleDims / resampler <= 1.1)\n";
	for (const auto& [name, value] : t)
	{
		// rfind with position 0 tests for a prefix. "Resample/..." and "Resampler direct/..." do
		// not start with "ResampleDims", so the baselines get no row of their own.
		if (name.rfind("AxisFlip", 0) == 0 || name.rfind("AxisRotation", 0) == 0)
			std::cout << "  " << name << "  / copy " << value / time("Copy/256^3/real_time") << "\n";
		else if (name.rfind("Deformation", 0) == 0)
			std::cout << "  " << name << "  / resampler same grid " << value / time("Resample/same grid/256^3/real_time")
			          << "  / resampler turned grid " << value / time("Resample/turned grid/256^3/real_time") << "\n";
		else if (name.rfind("ResampleDims", 0) == 0)
			std::cout << "  " << name << "  / resampler direct " << value / time("Resampler direct/256^3 to 128^3/real_time") << "\n";
	}
	benchmark::Shutdown();
	return 0;
}
