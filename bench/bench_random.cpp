// Random augmentation against the work it stands for, measured in the same run:
// - RandomImageFromLabel on a 256^3 8-bit map of 8 labels against a hand loop that writes mean + deviation · z
//   with the same noise once per voxel (goal <= 1.5): each label's pass may cost noise only where it lies;
// - a random wrapper, and a random choice among four cheap operations, on a 64^3 item against calling the
//   deterministic operation directly with the same parameters (goal <= 1.05);
// - RandomLinearIntensityMapping on 256^3 float and 8-bit volumes (minimum, maximum and mapping: three passes)
//   against three copies of the volume's bytes (goal <= 1.5);
// - RandomRotation, RandomScaling and RandomSmooth on a 64^3 item against their twins run directly with the
//   settings the random operations draw (goal <= 1.05).
//
// On a shared machine run with OMP_WAIT_POLICY=passive: spinning threads of other programs distort the times.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/core/Random.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/operations/intensity/AdjustShiftScaleOperation.h"
#include "ml/operations/intensity/ClipOperation.h"
#include "ml/operations/intensity/GammaCorrectionOperation.h"
#include "ml/operations/intensity/InvertOperation.h"
#include "ml/operations/random/RandomChoiceOperation.h"
#include "ml/operations/random/RandomGammaCorrectionOperation.h"
#include "ml/operations/random/RandomImageFromLabelOperation.h"
#include "ml/operations/random/RandomInvertOperation.h"
#include "ml/operations/random/RandomLinearIntensityMappingOperation.h"
#include "ml/operations/random/RandomRotationOperation.h"
#include "ml/operations/random/RandomScalingOperation.h"
#include "ml/operations/random/RandomSmoothOperation.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// The side of the label map, and also the length of one noise row in BM_HandLoop, whose
	// per-thread buffer and row arithmetic rely on it.
	constexpr int kLabelSize = 256;
	// Sizes the mean and deviation tables of BM_HandLoop. Label values index these tables
	// directly, so they must stay below this number; labelMap caps them at kLabels - 1.
	constexpr int kLabels = 8;
	constexpr int kItemSize = 64;

	/// Shells around the centre, as organs nest in a scan: label min(7, distance / 16).
	std::shared_ptr<SharedImageSet> labelMap()
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, kLabelSize, kLabelSize, kLabelSize, 1));
		auto* p = static_cast<uint8_t*>(img->mem()->data());
		// The centre lies between voxels, at 127.5. The innermost voxels are about 0.87 away and
		// get label 0. A corner is about 220.8 away, which gives 13.8 and is capped to 7, so label
		// 7 covers everything from a distance of 112 outwards. The cast to 8 bits drops the
		// fraction.
		const double c = (kLabelSize - 1) / 2.0;
		// Runs along with the loops, x fastest, then y, then z. BM_HandLoop finds a voxel's label
		// by the same order.
		size_t i = 0;
		for (int z = 0; z < kLabelSize; ++z)
			for (int y = 0; y < kLabelSize; ++y)
				for (int x = 0; x < kLabelSize; ++x)
					p[i++] =
					    uint8_t(std::min(double(kLabels - 1), std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) / 16.0));
		return std::make_shared<SharedImageSet>(img);
	}

	using Quorvane::Bench::Threads;

	// Times processImages alone: the label map and the operation are built once, before the loop.
	// The thread setting is made first and its object lives until the function returns.
	void BM_ImageFromLabel(benchmark::State& st, int threads)
	{
		Threads scope(threads);
		const auto labels = labelMap();
		RandomImageFromLabelOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.seedRandomEngine(1);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(labels));
	}

	/// The same output written by hand: a new float volume, mean + deviation · z of the voxel's label, the
	/// standard normal noise computed once per voxel by the library's vectorised rows.
	void BM_HandLoop(benchmark::State& st, int threads)
	{
		Threads scope(threads);
		const auto labels = labelMap();
		const auto* l = static_cast<const uint8_t*>(labels->mem()->data());
		float means[kLabels], deviations[kLabels];
		// Fixed tables instead of drawn ones: the means run from -1 for label 0 to 0.75 for label
		// 7, the deviations from 0.1 to 0.8. Only the per-voxel work is to be compared, and that
		// does not depend on these values.
		for (int k = 0; k < kLabels; ++k)
			means[k] = float(k) * 0.25f - 1.0f, deviations[k] = 0.1f + float(k) * 0.1f;
		const ImageDescriptor d(PixelType::Float, kLabelSize, kLabelSize, kLabelSize, 1);
		for (auto _ : st)
		{
			// Allocated inside the timed loop, so that the cost of a fresh output volume is part
			// of the baseline.
			auto out = std::make_shared<SharedImage>(d);
			auto* o = static_cast<float*>(out->mem()->data());
			// Built once per iteration, before the parallel region, and shared by the threads,
			// which each ask it for different rows.
			const ImageMath::Noise noise({d}, ImageMath::NoiseType::Gaussian, 0.0f, 1.0f, 7);
#pragma omp parallel
			{
				// Declared inside the parallel region, so each thread has its own buffer, and
				// before the loop, so it is reused from row to row. Shared between threads, the
				// rows would overwrite each other.
				double z[kLabelSize];
#pragma omp for schedule(static)
				// One loop over the 65536 rows of all slices, so the threads divide rows rather
				// than whole slices. No two rows share an output voxel.
				for (int r = 0; r < kLabelSize * kLabelSize; ++r)
				{
					// Describes one whole row to the noise. For r = 300 the slice is 1 and the row
					// within it 44, so q0 is 44 * 256 = 11264, an offset within the slice. The
					// offset in the volume, `first` below, is 300 * 256 = 76800, which is one
					// slice of 65536 plus 11264.
					ImageMath::internal::ChunkRef row;
					row.z = r / kLabelSize;
					row.q0 = int64_t(r % kLabelSize) * kLabelSize;
					row.n = kLabelSize;
					row.width = kLabelSize;
					row.height = kLabelSize;
					noise.fill(row, 1, z);
					const size_t first = size_t(r) * kLabelSize;
					for (int x = 0; x < kLabelSize; ++x)
					{
						// Used as an index without a check, which holds because labelMap writes no
						// label above 7.
						const uint8_t k = l[first + size_t(x)];
						o[first + size_t(x)] = means[k] + deviations[k] * float(z[x]);
					}
				}
			}
			benchmark::DoNotOptimize(o);
		}
	}

	// The seed is fixed, so a deterministic operation and its random counterpart start from
	// identical pixels, with values from 0 to 100.
	std::shared_ptr<SharedImageSet> item64()
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kItemSize, kItemSize, kItemSize, 1));
		auto* p = static_cast<float*>(img->mem()->data());
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> dist(0.0f, 100.0f);
		for (size_t i = 0; i < img->mem()->numberOfElements(); ++i)
			p[i] = dist(rng);
		return std::make_shared<SharedImageSet>(img);
	}

	/// One item per call over the same pixels, as a pipeline hands them on; `run(i, item)` processes call i.
	template <typename Run> void processItems(benchmark::State& st, Run&& run)
	{
		const auto images = item64();
		// Starts at 0 each time the benchmark function is entered. The operations are also built
		// and seeded anew on each entry, so call i of a deterministic benchmark keeps pairing with
		// draw i of the random one.
		int i = 0;
		for (auto _ : st)
		{
			// Building the item is inside the timing, but both sides of a ratio go through this
			// function and pay the same for it.
			DataItem item;
			item.set("x", images);
			run(i++, item);
			benchmark::ClobberMemory();
		}
	}

	void BM_Invert(benchmark::State& st)
	{
		InvertOperation op;
		processItems(st, [&](int, DataItem& item) { op.process(item); });
	}
	void BM_RandomInvert(benchmark::State& st)
	{
		RandomInvertOperation op(1.0);
		processItems(st, [&](int, DataItem& item) { op.process(item); });
	}
	/// The gammas that RandomGammaCorrection(0.2) seeded with 1 draws, call by call: the gate, then gamma.
	const std::vector<double>& drawnGammas()
	{
		// Filled on first use. BM_GammaCorrection asks for the table before its timed loop starts,
		// so the drawing does not count as processing time.
		static const std::vector<double> gammas = []
		{
			Random::Generator g(uint64_t(1));
			// 65536 entries; a longer run starts again from the first one through the modulo in
			// BM_GammaCorrection.
			std::vector<double> out(1 << 16);
			for (double& gamma : out)
			{
				// The result is dropped on purpose: this draw stands for the gate and moves the
				// generator on. Without it each gamma would come from the wrong place in the
				// sequence.
				g.getUniformReal(0.0f, 1.0f);
				gamma = double(g.getUniformReal(0.8f, 1.2f));
			}
			return out;
		}();
		return gammas;
	}
	void BM_GammaCorrection(benchmark::State& st)
	{
		// The gamma given here is a placeholder, replaced before each call.
		GammaCorrectionOperation op(1.0);
		const std::vector<double>& gammas = drawnGammas();
		processItems(st,
		             [&](int i, DataItem& item)
		             {
			             op.p_gamma = gammas[size_t(i) % gammas.size()];
			             op.process(item);
		             });
	}
	void BM_RandomGammaCorrection(benchmark::State& st)
	{
		// The 0.2 and the seed 1 belong together with drawnGammas, which draws from 0.8 to 1.2
		// with the same seed. Change one place and the two benchmarks no longer apply the same
		// gammas.
		RandomGammaCorrectionOperation op(0.2);
		op.seedRandomEngine(1);
		processItems(st, [&](int, DataItem& item) { op.process(item); });
	}

	std::vector<std::shared_ptr<Operation>> cheapOperations()
	{
		// Each call makes new objects, so the two benchmarks that use the list share no operation.
		// The clip limits lie far outside the item's values of 0 to 100, and inversion appears
		// twice to make up four entries.
		return {std::make_shared<InvertOperation>(), std::make_shared<ClipOperation>(-1e9f, 1e9f),
		        std::make_shared<AdjustShiftScaleOperation>(std::vector<double>{0.0}, std::vector<double>{1.0}),
		        std::make_shared<InvertOperation>()};
	}
	void BM_FourOperationsInTurn(benchmark::State& st)
	{
		const auto ops = cheapOperations();
		// Calls 0 to 3 run the four entries in order, then it starts over, so each gets a quarter
		// of the calls. The 4 must match the length of the list from cheapOperations.
		processItems(st, [&](int i, DataItem& item) { ops[size_t(i % 4)]->process(item); });
	}
	void BM_RandomChoice(benchmark::State& st)
	{
		// Unlike the gamma benchmarks, this one is not matched call by call with its baseline: the
		// order of the choices differs from the fixed turn, so the ratio compares averages over
		// many calls.
		RandomChoiceOperation choice(cheapOperations());
		choice.seedRandomEngine(9);
		processItems(st, [&](int, DataItem& item) { choice.process(item); });
	}

	constexpr int kVolumeSize = 256;

	/// A 256^3 volume of the pixel type holding values spread over [0, 200).
	std::shared_ptr<SharedImageSet> volume256(PixelType type)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, kVolumeSize, kVolumeSize, kVolumeSize, 1));
		const size_t n = img->mem()->numberOfElements();
		std::mt19937 rng(5);
		std::uniform_real_distribution<float> dist(0.0f, 200.0f);
		for (size_t i = 0; i < n; ++i)
		{
			const float v = dist(rng);
			if (type == PixelType::Float)
				static_cast<float*>(img->mem()->data())[i] = v;
			else
				static_cast<uint8_t*>(img->mem()->data())[i] = uint8_t(v);
		}
		return std::make_shared<SharedImageSet>(img);
	}

	/// The volume's bytes copied three times (the two reductions read it, the mapping reads and writes it), by
	/// all threads in contiguous blocks as the loops share the volume.
	void BM_ThreeCopies(benchmark::State& st, PixelType type, int threads)
	{
		Threads scope(threads);
		const auto set = volume256(type);
		const size_t bytes = set->get(0)->mem()->numberOfElements() * pixelTypeSize(type);
		// The vector fills itself with zeros here, before the timing, so the first timed copy does
		// not also pay for touching new memory.
		std::vector<char> target(bytes);
		const char* source = static_cast<const char*>(set->get(0)->mem()->data());
		for (auto _ : st)
			for (int pass = 0; pass < 3; ++pass)
			{
#pragma omp parallel
				{
					const size_t n = size_t(omp_get_num_threads()), t = size_t(omp_get_thread_num());
					// Each thread copies bytes / n bytes and the last one also takes the
					// remainder. With 3 threads and 16777216 bytes the first two copy 5592405 each
					// and the last 5592406.
					const size_t first = bytes / n * t, last = t + 1 == n ? bytes : bytes / n * (t + 1);
					std::memcpy(target.data() + first, source + first, last - first);
				}
				// The target is not read afterwards; this and the next line keep the compiler from
				// dropping the copies.
				benchmark::DoNotOptimize(target.data());
				benchmark::ClobberMemory();
			}
	}

	void BM_RandomLinearIntensityMapping(benchmark::State& st, PixelType type, int threads)
	{
		Threads scope(threads);
		const auto set = volume256(type);
		RandomLinearIntensityMappingOperation op(0.2);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.seedRandomEngine(1);
		for (auto _ : st)
		{
			DataItem item;
			item.set("x", set);
			op.process(item);
			benchmark::ClobberMemory();
		}
	}

	/// The mapping alone, for the share of the reductions in the random operation's time.
	void BM_LinearIntensityMapping(benchmark::State& st, PixelType type, int threads)
	{
		Threads scope(threads);
		const auto set = volume256(type);
		LinearIntensityMappingOperation op(1.01, 0.5);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
		{
			DataItem item;
			item.set("x", set);
			op.process(item);
			benchmark::ClobberMemory();
		}
	}

	/// The twin's settings that a seeded random operation draws call after call, read off a run on a small
	/// volume (the draws do not depend on the image's size, only on its dimension).
	template <typename R, typename Get> auto drawnSettings(R& random, Get get)
	{
		// Settings are kept as copies, with reference and const stripped from the getter's type,
		// because the next call gives the twin new ones.
		std::vector<std::decay_t<decltype(get(random))>> settings;
		auto images = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 16, 16, 16, 1)));
		// Records 256 calls. The benchmarks wrap around after that, so their call 300 uses entry
		// 44, while the random operation goes on drawing new settings.
		for (int i = 0; i < 256; ++i)
		{
			DataItem item;
			item.set("x", images);
			random.process(item);
			// Read after process, when the twin holds the settings that this call has drawn.
			settings.push_back(get(random));
		}
		return settings;
	}

	void BM_Rotation(benchmark::State& st)
	{
		// Serves only to record the angles. Its arguments and seed must equal those in
		// BM_RandomRotation, or the two benchmarks would rotate by different angles; the scaling
		// and smoothing pairs follow the same rule.
		RandomRotationOperation random(Eigen::Vector3d(10, 10, 10));
		random.seedRandomEngine(2);
		const auto angles = drawnSettings(random, [](const RandomRotationOperation& r) { return r.twin().p_angles.value(); });
		// The zero angles are replaced before each call; the two flags stay as given for the whole
		// run.
		RotationOperation op(Eigen::Vector3d::Zero(), false, true);
		processItems(st,
		             [&](int i, DataItem& item)
		             {
			             op.p_angles = angles[size_t(i) % angles.size()];
			             op.process(item);
		             });
	}
	void BM_RandomRotation(benchmark::State& st)
	{
		RandomRotationOperation op(Eigen::Vector3d(10, 10, 10));
		op.seedRandomEngine(2);
		processItems(st, [&](int, DataItem& item) { op.process(item); });
	}
	void BM_Scaling(benchmark::State& st)
	{
		RandomScalingOperation random(Eigen::Vector3d::Constant(0.2));
		random.seedRandomEngine(3);
		const auto scales = drawnSettings(random, [](const RandomScalingOperation& r) { return r.twin().p_scales.value(); });
		ScalingOperation op(Eigen::Vector3d::Ones(), true);
		processItems(st,
		             [&](int i, DataItem& item)
		             {
			             op.p_scales = scales[size_t(i) % scales.size()];
			             op.process(item);
		             });
	}
	void BM_RandomScaling(benchmark::State& st)
	{
		RandomScalingOperation op(Eigen::Vector3d::Constant(0.2));
		op.seedRandomEngine(3);
		processItems(st, [&](int, DataItem& item) { op.process(item); });
	}
	void BM_Smooth(benchmark::State& st)
	{
		RandomSmoothOperation random(Eigen::Vector2d(1, 2));
		random.seedRandomEngine(4);
		random.setComputingDevice(ComputingDevice::ForceCPU);
		const auto sizes = drawnSettings(random, [](const RandomSmoothOperation& r) { return r.twin().p_halfKernelSize.value(); });
		SmoothOperation op(Eigen::Vector3d::Ones(), false);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		processItems(st,
		             [&](int i, DataItem& item)
		             {
			             // The kernel size decides how much work a call does, so a baseline with
			             // other sizes than the random operation draws would distort the ratio.
			             op.p_halfKernelSize = sizes[size_t(i) % sizes.size()];
			             op.process(item);
		             });
	}
	void BM_RandomSmooth(benchmark::State& st)
	{
		RandomSmoothOperation op(Eigen::Vector2d(1, 2));
		op.seedRandomEngine(4);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		processItems(st, [&](int, DataItem& item) { op.process(item); });
	}
} // namespace

