#include "TestImages.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <limits>
#include <string>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
}

TEST(ImageMathReduction, PerChannelValuesAndLocations)
{
	// Three pixels in a 3x1 image, two channels: channel 0 (4, -1, -1), channel 1 (NaN, 9, 9).
	auto img = makeImage(PixelType::Double, 3, 1, 1, 2, {4, NaN, -1, 9, -1, 9});
	const Array<SharedImage> a(*img);

	std::vector<Eigen::Vector4i> at{Eigen::Vector4i(7, 7, 7, 7)};
	const Eigen::VectorXd lo = a.min(&at), hi = a.max(&at);
	EXPECT_EQ(lo, Eigen::Vector2d(-1, 9));
	EXPECT_EQ(hi, Eigen::Vector2d(4, 9));
	// Locations are appended, one per channel; ties keep the first pixel.
	ASSERT_EQ(at.size(), 5u);
	EXPECT_EQ(at[1], Eigen::Vector4i(1, 0, 0, 0));
	EXPECT_EQ(at[2], Eigen::Vector4i(1, 0, 0, 0));
	EXPECT_EQ(at[3], Eigen::Vector4i(0, 0, 0, 0));
	EXPECT_EQ(at[4], Eigen::Vector4i(1, 0, 0, 0));

	const Eigen::VectorXd sum = a.sum();
	EXPECT_EQ(sum[0], 2.0);
	EXPECT_TRUE(std::isnan(sum[1]));
	EXPECT_EQ(a.countNonZero(), Eigen::Vector2d(3, 3)); // NaN is not zero
	EXPECT_EQ((a.channel(0) > 0.0).countNonZero()[0], 1.0);
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Pixel).channel(0).sum()[0], 3.0);
}

TEST(ImageMathReduction, NothingToCount)
{
	auto nan = makeImage(PixelType::Float, 2, 1, 1, 1, {NaN, NaN});
	std::vector<Eigen::Vector4i> at;
	EXPECT_EQ(makeArray(*nan).max(&at)[0], std::numeric_limits<double>::lowest());
	EXPECT_EQ(makeArray(*nan).min()[0], std::numeric_limits<double>::max());
	EXPECT_EQ(at, (std::vector<Eigen::Vector4i>{Eigen::Vector4i(-1, -1, -1, 0)}));

	EXPECT_EQ(makeArray(*nan).block({0, 0, 0}, {0, 1, 1}).sum(), Eigen::VectorXd::Zero(1));
	EXPECT_EQ(Scalar<double>(2.5).sum()[0], 2.5);
}

TEST(ImageMathReduction, LargeSumsAreExactToTheirOrder)
{
	// Integers below 2^53 add exactly whatever the order; the sum of squares checks the double arithmetic.
	auto img = makeImage(PixelType::UShort, 1000, 700, 3, 1);
	uint16_t* p = static_cast<uint16_t*>(img->mem()->data());
	double expected = 0.0, squares = 0.0;
	for (size_t i = 0; i < img->mem()->numberOfElements(); ++i)
	{
		p[i] = uint16_t(i * 7919 % 65536);
		expected += p[i];
		squares += double(p[i]) * double(p[i]);
	}
	const Array<SharedImage> a(*img);
	EXPECT_EQ(a.sum()[0], expected);
	EXPECT_EQ(a.pow2().sum()[0], squares);
	EXPECT_EQ(a.max()[0], 65535.0);
}

namespace
{
	/// A set of frames of random integers 0..top of one pixel type.
	std::shared_ptr<SharedImageSet> randomSet(PixelType type, int frames, int w, int h, int d, int top, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::uniform_int_distribution<int> dist(0, top);
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < frames; ++f)
		{
			std::vector<double> values(size_t(w) * size_t(h) * size_t(d));
			for (double& v : values)
				v = dist(rng);
			set->add(makeImage(type, w, h, d, 1, values));
		}
		return set;
	}

	/// Σ over frames (a frame of a one-frame set pairs with every frame of the other) and pixels of f(a, b).
	template <typename F> double referenceSum(const SharedImageSet& a, const SharedImageSet& b, F f)
	{
		double sum = 0.0;
		const int n = std::max(a.size(), b.size());
		for (int i = 0; i < n; ++i)
		{
			const auto va = stored(*a.get(a.size() == 1 ? 0 : i)), vb = stored(*b.get(b.size() == 1 ? 0 : i));
			for (size_t p = 0; p < va.size(); ++p)
				sum += f(va[p], vb[p]);
		}
		return sum;
	}
} // namespace

