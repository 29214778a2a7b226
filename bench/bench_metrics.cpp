// Metrics and the Markov chain against baselines measured in the same run:
//  - DiceMetric on a 256³ uint8 pair with 8 labels against a copy of the same bytes, once per pass the metric
//    makes over them (one: a joint count of both maps), goal <= 1.5;
//  - viterbi (log domain, 64 states, 10^5 steps, one thread) against a plain loop of the same recursion,
//    goal <= 1.2;
//  - surface distances of a 128³ pair, reported per label.

#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"
#include "ml/metrics/DiceMetric.h"
#include "ml/metrics/MarkovChain.h"
#include "ml/metrics/SurfaceDistancesMetric.h"

#include "bench/RatioReporter.h"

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
	constexpr int kDicePasses = 1;

	/// A label map of blobs: label (x / 32 + y / 64 + z / 128) % 8 with noise at the borders of the prediction.
	std::shared_ptr<SharedImageSet> labelMap(int n, unsigned seed)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, n, n, n, 1));
		auto* px = static_cast<uint8_t*>(img->mem()->data());
		std::mt19937 rng(seed);
		std::uniform_int_distribution<int> noise(0, 15);
		size_t i = 0;
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x, ++i)
					px[i] = uint8_t(((x * 8 / n) + (y * 4 / n) + (z * 2 / n) + (noise(rng) == 0)) % 8);
		auto set = std::make_shared<SharedImageSet>(img);
		set->setModality(Data::LABEL);
		return set;
	}

	void copyBytes(void* dst, const void* src, size_t bytes)
	{
#pragma omp parallel
		{
			const size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
			const size_t b = bytes * t / nt, e = bytes * (t + 1) / nt;
			std::memcpy(static_cast<char*>(dst) + b, static_cast<const char*>(src) + b, e - b);
		}
	}

	void BM_DiceCopy(benchmark::State& st)
	{
		const auto a = labelMap(256, 1), b = labelMap(256, 2);
		std::vector<uint8_t> out(2 * a->mem(0)->byteSize(), 1);
		const size_t bytes = a->mem(0)->byteSize();
		for (auto _ : st)
			for (int pass = 0; pass < kDicePasses; ++pass)
			{
				copyBytes(out.data(), a->mem(0)->data(), bytes);
				copyBytes(out.data() + bytes, b->mem(0)->data(), bytes);
			}
	}

	void BM_Dice(benchmark::State& st)
	{
		const auto prediction = labelMap(256, 1), target = labelMap(256, 2);
		DiceMetric dice;
		for (auto _ : st)
		{
			auto r = dice.computeDice(*prediction, *target);
			benchmark::DoNotOptimize(r);
		}
	}

	struct Chain
	{
		MarkovChain chain;
		Eigen::MatrixXd X, logA, B;
		Eigen::VectorXd pi;
	};
	const Chain& chain64()
	{
		static const Chain c = []
		{
			Chain c;
			const int N = 64, M = 16, T = 100000;
			std::mt19937 rng(3);
			std::uniform_real_distribution<double> u(0.05, 1.0);
			Eigen::MatrixXd A(N, N), B(M, N);
			for (Eigen::Index k = 0; k < A.size(); ++k)
				A.data()[k] = u(rng);
			for (Eigen::Index k = 0; k < B.size(); ++k)
				B.data()[k] = u(rng);
			for (int i = 0; i < N; ++i)
				A.col(i) /= A.col(i).sum();
			c.pi = Eigen::VectorXd::Constant(N, 1.0 / N);
			c.X = Eigen::MatrixXd::Zero(M, T);
			std::uniform_int_distribution<int> symbol(0, M - 1);
			for (int t = 0; t < T; ++t)
				c.X(symbol(rng), t) = 1.0;
			c.chain.setTransitionProbabilities(A);
			c.chain.setObservationProbabilities(B);
			c.chain.setInitialProbabilities(c.pi);
			c.logA = A.array().log();
			c.B = B;
			return c;
		}();
		return c;
	}

	void BM_ViterbiPlain(benchmark::State& st)
	{
		const Chain& c = chain64();
		omp_set_num_threads(1);
		for (auto _ : st)
		{
			const int N = int(c.pi.size()), T = int(c.X.cols());
			const Eigen::MatrixXd logE = (c.B.transpose() * c.X).array().log();
			Eigen::MatrixXd delta(N, T);
			Eigen::MatrixXi psi(N, T);
			delta.col(0) = c.pi.array().log() + logE.col(0).array();
			for (int t = 1; t < T; ++t)
				for (int j = 0; j < N; ++j)
				{
					double best = c.logA(j, 0) + (logE(j, t) + delta(0, t - 1));
					int arg = 0;
					for (int i = 1; i < N; ++i)
					{
						const double v = c.logA(j, i) + (logE(j, t) + delta(i, t - 1));
						if (v > best)
						{
							best = v;
							arg = i;
						}
					}
					delta(j, t) = best;
					psi(j, t) = arg;
				}
			std::vector<int> path(static_cast<size_t>(T));
			Eigen::Index s;
			delta.col(T - 1).maxCoeff(&s);
			for (int t = T - 1; t >= 0; --t)
			{
				path[size_t(t)] = int(s);
				if (t > 0)
					s = psi(s, t);
			}
			benchmark::DoNotOptimize(path);
		}
		omp_set_num_threads(omp_get_num_procs());
	}

	void BM_Viterbi(benchmark::State& st)
	{
		const Chain& c = chain64();
		omp_set_num_threads(1);
		for (auto _ : st)
		{
			auto path = c.chain.viterbi(c.X, nullptr, nullptr, nullptr, false, true);
			benchmark::DoNotOptimize(path);
		}
		omp_set_num_threads(omp_get_num_procs());
	}

	void BM_SurfaceDistances(benchmark::State& st)
	{
		static const bool registered = []
		{
			FactoryRegistry::instance().addAlgorithmFactory(makeSegmentationAlgorithmFactory());
			return true;
		}();
		(void)registered;
		// Four balls of radius 20 voxels, predicted 2 voxels further along x.
		const int n = 128, labels = 4;
		const auto make = [&](int shift)
		{
			auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, n, n, n, 1));
			auto* px = static_cast<uint8_t*>(img->mem()->data());
			size_t i = 0;
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < n; ++y)
					for (int x = 0; x < n; ++x, ++i)
					{
						px[i] = 0;
						for (int l = 0; l < labels; ++l)
						{
							const Eigen::Vector3d c(32 + 64 * (l % 2) + shift, 32 + 64 * (l / 2), 64);
							if ((Eigen::Vector3d(x, y, z) - c).norm() <= 20.0)
								px[i] = uint8_t(l + 1);
						}
					}
			auto set = std::make_shared<SharedImageSet>(img);
			set->setModality(Data::LABEL);
			return set;
		};
		const auto prediction = make(2), target = make(0);
		SurfaceDistancesMetric metric(true, int(st.range(0)));
		for (auto _ : st)
		{
			auto r = metric.computeDistances(*prediction, *target);
			benchmark::DoNotOptimize(r);
		}
		st.SetItemsProcessed(int64_t(st.iterations()) * labels);
	}
} // namespace

BENCHMARK(BM_DiceCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Dice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ViterbiPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Viterbi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SurfaceDistances)->Arg(-1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	// Times by the start of a run's name (its arguments and options follow).
	const auto time = [&](const std::string& prefix)
	{
		for (const auto& [name, t] : reporter.times)
			if (name.rfind(prefix, 0) == 0)
				return t;
		return 0.0;
	};
	const auto ratio = [&](const std::string& a, const std::string& b) { return time(b) > 0.0 ? time(a) / time(b) : 0.0; };
	std::cout << "\nRatios\n";
	std::cout << "  DiceMetric / copy x " << kDicePasses << " pass: " << ratio("BM_Dice/", "BM_DiceCopy/") << "  (goal <= 1.5)\n";
	std::cout << "  viterbi / plain loop, one thread: " << ratio("BM_Viterbi/", "BM_ViterbiPlain/") << "  (goal <= 1.2)\n";
	std::cout << "  surface distances per label, 128^3: " << time("BM_SurfaceDistances/-1/") / 4 << " ms uncropped, "
	          << time("BM_SurfaceDistances/3/") / 4 << " ms with crop margin 3\n";
	benchmark::Shutdown();
	return 0;
}