int main(int argc, char** argv)
{
	// A thread count of 0 stands for all threads, as the suffix says. Each baseline is registered
	// directly before the operation it is compared with.
	for (const int threads : {1, 0})
	{
		const std::string suffix = threads == 1 ? "/1 thread" : "/all threads";
		benchmark::RegisterBenchmark(("HandLoop" + suffix).c_str(), BM_HandLoop, threads)
		    ->UseRealTime()
		    ->Unit(benchmark::kMillisecond)
		    ->Repetitions(3);
		benchmark::RegisterBenchmark(("ImageFromLabel" + suffix).c_str(), BM_ImageFromLabel, threads)
		    ->UseRealTime()
		    ->Unit(benchmark::kMillisecond)
		    ->Repetitions(3);
	}
	// These names are looked up again for the ratios at the end, so a renamed entry must be
	// renamed there too.
	for (const auto& [name, fn] :
	     std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{{"Invert", BM_Invert},
	                                                                      {"RandomInvert", BM_RandomInvert},
	                                                                      {"GammaCorrection", BM_GammaCorrection},
	                                                                      {"RandomGammaCorrection", BM_RandomGammaCorrection},
	                                                                      {"FourOperationsInTurn", BM_FourOperationsInTurn},
	                                                                      {"RandomChoice", BM_RandomChoice}})
		benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);
	for (const int threads : {1, 0})
		for (const PixelType type : {PixelType::Float, PixelType::UByte})
		{
			const std::string suffix = "/" + pixelTypeName(type) + (threads == 1 ? "/1 thread" : "/all threads");
			benchmark::RegisterBenchmark(("ThreeCopies" + suffix).c_str(), BM_ThreeCopies, type, threads)
			    ->UseRealTime()
			    ->Unit(benchmark::kMillisecond)
			    ->Repetitions(3);
			benchmark::RegisterBenchmark(("LinearIntensityMapping" + suffix).c_str(), BM_LinearIntensityMapping, type, threads)
			    ->UseRealTime()
			    ->Unit(benchmark::kMillisecond)
			    ->Repetitions(3);
			benchmark::RegisterBenchmark(("RandomLinearIntensityMapping" + suffix).c_str(), BM_RandomLinearIntensityMapping, type, threads)
			    ->UseRealTime()
			    ->Unit(benchmark::kMillisecond)
			    ->Repetitions(3);
		}
	for (const auto& [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{{"Rotation", BM_Rotation},
	                                                                                               {"RandomRotation", BM_RandomRotation},
	                                                                                               {"Scaling", BM_Scaling},
	                                                                                               {"RandomScaling", BM_RandomScaling},
	                                                                                               {"Smooth", BM_Smooth},
	                                                                                               {"RandomSmooth", BM_RandomSmooth}})
		benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	// Medians of the repetitions.
	const auto time = [&](const std::string& name)
	{
		// The library appends the repetition count and "/real_time" to a registered name, as in
		// "Invert/repeats:5/real_time". Both counts used above are tried; a benchmark registered
		// with another count would not be found and would yield 0.
		for (const char* repeats : {"/repeats:3", "/repeats:5"})
			if (const double t = reporter.time(name + repeats + "/real_time"); t > 0.0)
				return t;
		return 0.0;
	};
	// Prints nothing when either time is missing, for instance when a filter on the command line
	// left that benchmark out. The goal is only printed as text, not compared with the ratio.
	const auto ratio = [&](const std::string& what, const std::string& baseline, const char* goal)
	{
		const double a = time(what), b = time(baseline);
		if (a > 0.0 && b > 0.0)
			std::cout << "  " << what << " / " << baseline << "  " << a / b << "  (goal <= " << goal << ")\n";
	};
	std::cout << "\nRatios to the baselines of this run\n";
	for (const char* suffix : {"/1 thread", "/all threads"})
		ratio(std::string("ImageFromLabel") + suffix, std::string("HandLoop") + suffix, "1.5");
	ratio("RandomInvert", "Invert", "1.05");
	ratio("RandomGammaCorrection", "GammaCorrection", "1.05");
	ratio("RandomChoice", "FourOperationsInTurn", "1.05");
	for (const char* threads : {"/1 thread", "/all threads"})
		for (const PixelType type : {PixelType::Float, PixelType::UByte})
		{
			// Must be put together exactly as at registration, since the times are found by name.
			const std::string suffix = "/" + pixelTypeName(type) + threads;
			ratio("RandomLinearIntensityMapping" + suffix, "ThreeCopies" + suffix, "1.5");
			ratio("LinearIntensityMapping" + suffix, "ThreeCopies" + suffix, "-, the mapping alone");
		}
	ratio("RandomRotation", "Rotation", "1.05");
	ratio("RandomScaling", "Scaling", "1.05");
	ratio("RandomSmooth", "Smooth", "1.05");
	benchmark::Shutdown();
	// The exit code is 0 whether or not the goals are met; the printed ratios have to be read.
	return 0;
}