TEST(ImageMathReduction, OverlapSumsAreExactOnIntegersWithAnyThreadCount)
{
	// The sums of the overlap metrics: products, sums, complements and products of complements of two sets,
	// a set of one frame pairing with each of three. Integers add exactly, so every thread count agrees.
	for (PixelType type : {PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::Float, PixelType::Double})
	{
		SCOPED_TRACE(pixelTypeName(type));
		const auto a = randomSet(type, 3, 97, 61, 7, 1, 3), b = randomSet(type, 3, 97, 61, 7, 1, 4), one = randomSet(type, 1, 97, 61, 7, 1, 5);
		const Array<const SharedImageSet> A(*a), B(*b), One(*one);
		const std::vector<std::pair<std::function<Eigen::VectorXd()>, double>> cases = {
		    {[&] { return (A * B).sum(); }, referenceSum(*a, *b, [](double x, double y) { return x * y; })},
		    {[&] { return (A + B).sum(); }, referenceSum(*a, *b, [](double x, double y) { return x + y; })},
		    {[&] { return (1.0 - A).sum(); }, referenceSum(*a, *a, [](double x, double) { return 1.0 - x; })},
		    {[&] { return ((1.0 - A) * (1.0 - B)).sum(); }, referenceSum(*a, *b, [](double x, double y) { return (1.0 - x) * (1.0 - y); })},
		    {[&] { return (One * B).sum(); }, referenceSum(*one, *b, [](double x, double y) { return x * y; })},
		};
		const int threads = omp_get_max_threads();
		for (const auto& [sum, expected] : cases)
			for (int n : {1, 3, threads})
			{
				omp_set_num_threads(n);
				const Eigen::VectorXd r = sum();
				ASSERT_EQ(r.size(), 1);
				EXPECT_EQ(r[0], expected) << n << " threads";
			}
		omp_set_num_threads(threads);
	}
	// Each operand is read in its own pixel type.
	auto bytes = makeImage(PixelType::UByte, 3, 1, 1, 1, {1, 2, 200}), floats = makeImage(PixelType::Float, 3, 1, 1, 1, {0.5, 4, -1});
	EXPECT_EQ((Array<const SharedImage>(*bytes) * Array<const SharedImage>(*floats)).sum()[0], 0.5 + 8 - 200);
}

TEST(ImageMathReduction, SetsThatDoNotFitAreRefusedBeforeTheFirstFrame)
{
	const auto three = randomSet(PixelType::UByte, 3, 4, 4, 2, 1, 1), two = randomSet(PixelType::UByte, 2, 4, 4, 2, 1, 2);
	const auto larger = randomSet(PixelType::UByte, 3, 5, 4, 2, 1, 3);
	auto mixed = randomSet(PixelType::UByte, 2, 4, 4, 2, 1, 4);
	mixed->add(makeImage(PixelType::UByte, 4, 4, 2, 2));
	const Array<const SharedImageSet> Three(*three), Two(*two), Larger(*larger), Mixed(*mixed);
	EXPECT_THROW((Three * Two).sum(), std::out_of_range);
	EXPECT_THROW((Three + Larger).sum(), std::invalid_argument);
	try
	{
		Mixed.sum();
		ADD_FAILURE() << "frames of other channel counts are summed";
	}
	catch (const std::invalid_argument& e)
	{
		EXPECT_STREQ(e.what(), "ImageMath: frame 2 of the reduction has 2 channels where frame 0 has 1");
	}
}

