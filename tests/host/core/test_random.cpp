/*
 * Checks the random engine, the generator and its distributions against pinned values, statistical
 * moments and edge cases. Generators are built from fixed seeds, so a statistical check gives the
 * same verdict on repeated runs instead of failing by chance. Several tests run two generators
 * from one seed in step: equal results and equal engines show that both paths consume the same
 * draws. Because a draw advances the engine, the order of calls within a test is part of what it
 * expects.
 */
#include "host/core/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

using namespace Quorvane::Random;

namespace
{
	// The variance here divides by count, not count - 1; at 100000 draws the difference is far
	// below the tolerances used.
	struct Moments
	{
		double mean = 0.0;
		double variance = 0.0;
	};

	// Calls draw exactly count times and keeps two running sums instead of the values. count must
	// be positive, as it is the divisor.
	Moments sample(const std::function<double()>& draw, int count)
	{
		double sum = 0.0, sumSquares = 0.0;
		for (int i = 0; i < count; ++i)
		{
			const double v = draw();
			sum += v;
			sumSquares += v * v;
		}
		Moments m;
		m.mean = sum / count;
		// Mean of the squares minus the square of the mean: draws 1 and 3 give 10 / 2 - 2 * 2 = 1.
		m.variance = sumSquares / count - m.mean * m.mean;
		return m;
	}
}

TEST(Random, SeededSequencesArePinned)
{
	// The same seed must give these values on every platform and standard library.
	Pcg64Engine defaultEngine;
	EXPECT_EQ(defaultEngine(), 14951315693135216709ULL);
	EXPECT_EQ(defaultEngine(), 1541401459199960700ULL);
	EXPECT_EQ(defaultEngine(), 3670514919227316241ULL);

	Pcg64Engine seeded(42);
	EXPECT_EQ(seeded(), 2915081201720324186ULL);
	EXPECT_EQ(seeded(), 13533757442135995717ULL);
	EXPECT_EQ(seeded(), 13172715927431628928ULL);

	// Starts from the same state as the engine above, so the three integers are its raw outputs
	// modulo 100: ...186 gives 86, ...717 gives 17 and ...928 gives 28. The later values depend on
	// how many draws the earlier calls take, so inserting or reordering calls changes them.
	Generator g(42);
	EXPECT_EQ(g.getUniformInteger<int>(0, 99), 86);
	EXPECT_EQ(g.getUniformInteger<int>(0, 99), 17);
	EXPECT_EQ(g.getUniformInteger<int>(0, 99), 28);
	EXPECT_EQ(g.getUniformReal<double>(0.0, 1.0), 0.74755081494753417);
	EXPECT_EQ(g.getUniformReal<double>(-5.0, 5.0), -0.49576893799607813);
	EXPECT_EQ(g.getUniformReal<float>(0.0f, 1.0f), 0.647319138f);
	// The tolerance leaves room for last-digit differences in floating-point math, unlike the
	// exact comparisons around it.
	EXPECT_NEAR(g.getNormal(0.0, 1.0), -2.358711468846634, 1e-12);
	EXPECT_EQ(g.getBinomial<long long>(1000, 0.3), 276);
	EXPECT_EQ(g.getPoisson<long long>(50.0), 39);
	EXPECT_NEAR(g.getBeta(2.0, 3.0), 0.57795246723370997, 1e-12);
}

TEST(Random, ReseedAndCopyReproduceTheStream)
{
	Generator g;
	EXPECT_EQ(g.engine(), Pcg64Engine(Pcg64Engine::defaultSeed));

	g.reseed(7);
	std::vector<uint64_t> first;
	for (int i = 0; i < 5; ++i)
		first.push_back(g());
	g.reseed(7);
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(g(), first[i]);

	// A copy continues from the same state, independently of the original.
	Generator copy = g;
	std::vector<double> fromOriginal, fromCopy;
	for (int i = 0; i < 10; ++i)
		fromOriginal.push_back(g.getNormal(0.0, 1.0));
	for (int i = 0; i < 10; ++i)
		fromCopy.push_back(copy.getNormal(0.0, 1.0));
	EXPECT_EQ(fromOriginal, fromCopy);

	Pcg64Engine engine(99);
	Pcg64Engine engineCopy = engine;
	// Skipping three outputs must leave the same state as drawing and dropping three.
	engine.discard(3);
	engineCopy();
	engineCopy();
	engineCopy();
	EXPECT_EQ(engine, engineCopy);
}

