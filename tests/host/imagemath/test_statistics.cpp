#include "TestImages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	const double kNaN = std::numeric_limits<double>::quiet_NaN();

	template <typename F> auto resultWithThreads(int n, F&& f)
	{
		const int before = omp_get_max_threads();
		omp_set_num_threads(n);
		auto result = f();
		omp_set_num_threads(before);
		return result;
	}

	/// The values that are not NaN, in ascending order.
	std::vector<double> sortedValues(std::vector<double> values)
	{
		values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
		std::sort(values.begin(), values.end());
		return values;
	}

	/// The value of rank floor(q · n) of sorted values.
	double rankOf(const std::vector<double>& sorted, double q)
	{
		return sorted[std::min(size_t(std::floor(q * double(sorted.size()))), sorted.size() - 1)];
	}
} // namespace

TEST(ImageMathStatistics, HistogramsCountEveryValueOnce)
{
	// Channel 0 and channel 1 interleaved; bins of width 2 over [0, 10].
	auto img = makeImage(PixelType::Double, 4, 2, 1, 2, {-1, 5, 0, 5, 1.999, 5, 2, 5, 9.99, kNaN, 10, 5, 11, 5, kNaN, -0.5});
	const Array<const SharedImage> a(*img);
	const std::vector<Histogram> h = a.histogram(5, 0.0, 10.0);
	ASSERT_EQ(h.size(), 2u);
	EXPECT_EQ(h[0].counts, (std::vector<uint64_t>{2, 1, 0, 0, 2}));
	EXPECT_EQ(h[0].below, 1u);
	EXPECT_EQ(h[0].above, 1u);
	EXPECT_EQ(h[0].nan, 1u);
	EXPECT_EQ(h[0].total(), 7u);
	EXPECT_EQ(h[1].counts, (std::vector<uint64_t>{0, 0, 6, 0, 0}));
	EXPECT_EQ(h[1].below, 1u);
	EXPECT_EQ(h[1].nan, 1u);

	// Intensities, not stored values, and every frame of a set counts.
	auto mapped = makeImage(PixelType::UByte, 3, 1, 1, 1, {10, 20, 30}, 0.0, 10.0);
	SharedImageSet set(mapped);
	set.add(makeImage(PixelType::UByte, 3, 1, 1, 1, {40, 40, 0}, 0.0, 10.0));
	EXPECT_EQ(makeArray(set).histogram(4, 0.0, 4.0)[0].counts, (std::vector<uint64_t>{1, 1, 1, 3}));

	for (const auto& [bins, lo, hi] :
	     {std::make_tuple(0, 0.0, 1.0), std::make_tuple(4, 1.0, 1.0), std::make_tuple(4, 0.0, double(INFINITY))})
		EXPECT_THROW(a.histogram(bins, lo, hi), std::invalid_argument) << bins << " " << lo << " " << hi;

	// Any number of threads gives the same counts.
	auto big = makeImage(PixelType::Float, 200, 150, 20, 1);
	float* p = static_cast<float*>(big->mem()->data());
	std::mt19937 rng(3);
	std::normal_distribution<float> normal(0.0f, 1.0f);
	for (size_t i = 0; i < big->mem()->numberOfElements(); ++i)
		p[i] = normal(rng);
	const Array<const SharedImage> b(*big);
	const auto counts = [&](int threads) { return resultWithThreads(threads, [&] { return b.histogram(64, -3.0, 3.0)[0]; }); };
	const Histogram one = counts(1), four = counts(4);
	EXPECT_EQ(one.counts, four.counts);
	EXPECT_EQ(one.total(), 600000u);
}