TEST(ImageMathReduction, MeansOfSetsAndGuardedQuotients)
{
	// Two 4x4x1 frames whose pixels add up to 48 and 16: 64 over 32 pixels.
	auto a = std::make_shared<SharedImageSet>();
	a->add(makeImage(PixelType::Float, 4, 4, 1, 1, std::vector<double>(16, 3.0)));
	a->add(makeImage(PixelType::UShort, 4, 4, 1, 1, std::vector<double>(16, 1.0)));
	EXPECT_EQ(makeArray(*a).mean(), Eigen::VectorXd::Constant(1, 2.0));

	// A divisor that is 0 on half of the pixels and the dividend elsewhere: the zeros count, 8 ones over 16.
	std::vector<double> dividend(16), divisor(16);
	for (int i = 0; i < 16; ++i)
	{
		dividend[size_t(i)] = i + 1;
		divisor[size_t(i)] = i % 2 ? 0.0 : i + 1;
	}
	SharedImageSet x, y;
	x.add(makeImage(PixelType::Short, 4, 4, 1, 1, dividend));
	y.add(makeImage(PixelType::Float, 4, 4, 1, 1, divisor));
	EXPECT_EQ(divideIfNotZero(makeArray(x), makeArray(y)).mean()[0], 0.5);

	// Three frames over one divisor frame: each frame divided by it, the mean over 3 x 2 pixels.
	SharedImageSet three, one;
	for (double v : {2.0, 4.0, 6.0})
		three.add(makeImage(PixelType::UByte, 2, 1, 1, 1, {v, 2 * v}));
	one.add(makeImage(PixelType::Double, 2, 1, 1, 1, {2, 4}));
	EXPECT_EQ(divideIfNotZero(makeArray(three), makeArray(one)).mean()[0], (1.0 + 2.0 + 3.0) * 2.0 / 6.0);

	// Channel k comes from channel k alone; values are intensities unless the leaf is raw.
	auto two = makeImage(PixelType::UShort, 2, 1, 1, 2, {200, 10, 400, 30}, 0.0, 2.0);
	EXPECT_EQ(makeArray(*two).mean(), Eigen::Vector2d(150, 10));
	EXPECT_EQ(makeArray(*two, true).mean(), Eigen::Vector2d(300, 20));

	// A stored divisor of 0 under shift -5 is the intensity 5, not zero.
	auto five = makeImage(PixelType::UShort, 1, 1, 1, 1, {0}, -5.0, 1.0);
	auto ten = makeImage(PixelType::Float, 1, 1, 1, 1, {10});
	EXPECT_EQ(divideIfNotZero(makeArray(*ten), makeArray(*five)).mean()[0], 2.0);

	// Nothing summed: NaN; no frames: no channels.
	auto nan = makeImage(PixelType::Float, 2, 1, 1, 1, {NaN, NaN});
	EXPECT_TRUE(std::isnan(makeArray(*nan).block({0, 0, 0}, {0, 1, 1}).mean()[0]));
	SharedImageSet none;
	EXPECT_EQ(makeArray(none).mean().size(), 0);
}

TEST(ImageMathReduction, GuardedQuotientRules)
{
	// b == 0 (also -0) gives 0 whatever a is, NaN and infinities included; a NaN divisor gives NaN.
	const double inf = std::numeric_limits<double>::infinity();
	const struct
	{
		double a, b, expected;
	} cases[] = {{6, 3, 2}, {6, 0, 0}, {6, -0.0, 0}, {NaN, 0, 0}, {inf, 0, 0}, {-inf, -0.0, 0}, {6, NaN, NaN}, {-3, 2, -1.5}};
	for (const auto& c : cases)
	{
		// (the divisor is a constant: storing -0 in an image would make it +0)
		auto a = makeImage(PixelType::Double, 1, 1, 1, 1, {c.a});
		const double got = makeArray(*a).divideIfNotZero(c.b).sum()[0];
		if (std::isnan(c.expected))
			EXPECT_TRUE(std::isnan(got)) << c.a << " / " << c.b;
		else
			EXPECT_EQ(got, c.expected) << c.a << " / " << c.b;
	}
}

TEST(ImageMathReduction, MeansDoNotDependOnTheThreadCount)
{
	// Non-integer values whose sum rounds: partials combine in a fixed order, so every thread count agrees bit for bit.
	auto img = makeImage(PixelType::Float, 301, 257, 11, 1);
	auto* p = static_cast<float*>(img->mem()->data());
	for (size_t i = 0; i < img->mem()->numberOfElements(); ++i)
		p[i] = float(std::sin(double(i) * 0.37) * 1000.0 + 0.1);
	SharedImageSet set;
	set.add(img);
	set.add(std::shared_ptr<SharedImage>(img->clone()));
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	const Eigen::VectorXd single = makeArray(set).mean();
	for (int n : {2, 3, 8})
	{
		omp_set_num_threads(n);
		EXPECT_EQ(makeArray(set).mean(), single) << n << " threads";
	}
	omp_set_num_threads(threads);
}