TEST(Random, UniformIntegersStayInRangeAndHitEveryValue)
{
	Generator g(1);
	// The result type comes from a, and std::min needs both bounds to have that same type. A
	// failing ASSERT leaves just this lambda, so the following ranges are still checked.
	auto check = [&](auto a, auto b, bool everyValue) {
		using T = decltype(a);
		std::set<T> seen;
		for (int i = 0; i < 4000; ++i)
		{
			const T v = g.getUniformInteger<T>(a, b);
			ASSERT_GE(v, std::min(a, b));
			ASSERT_LE(v, std::max(a, b));
			seen.insert(v);
		}
		if (everyValue)
		{
			// The small types are promoted to int before subtracting: 127 - (-128) + 1 = 256
			// values, which 4000 draws miss with negligible probability.
			EXPECT_EQ(seen.size(), static_cast<size_t>(std::max(a, b) - std::min(a, b)) + 1);
		}
	};
	check(-3, 3, true);
	check(3, -3, true); // swapped bounds are put in order
	check(5, 5, true);
	check(0u, 1u, true);
	check(0ul, 9ul, true);
	check(int8_t(-128), int8_t(127), true);
	check(uint8_t(0), uint8_t(255), true);
	// No coverage check here: max - min would overflow the signed type, and 4000 draws could not
	// reach all the values anyway.
	check(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), false);
	check(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), false);

	// The full 64-bit range is one raw draw.
	Generator a(5), b(5);
	EXPECT_EQ(a.getUniformInteger<uint64_t>(0, std::numeric_limits<uint64_t>::max()), b());
}

TEST(Random, UniformIntegersAreUnbiased)
{
	// A range that does not divide 2^64 evenly: every value within 3 % of its expected count.
	Generator g(11);
	std::vector<int> counts(6, 0);
	// 20000 hits are expected per value, with a standard deviation of about 129, so the tolerance
	// of 600 is roughly 4.6 deviations.
	const int draws = 120000;
	for (int i = 0; i < draws; ++i)
		++counts[static_cast<size_t>(g.getUniformInteger<int>(0, 5))];
	for (int c : counts)
		EXPECT_NEAR(c, draws / 6, draws / 6 * 0.03);
}

TEST(Random, UniformRealsStayBelowTheUpperBound)
{
	Generator g(3);
	// Neighbouring floats, so lo is the sole value in [lo, hi). Plain rounding of lo + (hi - lo) *
	// u would return hi for u above one half.
	const float lo = 1.0f, hi = std::nextafter(1.0f, 2.0f);
	for (int i = 0; i < 1000; ++i)
		EXPECT_EQ(g.getUniformReal<float>(lo, hi), lo);
	for (int i = 0; i < 10000; ++i)
	{
		const float f = g.getUniformReal<float>(0.0f, 1.0f);
		ASSERT_GE(f, 0.0f);
		ASSERT_LT(f, 1.0f);
		const double d = g.getUniformReal<double>(-2.0, 3.0);
		ASSERT_GE(d, -2.0);
		ASSERT_LT(d, 3.0);
	}
	// A span wider than the largest double still gives finite values.
	const double wide = g.getUniformReal<double>(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
	EXPECT_TRUE(std::isfinite(wide));
}

TEST(Random, DistributionsHaveTheirMoments)
{
	struct Case
	{
		const char* name;
		std::function<double(Generator&)> draw;
		double mean;
		double variance;
	};
	// Expected values follow the textbook formulas: (b - a)^2 / 12 for a real interval, (n^2 - 1)
	// / 12 for n integers, shape * scale^2 for gamma and n * p * (1 - p) for binomial, such as 20
	// * 0.3 * 0.7 = 4.2. The parameters run from tiny to very large means, so a sampler that
	// changes method with size is tested across that span.
	const std::vector<Case> cases = {
		{"uniform real", [](Generator& g) { return g.getUniformReal(-1.0, 3.0); }, 1.0, 16.0 / 12.0},
		{"uniform int", [](Generator& g) { return g.getUniformInteger(0, 9); }, 4.5, 99.0 / 12.0},
		{"normal", [](Generator& g) { return g.getNormal(2.0, 3.0); }, 2.0, 9.0},
		{"gamma 0.5", [](Generator& g) { return g.getGamma(0.5); }, 0.5, 0.5},
		{"gamma 4 scale 2", [](Generator& g) { return g.getGamma(4.0, 2.0); }, 8.0, 16.0},
		{"beta 2 5", [](Generator& g) { return g.getBeta(2.0, 5.0); }, 2.0 / 7.0, 10.0 / (49.0 * 8.0)},
		{"binomial 1 trial", [](Generator& g) { return g.getBinomial(1, 0.25); }, 0.25, 0.1875},
		{"binomial 20 0.3", [](Generator& g) { return g.getBinomial(20, 0.3); }, 6.0, 4.2},
		{"binomial 1000 0.7", [](Generator& g) { return g.getBinomial(1000, 0.7); }, 700.0, 210.0},
		{"binomial 10^7 0.01", [](Generator& g) { return g.getBinomial<int64_t>(10000000, 0.01); }, 1e5, 99000.0},
		{"poisson 3.5", [](Generator& g) { return g.getPoisson(3.5); }, 3.5, 3.5},
		{"poisson 200", [](Generator& g) { return g.getPoisson(200.0); }, 200.0, 200.0},
		{"poisson 10^6", [](Generator& g) { return g.getPoisson(1e6); }, 1e6, 1e6},
	};
	const int count = 100000;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A fresh generator per case keeps the results independent of the order of the list;
		// adding a case does not disturb the others.
		Generator g(2024);
		const Moments m = sample([&] { return c.draw(g); }, count);
		// Five standard errors for the mean; 5 % for the variance at this sample size.
		EXPECT_NEAR(m.mean, c.mean, 5.0 * std::sqrt(c.variance / count));
		EXPECT_NEAR(m.variance, c.variance, 0.05 * c.variance);
	}
}

