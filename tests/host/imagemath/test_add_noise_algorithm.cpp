// The host's noise algorithm: distributions of the three kinds, determinism and refusals.
#include "TestImages.h"
#include "host/imagemath/algorithms/AddNoiseAlgorithm.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ImageMathTest;

namespace
{
	// Sets every parameter before compute(), then moves the first image set out of the algorithm's
	// output, so the caller owns the result. A wrong status is recorded as a failure but does not
	// end the helper. The algorithm gets the address of `in`, which therefore has to live through
	// the call.
	std::unique_ptr<SharedImageSet> noisy(const SharedImageSet& in, int type, float intensity, uint32_t seed)
	{
		AddNoiseAlgorithm a(&in);
		a.setNoiseType(type);
		a.setIntensity(intensity);
		a.setRandomSeed(seed);
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Success);
		auto out = a.takeOutput();
		return out.extractFirstImage();
	}

	struct Moments
	{
		// The range starts inverted, so the first difference replaces both ends.
		double mean = 0.0, sd = 0.0, lo = 1e300, hi = -1e300;
	};

	/// Mean, deviation and range of out − in, over every element.
	Moments differences(const SharedImage& out, const SharedImage& in)
	{
		// Compares stored numbers, which are the intensities here as the images have shift 0 and
		// scale 1. The loop runs over the elements of `out`, so `in` needs at least as many.
		const auto a = stored(out), b = stored(in);
		Moments m;
		double sq = 0.0;
		for (size_t i = 0; i < a.size(); ++i)
		{
			const double d = a[i] - b[i];
			m.mean += d;
			sq += d * d;
			m.lo = std::min(m.lo, d);
			m.hi = std::max(m.hi, d);
		}
		m.mean /= double(a.size());
		// Deviation as the root of mean square minus squared mean: differences 1 and 3 have mean 2
		// and mean square 5, which gives 1.
		m.sd = std::sqrt(sq / double(a.size()) - m.mean * m.mean);
		return m;
	}
} // namespace

TEST(AddNoiseAlgorithm, DistributionsOfTheThreeKinds)
{
	// 64 * 64 * 4 * 2 = 32768 equal samples. The mean of n draws scatters by s / √n, about 0.0096
	// for the uniform case, so the tolerance of 0.03 is some three times that. The fixed seeds
	// make the outcome repeatable.
	SharedImageSet set(makeImage(PixelType::Float, 64, 64, 4, 2, std::vector<double>(64 * 64 * 4 * 2, 50.0)));
	// Uniform on [−s, s]: mean 0, deviation s / √3.
	const Moments u = differences(*noisy(set, AddNoiseAlgorithm::Uniform, 3.0f, 1)->get(0), *set.get(0));
	EXPECT_NEAR(u.mean, 0.0, 0.03);
	EXPECT_NEAR(u.sd, 3.0 / std::sqrt(3.0), 0.03);
	// These bounds need no tolerance: 47 and 53 are exact floats, so rounding 50 plus the noise
	// cannot pass them.
	EXPECT_GE(u.lo, -3.0);
	EXPECT_LE(u.hi, 3.0);
	// Gaussian: mean 0, deviation s.
	const Moments g = differences(*noisy(set, AddNoiseAlgorithm::Gaussian, 2.0f, 2)->get(0), *set.get(0));
	EXPECT_NEAR(g.mean, 0.0, 0.04);
	EXPECT_NEAR(g.sd, 2.0, 0.04);
	// Shot: deviation √x · s around x.
	const Moments s = differences(*noisy(set, AddNoiseAlgorithm::Shot, 0.5f, 3)->get(0), *set.get(0));
	EXPECT_NEAR(s.mean, 0.0, 0.06);
	// √50 · 0.5 is about 3.54; the tolerance is wider than above because the mean scatters more,
	// by about 0.02.
	EXPECT_NEAR(s.sd, std::sqrt(50.0) * 0.5, 0.06);
}