TEST(ImageMathReduction, TablesOfEightBitPairsReduceAsTheLoop)
{
	// Every pair of stored 8-bit values 17 times, and every value of one 8-bit image: enough elements for the
	// reductions that count table entries. The loop's result is that of the same expression times a float image of ones,
	// which no table lists and which changes no value. Extremes that are zero of both signs, sums of fractions and
	// of NaN are reduced by the loop either way; the results must match to the bit all the same.
	constexpr int slices = 17;
	const size_t n = size_t(65536) * slices;
	std::vector<double> high(n), low(n), signedLow(n);
	for (size_t i = 0; i < n; ++i)
	{
		high[i] = double((i % 65536) >> 8);
		low[i] = double(i % 256);
		signedLow[i] = double(int(i % 256) - 128);
	}
	auto a = makeImage(PixelType::UByte, 256, 256, slices, 1, high, 0.0, 0.5);
	auto b = makeImage(PixelType::UByte, 256, 256, slices, 1, low);
	auto s = makeImage(PixelType::Byte, 256, 256, slices, 1, signedLow, 3.0, 2.0);
	auto ones = makeImage(PixelType::Float, 256, 256, slices, 1, std::vector<double>(n, 1.0));
	const Array<const SharedImage> A(*a), B(*b), S(*s), one(*ones);

	const auto same = [](const Eigen::VectorXd& fast, const Eigen::VectorXd& loop, const char* what)
	{
		ASSERT_EQ(fast.size(), 1) << what;
		ASSERT_EQ(loop.size(), 1) << what;
		EXPECT_EQ(std::memcmp(fast.data(), loop.data(), sizeof(double)), 0) << what << ": " << fast[0] << " against " << loop[0];
	};
	const auto all = [&](const auto& e, const char* what)
	{
		same(e.min(), (e * one).min(), what);
		same(e.max(), (e * one).max(), what);
		const auto [lo, hi] = e.minMax();
		same(lo, (e * one).min(), what);
		same(hi, (e * one).max(), what);
		same(e.sum(), (e * one).sum(), what);
		same(e.countNonZero(), (e * one).countNonZero(), what);
	};
	all(A == B, "a == b");
	all(A - B, "a - b");
	all((A - B) * 0.25, "(a - b) / 4");
	all(-(A * B), "-(a b)");
	all(A / B, "a / b");
	all((B > 3).select(A, -B), "b > 3 ? a : -b");
	all(B, "b");
	all(255.0 - B, "255 - b");
	all(S * 0.5, "s / 2");
	all(S / (S - 1.0), "s / (s - 1)");
	all(-B * 0.0, "-0 b");
	all(A - S, "a - s");
}

namespace
{
	const double kLowest = std::numeric_limits<double>::lowest(), kHighest = std::numeric_limits<double>::max();

	/// Per channel, by a plain loop over the loaded values in element order: the smallest and the largest value,
	/// NaN skipped, starting from the largest and the lowest double.
	std::pair<Eigen::VectorXd, Eigen::VectorXd> referenceMinMax(const std::vector<const SharedImage*>& frames)
	{
		const int C = frames.front()->descriptor().channels;
		Eigen::VectorXd lo = Eigen::VectorXd::Constant(C, kHighest), hi = Eigen::VectorXd::Constant(C, kLowest);
		for (const SharedImage* img : frames)
		{
			const ImageDescriptor& d = img->descriptor();
			for (size_t e = 0; e < img->mem()->numberOfElements(); ++e)
			{
				const double v = Conversion::loadOne(storagePixelType(d.pixelType), img->mem()->data(), e, d.shift, d.scale, false);
				const Eigen::Index c = Eigen::Index(e % size_t(C));
				if (v < lo[c])
					lo[c] = v;
				if (v > hi[c])
					hi[c] = v;
			}
		}
		return {lo, hi};
	}