TEST(Random, DegenerateParametersDecideWithoutDrawing)
{
	Generator g(8);
	// A snapshot of the state: any draw taken by the calls below would make the comparison fail.
	const Pcg64Engine before = g.engine();
	EXPECT_EQ(g.getBinomial(0, 0.5), 0);
	EXPECT_EQ(g.getBinomial(12, 0.0), 0);
	EXPECT_EQ(g.getBinomial(12, 1.0), 12);
	EXPECT_EQ(g.getPoisson(0.0), 0);
	EXPECT_EQ(g.engine(), before);

	// Stands after the state comparison, so just the value is tested: zero deviation returns the
	// mean exactly.
	EXPECT_EQ(g.getNormal(4.0, 0.0), 4.0);
	EXPECT_GE(g.getBinomial(1, 0.5), 0);
	EXPECT_NE(g.engine(), before);

	// Huge means do not overflow and saturate to the result type.
	EXPECT_NEAR(static_cast<double>(g.getPoisson<int64_t>(1e20 / 16)), 1e20 / 16, 1e12);
	// The deviation at this mean is about 1e6, so draws lie far above the int maximum of about
	// 2.1e9 and must be clamped.
	EXPECT_EQ(g.getPoisson<int>(1e12), std::numeric_limits<int>::max());
	// An unclamped conversion could come out negative.
	EXPECT_GE(g.getPoisson<int64_t>(std::numeric_limits<double>::max()), int64_t(0));
}

TEST(Random, InvalidParametersThrow)
{
	Generator g;
	// The NaN cases matter because comparisons such as p < 0 or p > 1 are false for NaN; a check
	// written that way would let it through.
	const std::vector<std::function<void()>> calls = {
		[&] { g.getNormal(0.0, -1.0); },
		[&] { g.getNormal(0.0, std::nan("")); },
		[&] { g.getGamma(0.0); },
		[&] { g.getGamma(2.0, -1.0); },
		[&] { g.getBeta(1.0, 0.0); },
		[&] { g.getBinomial(10, 1.5); },
		[&] { g.getBinomial(10, std::nan("")); },
		[&] { g.getBinomial(-1, 0.5); },
		[&] { g.getPoisson(-1.0); },
		[&] { g.getPoisson(std::numeric_limits<double>::infinity()); },
	};
	for (size_t i = 0; i < calls.size(); ++i)
	{
		// The index names the failing call, as the lambdas look alike in the output.
		SCOPED_TRACE(i);
		EXPECT_THROW(calls[i](), std::invalid_argument);
	}
}