TEST(AddNoiseAlgorithm, ShotNoiseKeepsSignsAndStoresSaturate)
{
	// At 0.01 the deviation is √0.01 · 5 = 0.5, far more than the value itself, so a draw can
	// easily ask for a negative result. At 400 it is 100, so an unchanged pixel is very unlikely.
	SharedImageSet set(makeImage(PixelType::Float, 4, 1, 1, 1, {-3.0, 0.0, 0.01, 400.0}));
	auto out = noisy(set, AddNoiseAlgorithm::Shot, 5.0f, 9);
	const auto v = stored(*out->get(0));
	EXPECT_EQ(v[0], -3.0); // no signal below 0
	EXPECT_EQ(v[1], 0.0);
	EXPECT_GE(v[2], 0.0); // never below 0
	EXPECT_NE(v[3], 400.0);

	// Integer pixels round and saturate; the frames keep their type and geometry; the input stays.
	SharedImageSet bytes(makeImage(PixelType::UByte, 32, 32, 1, 1, std::vector<double>(32 * 32, 250.0)));
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	// A matrix other than the identity, so that an output left at a default placement would show.
	moved(0, 3) = 5.0;
	bytes.get(0)->setMatrix(moved);
	auto b = noisy(bytes, AddNoiseAlgorithm::Uniform, 20.0f, 4);
	EXPECT_EQ(b->get(0)->descriptor(), bytes.get(0)->descriptor());
	EXPECT_EQ(b->get(0)->matrix(), bytes.get(0)->matrix());
	const auto bv = stored(*b->get(0));
	// Draws above 5 would pass 255 and have to stop there.
	EXPECT_EQ(*std::max_element(bv.begin(), bv.end()), 255.0);
	// Roughly one draw in nine lies below -15.5 and so stores less than 235; 1024 pixels make such
	// a value practically certain.
	EXPECT_LT(*std::min_element(bv.begin(), bv.end()), 235.0);
	EXPECT_EQ(stored(*bytes.get(0)), std::vector<double>(32 * 32, 250.0));
}

TEST(AddNoiseAlgorithm, TheSeedAndFrameDecideEveryValue)
{
	// Both frames are zero everywhere, so differences between their outputs come from the seeds
	// alone. Intensity 100 keeps the rounding to whole numbers from hiding them.
	SharedImageSet set;
	set.add(makeImage(PixelType::Short, 8, 8, 2, 1));
	set.add(makeImage(PixelType::Short, 8, 8, 2, 1));
	auto a = noisy(set, AddNoiseAlgorithm::Gaussian, 100.0f, 7), b = noisy(set, AddNoiseAlgorithm::Gaussian, 100.0f, 7);
	auto c = noisy(set, AddNoiseAlgorithm::Gaussian, 100.0f, 8);
	EXPECT_EQ(stored(*a->get(0)), stored(*b->get(0)));
	EXPECT_EQ(stored(*a->get(1)), stored(*b->get(1)));
	EXPECT_NE(stored(*a->get(0)), stored(*a->get(1))); // frame i has seed + i
	EXPECT_NE(stored(*a->get(0)), stored(*c->get(0)));
	// Seed 8 on frame 0 and seed 7 on frame 1 both give 8. Runs over n frames therefore share
	// noise patterns unless their seeds lie at least n apart.
	EXPECT_EQ(stored(*c->get(0)), stored(*a->get(1)));
}

TEST(AddNoiseAlgorithm, RefusesWhatItCannotUse)
{
	SharedImageSet set(makeImage(PixelType::Float, 2, 2, 1, 1));
	// NaN needs its own case: it compares false with everything, so a test for negative values
	// alone would let it through.
	for (float intensity : {-1.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
	{
		AddNoiseAlgorithm a(&set);
		a.setIntensity(intensity);
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::InvalidParameters) << intensity;
		// A refused run leaves no output behind.
		EXPECT_TRUE(a.takeOutput().empty());
	}
	AddNoiseAlgorithm unknown(&set);
	unknown.setNoiseType(3);
	unknown.compute();
	EXPECT_EQ(unknown.status(), Algorithm::InvalidParameters);
	// A missing input has its own status, distinct from that for bad parameters.
	AddNoiseAlgorithm none;
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompatibleInput);

	SharedImageSet empty;
	EXPECT_FALSE(AddNoiseAlgorithm::createCompatible(DataList(&empty), nullptr));
	Properties p;
	// Here the parameters arrive by name through Properties instead of the setters.
	p.setParam("intensity", 1.0f);
	p.setParam("noiseType", 0);
	auto out = AlgorithmUtils::execute<AddNoiseAlgorithm>(DataList(&set), p);
	// Ends the test on a null result, which the next line would dereference.
	ASSERT_TRUE(out);
	EXPECT_TRUE(out->extractFirstImage());
}