	bool sameBits(const Eigen::VectorXd& a, const Eigen::VectorXd& b)
	{
		return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * size_t(a.size())) == 0;
	}

	/// An image of `type` whose stored values spread over the type's range; floating types also hold NaN,
	/// both infinities and zeros of both signs, written straight into memory.
	std::shared_ptr<SharedImage> spreadImage(PixelType type, int w, int h, int d, int c, unsigned seed)
	{
		auto img = makeImage(type, w, h, d, c, {}, type == PixelType::Float || type == PixelType::Double ? 0.0 : 3.0,
		                     type == PixelType::Float || type == PixelType::Double ? 1.0 : 0.5);
		std::mt19937 rng(seed);
		const size_t n = img->mem()->numberOfElements();
		const double inf = std::numeric_limits<double>::infinity();
		const double specials[] = {NaN, inf, -inf, -0.0, 0.0};
		for (size_t i = 0; i < n; ++i)
		{
			const unsigned r = rng();
			if (type == PixelType::Float || type == PixelType::Double)
			{
				const double v = r % 50 == 0 ? specials[(r / 50) % 5] : (double(r % 20001) - 10000.0) * 0.37;
				if (type == PixelType::Float)
					static_cast<float*>(img->mem()->data())[i] = float(v);
				else
					static_cast<double*>(img->mem()->data())[i] = v;
			}
			else
			{
				uint64_t bits = uint64_t(r) * 0x9E3779B97F4A7C15ull;
				std::memcpy(static_cast<uint8_t*>(img->mem()->data()) + i * pixelTypeSize(type), &bits, pixelTypeSize(type));
			}
		}
		return img;
	}
} // namespace

TEST(ImageMathReduction, MinMaxIsMinAndMaxInOnePassOnEveryTypeAndThreadCount)
{
	// Large enough to run on several threads; one and three channels (the expression's own loop and the chunk loop).
	const int threads = omp_get_max_threads();
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt,
	                       PixelType::Float, PixelType::Double})
		for (int channels : {1, 3})
		{
			SCOPED_TRACE(pixelTypeName(type) + " x " + std::to_string(channels));
			const auto img = spreadImage(type, 67, 53, 41, channels, unsigned(channels) * 31 + unsigned(type));
			const auto [refLo, refHi] = referenceMinMax({img.get()});
			const Array<const SharedImage> a(*img);
			Eigen::VectorXd firstLo, firstHi;
			for (int n : {1, 3, threads})
			{
				omp_set_num_threads(n);
				const auto [lo, hi] = a.minMax();
				EXPECT_EQ(lo, refLo) << n << " threads";
				EXPECT_EQ(hi, refHi) << n << " threads";
				// To the bit what the two reductions give, zeros' signs included, and the same on every thread count.
				EXPECT_TRUE(sameBits(lo, a.min())) << n << " threads";
				EXPECT_TRUE(sameBits(hi, a.max())) << n << " threads";
				if (n == 1)
					firstLo = lo, firstHi = hi;
				EXPECT_TRUE(sameBits(lo, firstLo) && sameBits(hi, firstHi)) << n << " threads";
			}
			omp_set_num_threads(threads);
		}
}

TEST(ImageMathReduction, MinMaxSkipsNaNAndKeepsTheFirstZero)
{
	const double inf = std::numeric_limits<double>::infinity();
	const struct
	{
		std::vector<double> values;
		double lo, hi;
	} cases[] = {
	    {{1, NaN, -2}, -2, 1},
	    {{NaN, NaN}, kHighest, kLowest}, // nothing counts: the start values
	    {{inf, 5}, 5, inf},
	    {{-inf, 5}, -inf, 5},
	    {{inf}, kHighest, inf}, // no value is below the largest double but infinity is above the lowest
	    {{-0.0, 0.0}, -0.0, -0.0}, // equal values: the first stays
	    {{0.0, -0.0}, 0.0, 0.0},
	};
	for (const auto& c : cases)
	{
		auto img = makeImage(PixelType::Double, int(c.values.size()), 1, 1, 1);
		std::memcpy(img->mem()->data(), c.values.data(), sizeof(double) * c.values.size()); // keeps -0
		const auto [lo, hi] = makeArray(*img).minMax();
		ASSERT_EQ(lo.size(), 1);
		ASSERT_EQ(hi.size(), 1);
		EXPECT_TRUE(sameBits(lo, Eigen::VectorXd::Constant(1, c.lo))) << c.values.front() << ": " << lo[0];
		EXPECT_TRUE(sameBits(hi, Eigen::VectorXd::Constant(1, c.hi))) << c.values.front() << ": " << hi[0];
	}

	// No pixels: the start values, one per channel.
	auto two = makeImage(PixelType::Float, 2, 1, 1, 2, {1, 2, 3, 4});
	const auto [lo, hi] = makeArray(*two).block({0, 0, 0}, {0, 1, 1}).minMax();
	EXPECT_EQ(lo, Eigen::Vector2d(kHighest, kHighest));
	EXPECT_EQ(hi, Eigen::Vector2d(kLowest, kLowest));
}