TEST(Random, GetVariateDrawsFromTheGenerator)
{
	// Both start equal and must stay in step: if one form consumed a different number of draws,
	// later lines or the final engine comparison would fail.
	Generator a(77), b(77);
	EXPECT_EQ(a.getVariate<BinomialDistribution<int>>(10, 0.5), b.getBinomial<int>(10, 0.5));
	EXPECT_EQ(a.getVariate(PoissonDistribution<int>(4.0)), b.getPoisson<int>(4.0));
	EXPECT_EQ(a.getVariate(NormalDistribution<double>(1.0, 2.0)), b.getNormal(1.0, 2.0));
	EXPECT_EQ(a.getVariate(BetaDistribution<float>(2.0f, 2.0f)), b.getBeta(2.0f, 2.0f));
	EXPECT_EQ(a.getVariate(GammaDistribution<double>(3.0)), b.getGamma(3.0));
	EXPECT_EQ(a.getVariate(UniformIntDistribution<unsigned>(1, 6)), b.getUniformInteger(1u, 6u));
	EXPECT_EQ(a.getVariate(UniformRealDistribution<double>(0.0, 2.0)), b.getUniformReal(0.0, 2.0));
	EXPECT_EQ(a.engine(), b.engine());
}

TEST(Random, StreamsAreSeparateSequences)
{
	// The same seed on another stream shares no draws with the default stream, and restarts alike.
	Generator plain(31), other(31), again(0);
	other.reseed(31, 1);
	again.reseed(31, 1);
	std::set<uint64_t> fromPlain;
	for (int i = 0; i < 1000; ++i)
		fromPlain.insert(plain());
	for (int i = 0; i < 1000; ++i)
	{
		const uint64_t v = other();
		EXPECT_EQ(fromPlain.count(v), 0u) << i;
		EXPECT_EQ(again(), v) << i;
	}
	// Stream 0 given explicitly is not the default stream.
	EXPECT_NE(Pcg64Engine(31, 0), Pcg64Engine(31));
	Pcg64Engine reseeded(5);
	reseeded.seed(31, 1);
	EXPECT_EQ(reseeded, Pcg64Engine(31, 1));
}

TEST(Random, ReversedBoundsDrawFromTheMirroredInterval)
{
	// a + (b - a)·u with u in [0, 1): values in (b, a], a itself when u = 0, the mean halfway.
	Generator g(17);
	double sum = 0.0;
	const int n = 20000;
	for (int i = 0; i < n; ++i)
	{
		// With a = 3 and b = -1, u = 0.25 gives 3 - 4 * 0.25 = 2.
		const double d = g.getUniformReal(3.0, -1.0);
		ASSERT_GT(d, -1.0);
		ASSERT_LE(d, 3.0);
		sum += d;
		const float f = g.getUniformReal(1.0f, std::nextafter(1.0f, 0.0f));
		ASSERT_EQ(f, 1.0f); // only a lies in (b, a]
	}
	EXPECT_NEAR(sum / n, 1.0, 5.0 * std::sqrt(16.0 / 12.0 / n));
	EXPECT_EQ(g.getUniformReal(2.5, 2.5), 2.5);

	// The first draw of a fresh generator, by hand: u = top 53 bits · 2^-53.
	Generator a(42), b(42);
	// Dropping 11 of 64 bits leaves 53, which a double holds exactly, so u is at most 1 - 2^-53.
	// For seed 42 u is about 0.158 and the result about 2.368.
	const double u = double(b() >> 11) * 0x1.0p-53;
	EXPECT_EQ(a.getUniformReal(3.0, -1.0), 3.0 + (-1.0 - 3.0) * u);
}

TEST(Random, WholeRangesOfTheIntegerTypes)
{
	// The ranges the operations draw seeds from, whole: the mean is the middle of the range.
	Generator g(23);
	const int n = 20000;
	double sumUnsigned = 0.0, sumInt = 0.0;
	for (int i = 0; i < n; ++i)
	{
		// The number of values, 2^32, does not fit in unsigned and would wrap to 0 if computed in
		// that type.
		sumUnsigned += double(g.getUniformInteger<unsigned>(0u, 4294967295u));
		sumInt += double(g.getUniformInteger<int>(0, 2147483647));
	}
	const double sdUnsigned = 4294967296.0 / std::sqrt(12.0);
	EXPECT_NEAR(sumUnsigned / n, 2147483647.5, 5.0 * sdUnsigned / std::sqrt(double(n)));
	// Half as wide a range, hence half the deviation.
	EXPECT_NEAR(sumInt / n, 1073741823.5, 5.0 * sdUnsigned / 2.0 / std::sqrt(double(n)));
}
