// Metrics and the Markov chain against baselines measured in the same run:
//  - DiceMetric on a 256³ uint8 pair with 8 labels against a copy of the same bytes, once per pass the metric
//    makes over them (one: a joint count of both maps), goal <= 1.5;
//  - viterbi (log domain, 64 states, 10^5 steps, one thread) against a plain loop of the same recursion,
//    goal <= 1.2;
//  - SurfaceDistancesMetric on a 256³ pair with 8 labels (symmetric, without and with a crop margin) against
//    the host's distance transform of one mask on the whole grid once, the floor of the old way (two such
//    transforms and two meshes of the whole grid per label).

#include "host/imaging/FactoryRegistry.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/DistanceTransformAlgorithm.h"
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

	/// Eight ellipsoids of different sizes in a 256³ map of spacing 0.8 x 0.8 x 1.5 mm (target), and the same
	/// moved by up to 3 voxels, resized by up to 7 % and with a wavy surface (prediction), as
	/// compare_surface_distances.py makes them.
	const std::pair<std::shared_ptr<SharedImageSet>, std::shared_ptr<SharedImageSet>>& ellipsoidPair()
	{
		static const auto pair = []
		{
			const int n = 256, labels = 8;
			std::mt19937 rng(0);
			std::uniform_real_distribution<double> u(0.0, 1.0);
			ImageDescriptor d(PixelType::UByte, n, n, n, 1);
			d.setSpacing(Eigen::Vector3d(0.8, 0.8, 1.5));
			auto target = std::make_shared<SharedImage>(d), prediction = std::make_shared<SharedImage>(d);
			auto* t = static_cast<uint8_t*>(target->mem()->data());
			auto* p = static_cast<uint8_t*>(prediction->mem()->data());
			for (int l = 1; l <= labels; ++l)
			{
				Eigen::Vector3d centre, radii, moved, resized;
				for (int a = 0; a < 3; ++a)
				{
					centre[a] = (0.25 + 0.5 * u(rng)) * n;
					radii[a] = (0.06 + 0.14 * u(rng)) * n;
					moved[a] = centre[a] + 6.0 * u(rng) - 3.0;
					resized[a] = radii[a] * (0.93 + 0.14 * u(rng));
				}
#pragma omp parallel for
				for (int z = 0; z < n; ++z)
					for (int y = 0; y < n; ++y)
						for (int x = 0; x < n; ++x)
						{
							const Eigen::Vector3d v(x, y, z);
							const size_t i = (size_t(z) * n + size_t(y)) * n + size_t(x);
							if ((v - centre).cwiseQuotient(radii).squaredNorm() <= 1.0)
								t[i] = uint8_t(l);
							const double wave = 0.06 * std::sin(x / 7.0) * std::cos(y / 9.0) * std::sin(z / 5.0 + l);
							if ((v - moved).cwiseQuotient(resized).squaredNorm() <= 1.0 + wave)
								p[i] = uint8_t(l);
						}
			}
			auto targetSet = std::make_shared<SharedImageSet>(target), predictionSet = std::make_shared<SharedImageSet>(prediction);
			targetSet->setModality(Data::LABEL);
			predictionSet->setModality(Data::LABEL);
			return std::make_pair(predictionSet, targetSet);
		}();
		return pair;
	}

	/// Surface distances of the ellipsoid pair, symmetric, without (-1) and with a crop margin.
	void BM_SurfaceDistances(benchmark::State& st)
	{
		static const bool registered = []
		{
			FactoryRegistry::instance().addAlgorithmFactory(makeSegmentationAlgorithmFactory());
			return true;
		}();
		(void)registered;
		const auto& [prediction, target] = ellipsoidPair();
		SurfaceDistancesMetric metric(true, int(st.range(0)));
		for (auto _ : st)
		{
			auto r = metric.computeDistances(*prediction, *target);
			benchmark::DoNotOptimize(r);
		}
	}

	/// The floor: the host's distance transform of one label's mask on the whole grid, once.
	void BM_DistanceTransformWholeGrid(benchmark::State& st)
	{
		const auto& target = ellipsoidPair().second;
		auto mask = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(target->get(0)->descriptor()));
		auto* m = static_cast<uint8_t*>(mask->get(0)->mem()->data());
		const auto* t = static_cast<const uint8_t*>(target->get(0)->mem()->data());
		for (uint64_t i = 0; i < target->get(0)->descriptor().numberOfElements(); ++i)
			m[i] = t[i] == 1;
		DistanceTransformAlgorithm transform(mask.get());
		for (auto _ : st)
		{
			transform.compute();
			auto out = transform.takeOutput();
			benchmark::DoNotOptimize(out);
		}
	}
} // namespace

BENCHMARK(BM_DiceCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Dice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ViterbiPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Viterbi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DistanceTransformWholeGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SurfaceDistances)->Arg(-1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
	std::cout << "  surface distances, 256^3 x 8 labels / one distance transform of the whole grid: "
	          << ratio("BM_SurfaceDistances/-1/", "BM_DistanceTransformWholeGrid/") << " uncropped, "
	          << ratio("BM_SurfaceDistances/3/", "BM_DistanceTransformWholeGrid/") << " with crop margin 3\n";
	benchmark::Shutdown();
	return 0;
}