TEST(ImageMathStatistics, QuantilesSelectTheRankOfTheSortedValues)
{
	// Rank floor(q · n): the upper median of an even count, the largest value at q = 1.
	auto four = makeImage(PixelType::Float, 4, 1, 1, 1, {3, 1, 4, 2});
	const Array<const SharedImage> a(*four);
	EXPECT_EQ(a.median()[0], 3.0);
	const Eigen::MatrixXd q = a.quantiles({0.0, 0.25, 0.5, 0.99, 1.0});
	EXPECT_EQ(q, (Eigen::MatrixXd(1, 5) << 1, 2, 3, 4, 4).finished());
	// Channels apart; NaN is left out; -0.0 counts as 0; a channel of NaN only has no quantile.
	auto two = makeImage(PixelType::Double, 3, 1, 1, 2, {kNaN, kNaN, -0.0, kNaN, -5, kNaN});
	const Eigen::VectorXd m = makeArray(*two).median();
	EXPECT_EQ(m[0], 0.0);
	EXPECT_FALSE(std::signbit(m[0]));
	EXPECT_TRUE(std::isnan(m[1]));
	// Many copies of two neighbouring doubles: the search runs down to the last bit.
	const double one = 1.0, next = std::nextafter(1.0, 2.0);
	auto pairs = makeImage(PixelType::Double, 1000, 200, 1, 1);
	auto* pp = static_cast<double*>(pairs->mem()->data());
	for (size_t i = 0; i < 200000; ++i)
		pp[i] = i < 99999 ? one : next;
	EXPECT_EQ(makeArray(*pairs).quantiles({0.49, 0.5}), (Eigen::MatrixXd(1, 2) << one, next).finished());
	EXPECT_THROW(a.quantile(1.5), std::invalid_argument);
	EXPECT_THROW(a.quantile(kNaN), std::invalid_argument);

	// Large images against a sorted copy: smooth values (few passes), heavy ties (every digit), negatives and
	// NaN, a shift and scale, and frames of a set pooled; on one thread and on four.
	std::mt19937 rng(11);
	std::normal_distribution<double> normal(100.0, 40.0);
	std::uniform_int_distribution<int> tie(0, 9);
	auto smooth = makeImage(PixelType::Double, 200, 100, 8, 1);
	auto ties = makeImage(PixelType::Short, 160, 128, 8, 1, {}, 1000.0, 0.5);
	auto* ps = static_cast<double*>(smooth->mem()->data());
	auto* pt = static_cast<int16_t*>(ties->mem()->data());
	std::vector<double> smoothValues, tieValues;
	for (size_t i = 0; i < smooth->mem()->numberOfElements(); ++i)
	{
		ps[i] = i % 1000 == 0 ? kNaN : normal(rng);
		smoothValues.push_back(ps[i]);
	}
	for (size_t i = 0; i < ties->mem()->numberOfElements(); ++i)
	{
		pt[i] = int16_t(tie(rng) == 0 ? -2000 + tie(rng) : 700);
		tieValues.push_back(pt[i] / 0.5 - 1000.0);
	}
	SharedImageSet frames(std::shared_ptr<SharedImage>(smooth->clone()));
	frames.add(makeImage(PixelType::Double, 2, 1, 1, 1, {-1e300, 1e300}));
	std::vector<double> frameValues = smoothValues;
	frameValues.push_back(-1e300);
	frameValues.push_back(1e300);

	const std::vector<double> fractions = {0.0, 0.01, 0.5, 0.97, 1.0};
	smoothValues = sortedValues(smoothValues);
	tieValues = sortedValues(tieValues);
	frameValues = sortedValues(frameValues);
	for (const int threads : {1, 4})
	{
		const Eigen::MatrixXd s = resultWithThreads(threads, [&] { return makeArray(*smooth).quantiles(fractions); });
		const Eigen::MatrixXd t = resultWithThreads(threads, [&] { return makeArray(*ties).quantiles(fractions); });
		const Eigen::MatrixXd f = resultWithThreads(threads, [&] { return makeArray(frames).quantiles(fractions); });
		for (size_t i = 0; i < fractions.size(); ++i)
		{
			EXPECT_EQ(s(0, Eigen::Index(i)), rankOf(smoothValues, fractions[i])) << fractions[i];
			EXPECT_EQ(t(0, Eigen::Index(i)), rankOf(tieValues, fractions[i])) << fractions[i];
			EXPECT_EQ(f(0, Eigen::Index(i)), rankOf(frameValues, fractions[i])) << fractions[i];
		}
	}
}

TEST(ImageMathStatistics, PooledQuantilesTakeEveryChannelTogether)
{
	// Two channels of three pixels: the six values 1..6 pooled, against a sorted copy.
	auto img = makeImage(PixelType::Float, 3, 1, 1, 2, {6, 1, 5, 2, 4, 3});
	const Array<const SharedImage> a(*img);
	EXPECT_EQ(a.pooledQuantiles({0.0, 0.5, 1.0}), Eigen::Vector3d(1, 4, 6));
	EXPECT_EQ(a.median(), Eigen::Vector2d(5, 2)); // per channel, for contrast
	// NaN is left out; nothing left gives NaN.
	auto holes = makeImage(PixelType::Double, 2, 2, 1, 3, {kNaN, 7, 1, kNaN, kNaN, kNaN, 3, kNaN, 5, kNaN, kNaN, 9});
	EXPECT_EQ(makeArray(*holes).pooledQuantiles({0.0, 0.4, 1.0}), Eigen::Vector3d(1, 5, 9));
	auto none = makeImage(PixelType::Double, 2, 1, 1, 2, {kNaN, kNaN, kNaN, kNaN});
	EXPECT_TRUE(std::isnan(makeArray(*none).pooledQuantiles({0.5})[0]));

	// A large four-channel volume on one thread and on four, against a sorted copy.
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> u(-50.0, 50.0);
	auto big = makeImage(PixelType::Float, 64, 64, 16, 4);
	auto* p = static_cast<float*>(big->mem()->data());
	std::vector<double> values;
	for (size_t i = 0; i < big->mem()->numberOfElements(); ++i)
		values.push_back(p[i] = float(std::round(u(rng)) + (i % 4)));
	values = sortedValues(values);
	const std::vector<double> fractions = {0.0, 0.02, 0.5, 0.98, 1.0};
	for (const int threads : {1, 4})
	{
		const Eigen::VectorXd q = resultWithThreads(threads, [&] { return makeArray(*big).pooledQuantiles(fractions); });
		for (size_t i = 0; i < fractions.size(); ++i)
			EXPECT_EQ(q[Eigen::Index(i)], rankOf(values, fractions[i])) << fractions[i];
	}
}