TEST(ImageMathReduction, MinMaxOfASetCoversEveryFrame)
{
	for (PixelType type : {PixelType::UByte, PixelType::Short, PixelType::Float})
	{
		SCOPED_TRACE(pixelTypeName(type));
		const auto set = randomSet(type, 3, 41, 23, 5, 120, unsigned(type));
		const auto [refLo, refHi] = referenceMinMax({set->get(0), set->get(1), set->get(2)});
		const Array<const SharedImageSet> a(*set);
		const auto [lo, hi] = a.minMax();
		EXPECT_EQ(lo, refLo);
		EXPECT_EQ(hi, refHi);
		EXPECT_TRUE(sameBits(lo, a.min()) && sameBits(hi, a.max()));
	}
	SharedImageSet none;
	EXPECT_EQ(makeArray(none).minMax().first.size(), 0);
}

TEST(ImageMathReduction, ExtremesOfSixteenBitImagesReduceAsTheLoop)
{
	// Stored values between 1000 and 60000, shuffled, in enough elements for the extremes that are read off the stored
	// ones. As for the tables, the loop's result is that of the expression times a float image of ones. Expressions
	// that rise, fall, stay or neither, with infinities, NaN and zeros of both signs, must match to the bit.
	constexpr int slices = 17;
	const size_t n = size_t(65536) * slices;
	std::vector<double> unsignedValues(n), signedValues(n);
	for (size_t i = 0; i < n; ++i)
	{
		const size_t v = 1000 + (i * 7919) % 59001;
		unsignedValues[i] = double(v);
		signedValues[i] = double(int(v) - 32768);
	}
	auto ones = makeImage(PixelType::Float, 256, 256, slices, 1, std::vector<double>(n, 1.0));
	const Array<const SharedImage> one(*ones);
	const auto same = [](const Eigen::VectorXd& fast, const Eigen::VectorXd& loop, const std::string& what)
	{ EXPECT_TRUE(sameBits(fast, loop)) << what << ": " << fast.transpose() << " against " << loop.transpose(); };
	const struct
	{
		PixelType type;
		double shift, scale;
	} images[] = {{PixelType::UShort, 0.0, 1.0}, {PixelType::UShort, 3.0, -0.25}, {PixelType::Short, -2.0, 4.0}};
	for (const auto& image : images)
	{
		const PixelType type = image.type;
		auto img = makeImage(type, 256, 256, slices, 1, type == PixelType::Short ? signedValues : unsignedValues, image.shift, image.scale);
		const Array<const SharedImage> X(*img), raw(*img, true);
		const auto all = [&](const auto& e, const char* what)
		{
			const std::string label = pixelTypeName(type) + " " + what;
			const auto [lo, hi] = e.minMax();
			same(lo, (e * one).min(), label + " minMax().first");
			same(hi, (e * one).max(), label + " minMax().second");
			same(e.min(), (e * one).min(), label + " min()");
			same(e.max(), (e * one).max(), label + " max()");
		};
		all(X, "x");
		all(raw, "raw x");
		all(-X, "-x");
		all(X * 0.0, "0 x");
		all(raw * 0.0 - 0.0, "0 x - 0");
		all(-raw * 0.0, "-0 x");
		all((raw - 100.0).pow2(), "(x - 100)^2");
		all(raw / (raw - 7.0), "x / (x - 7)");
		all(1.0 / raw, "1 / x");
		all((raw > 40000.0).select(raw, NaN), "x > 40000 ? x : NaN");
		all(raw * 1e308 * 1e308, "x · inf");
	}
}
