// MRIBiasFieldGeneration in multiply mode on a 256^3 float volume against a hand loop that evaluates the same
// Gaussian field and multiplies it in, in one pass (goal <= 3, the operation's extremes and finite-pixel means
// included); the finite-value masked sum against a hand loop summing the finite values (goal <= 1.2). Both
// baselines are measured in the same run.
//
// On a shared machine run with OMP_WAIT_POLICY=passive: spinning threads of other programs distort the times.

#include "bench/RatioReporter.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/operations/intensity/MRIBiasFieldGenerationOperation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kVolume = 256;
	const Eigen::Vector3d kCenter = Eigen::Vector3d::Constant(0.25);
	constexpr double kLength = 100.0;

	std::shared_ptr<SharedImage> randomVolume()
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kVolume, kVolume, kVolume, 1));
		img->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.2));
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> dist(10.0f, 1000.0f);
		float* p = static_cast<float*>(img->mem()->data());
		for (uint64_t i = 0; i < img->mem()->numberOfElements(); ++i)
			p[i] = dist(rng);
		return img;
	}

	void BM_Generation(benchmark::State& st, std::shared_ptr<SharedImage> volume)
	{
		auto set = std::make_shared<SharedImageSet>(volume);
		MRIBiasFieldGenerationOperation op(kLength, 0.4, kCenter);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(set));
	}

	/// v · exp(−(‖x − c‖ / L)²) · q over the world positions x, one pass; q is a fixed factor here.
	void BM_HandField(benchmark::State& st, std::shared_ptr<SharedImage> volume)
	{
		const Eigen::Matrix4d m = volume->pixelToWorldMatrix();
		const ImageDescriptor& d = volume->descriptor();
		const Eigen::Vector3d c = (m * Eigen::Vector4d(kCenter.x() * d.width, kCenter.y() * d.height, kCenter.z() * d.slices, 1)).head<3>();
		const double q = 0.4;
		float* p = static_cast<float*>(volume->mem()->data());
		for (auto _ : st)
		{
#pragma omp parallel for schedule(static)
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
				{
					float* row = p + (int64_t(z) * d.height + y) * d.width;
					for (int x = 0; x < d.width; ++x)
					{
						const Eigen::Vector3d w = (m * Eigen::Vector4d(x, y, z, 1)).head<3>() - c;
						const double r = w.norm() / kLength;
						row[x] = float(row[x] * (std::exp(-r * r) * q) + (1.0 - q));
					}
				}
			benchmark::ClobberMemory();
		}
	}

	void BM_FiniteSum(benchmark::State& st, std::shared_ptr<SharedImage> volume)
	{
		for (auto _ : st)
			benchmark::DoNotOptimize(MRIBiasFieldGenerationOperation::finiteSums(*volume, ImageMath::CPU));
	}

	void BM_HandFiniteSum(benchmark::State& st, std::shared_ptr<SharedImage> volume)
	{
		const float* p = static_cast<const float*>(volume->mem()->data());
		const int64_t n = int64_t(volume->mem()->numberOfElements());
		for (auto _ : st)
		{
			double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
			for (int64_t i = 0; i < n; ++i)
				if (std::isfinite(p[i]))
					sum += p[i];
			benchmark::DoNotOptimize(sum);
		}
	}
} // namespace

int main(int argc, char** argv)
{
	const auto reg = [](const char* name, auto f, std::shared_ptr<SharedImage> v)
	{ benchmark::RegisterBenchmark(name, f, std::move(v))->UseRealTime()->Unit(benchmark::kMillisecond); };
	reg("HandField/float 256^3", BM_HandField, randomVolume());
	reg("MRIBiasFieldGeneration/float 256^3", BM_Generation, randomVolume());
	const auto withGaps = randomVolume();
	static_cast<float*>(withGaps->mem()->data())[12345] = std::nanf("");
	reg("HandFiniteSum/float 256^3", BM_HandFiniteSum, withGaps);
	reg("FiniteSum/float 256^3", BM_FiniteSum, withGaps);

	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto time = [&](const std::string& name) { return reporter.time(name + "/real_time"); };
	std::cout << "\nRatios: time / hand loop of the same work\n"
	          << "  MRIBiasFieldGeneration/float 256^3 (goal <= 3): "
	          << time("MRIBiasFieldGeneration/float 256^3") / time("HandField/float 256^3") << "\n"
	          << "  FiniteSum/float 256^3 (goal <= 1.2): " << time("FiniteSum/float 256^3") / time("HandFiniteSum/float 256^3") << "\n";
	return 0;
}