TEST(ImageMathStatistics, TheNthNonZeroElementInMemoryOrder)
{
	// Elements of a 3x2x1 image of two channels, then a second frame.
	auto first = makeImage(PixelType::UByte, 3, 2, 1, 2, {0, 0, 4, 0, 0, 0, 0, 7, 0, 0, 9, 1});
	SharedImageSet set(first);
	set.add(makeImage(PixelType::UByte, 3, 2, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
	const auto a = makeArray(set);
	const ElementLocation expected[] = {{1, 0, 0, 0, 0}, {0, 1, 0, 1, 0}, {2, 1, 0, 0, 0}, {2, 1, 0, 1, 0}, {2, 1, 0, 1, 1}};
	for (uint64_t k = 0; k < 5; ++k)
	{
		const auto at = a.nthNonZero(k);
		ASSERT_TRUE(at) << k;
		EXPECT_TRUE(*at == expected[k]) << k << ": " << at->x << " " << at->y << " " << at->z << " " << at->channel << " " << at->frame;
	}
	EXPECT_FALSE(a.nthNonZero(5));
	EXPECT_TRUE(makeArray(*first).channel(1).nthNonZero(1) == (ElementLocation{2, 1, 0, 0, 0}));

	// A large mask on any number of threads: the same element as a plain walk finds.
	auto big = makeImage(PixelType::UByte, 257, 130, 19, 1);
	auto* p = static_cast<uint8_t*>(big->mem()->data());
	std::vector<size_t> hits;
	for (size_t i = 0; i < big->mem()->numberOfElements(); ++i)
		if ((p[i] = uint8_t((i * 2654435761u >> 13) % 97 == 0)))
			hits.push_back(i);
	const auto mask = makeArray(*big) > 0.5;
	for (const uint64_t k : {uint64_t(0), uint64_t(hits.size() / 2), uint64_t(hits.size() - 1)})
		for (const int threads : {1, 4})
		{
			const auto at = resultWithThreads(threads, [&] { return mask.nthNonZero(k); });
			ASSERT_TRUE(at);
			EXPECT_EQ(big->descriptor().index(at->x, at->y, at->z), hits[k]) << k << " on " << threads;
		}
}

TEST(ImageMathStatistics, JointCountsOfTwoLabelImagesMatchAPlainCount)
{
	// Counts of stored pairs by a plain walk over both buffers.
	const auto plainCounts = [](const SharedImage& a, const SharedImage& b)
	{
		std::vector<uint64_t> counts(256 * 256, 0);
		const auto* pa = static_cast<const uint8_t*>(a.mem()->data());
		const auto* pb = static_cast<const uint8_t*>(b.mem()->data());
		for (size_t i = 0; i < a.mem()->numberOfElements(); ++i)
			++counts[size_t(pa[i]) * 256 + pb[i]];
		return counts;
	};
	const auto fill = [](SharedImage& img, auto&& value)
	{
		auto* p = static_cast<uint8_t*>(img.mem()->data());
		for (size_t i = 0; i < img.mem()->numberOfElements(); ++i)
			p[i] = uint8_t(value(i));
	};
	std::mt19937 rng(7);
	std::uniform_int_distribution<int> any(0, 255), rare(0, 15);

	// Large enough for several threads; two channels, so that elements (not pixels) pair. The first image's values
	// grow along the slices, so later parts of it reach values earlier ones did not; runs of equal pairs, every value
	// somewhere, and a shift and scale on both, which the counts ignore: they count stored values.
	const int w = 71, h = 53, d = 37, c = 2;
	auto first = makeImage(PixelType::UByte, w, h, d, c, {}, 3.0, 0.5);
	auto second = makeImage(PixelType::UByte, w, h, d, c, {}, -1.0, 2.0);
	const size_t slice = size_t(w) * h * c;
	fill(*first, [&](size_t i) { return rare(rng) == 0 ? any(rng) : int(i / slice * 7 % 256); });
	fill(*second, [&](size_t i) { return rare(rng) == 0 ? any(rng) : int((i / 16) % 5); });
	const std::vector<uint64_t> expected = plainCounts(*first, *second);
	ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](uint64_t n) { return n > 0; }), 1000);
	// Most threads first: the tables of fewer threads may then lie where earlier counts were left.
	for (const int threads : {omp_get_num_procs(), 3, 1, 1})
		EXPECT_EQ(resultWithThreads(threads, [&] { return jointCounts(*first->mem(), *second->mem()); }), expected) << threads << " threads";

	// A small image stays on one thread; the order of the images matters.
	auto small = makeImage(PixelType::UByte, 4, 3, 1, 1, {0, 1, 1, 255, 2, 2, 2, 0, 9, 9, 9, 9});
	auto other = makeImage(PixelType::UByte, 4, 3, 1, 1, {0, 1, 2, 255, 2, 2, 2, 1, 0, 0, 0, 9});
	std::vector<uint64_t> pairs(256 * 256, 0);
	for (const auto& [a, b, n] :
	     {std::make_tuple(0, 0, 1), std::make_tuple(1, 1, 1), std::make_tuple(1, 2, 1), std::make_tuple(255, 255, 1),
	      std::make_tuple(2, 2, 3), std::make_tuple(0, 1, 1), std::make_tuple(9, 0, 3), std::make_tuple(9, 9, 1)})
		pairs[size_t(a) * 256 + size_t(b)] = uint64_t(n);
	EXPECT_EQ(jointCounts(*small->mem(), *other->mem()), pairs);
	EXPECT_EQ(jointCounts(*other->mem(), *small->mem())[2 * 256 + 1], 1u);

	// Other pixel types, extents or channel counts are refused before anything is counted.
	const auto refused = [](const SharedImage& a, const SharedImage& b)
	{ EXPECT_THROW(jointCounts(*a.mem(), *b.mem()), std::invalid_argument); };
	refused(*makeImage(PixelType::UShort, 4, 3, 1, 1), *other);
	refused(*small, *makeImage(PixelType::Byte, 4, 3, 1, 1));
	refused(*small, *makeImage(PixelType::UByte, 3, 4, 1, 1));
	refused(*small, *makeImage(PixelType::UByte, 4, 3, 1, 2));
}

TEST(ImageMathStatistics, ValueCountsOfEveryStoredValue)
{
	// Stored values counted over every channel, by their offset from the type's lowest value.
	const struct
	{
		PixelType type;
		std::vector<double> values;
		int64_t lowest;
	} rows[] = {
	    {PixelType::UByte, {0, 5, 5, 255, 5, 0}, 0},
	    {PixelType::Byte, {-128, -1, 0, 127, -1, -1}, -128},
	    {PixelType::UShort, {0, 65535, 300, 300, 1, 1}, 0},
	    {PixelType::Short, {-32768, -5, 7, 7, 32767, -5}, -32768},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(pixelTypeName(r.type));
		const auto img = makeImage(r.type, 3, 1, 1, 2, r.values, 4.0, 2.0); // shift and scale play no part
		const std::vector<uint64_t> counts = valueCounts(*img->mem());
		std::map<int64_t, uint64_t> expected;
		for (double v : r.values)
			++expected[int64_t(v)];
		EXPECT_EQ(counts.size(), r.type == PixelType::UByte || r.type == PixelType::Byte ? 256u : 65536u);
		for (size_t i = 0; i < counts.size(); ++i)
		{
			const auto it = expected.find(int64_t(i) + r.lowest);
			EXPECT_EQ(counts[i], it == expected.end() ? 0u : it->second) << i;
		}
	}

	// A large image counts alike on any number of threads.
	std::vector<double> many(300000);
	for (size_t i = 0; i < many.size(); ++i)
		many[i] = double((i * 7919) % 1000);
	const auto big = makeImage(PixelType::UShort, 600, 500, 1, 1, many);
	const int before = omp_get_max_threads();
	omp_set_num_threads(1);
	const auto one = valueCounts(*big->mem());
	omp_set_num_threads(4);
	const auto four = valueCounts(*big->mem());
	omp_set_num_threads(before);
	EXPECT_EQ(one, four);
	EXPECT_EQ(one[0], 300u);
	EXPECT_EQ(one[999], 300u);
	EXPECT_EQ(one[1000], 0u);
	EXPECT_THROW(valueCounts(*makeImage(PixelType::Float, 2, 1, 1, 1)->mem()), std::invalid_argument);
}
