/*
 * Compares the matting filter with a slow reference that evaluates the guided filter window by
 * window, then checks edge following, constant input and refused arguments. The algorithm takes a
 * guide and an input set, and compute() writes its result into the input set, which is why
 * expected values come from separate vectors. Each test sets parameters first, computes, and
 * checks the status before it reads pixels.
 */
#include "common/ImageTestUtils.h"

#include "host/imaging/algorithms/ImageMattingAlgorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::TestSupport;

namespace
{
	constexpr int W = 9, H = 7;

	/// Mean over the window of radius r around (x, y), cut at the borders, of f.
	template <typename F> double windowMean(int x, int y, int r, F f)
	{
		double s = 0.0;
		// Counts the pixels really visited, so border means are not darkened: with r = 2 a corner
		// window holds 9 pixels instead of 25.
		int n = 0;
		for (int v = std::max(0, y - r); v <= std::min(H - 1, y + r); ++v)
			for (int u = std::max(0, x - r); u <= std::min(W - 1, x + r); ++u)
			{
				s += f(u, v);
				++n;
			}
		return s / n;
	}

	/// The guided filter written out directly from its definition.
	std::vector<double> guidedFilter(const std::vector<double>& I, const std::vector<double>& p, int r, double eps)
	{
		auto idx = [](int x, int y) { return size_t(y * W + x); };
		std::vector<double> a(W * H), b(W * H), q(W * H);
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x)
			{
				const double mI = windowMean(x, y, r, [&](int u, int v) { return I[idx(u, v)]; });
				const double mp = windowMean(x, y, r, [&](int u, int v) { return p[idx(u, v)]; });
				const double mIp = windowMean(x, y, r, [&](int u, int v) { return I[idx(u, v)] * p[idx(u, v)]; });
				const double mII = windowMean(x, y, r, [&](int u, int v) { return I[idx(u, v)] * I[idx(u, v)]; });
				// Covariance of guide and input over the guide's variance. Where the guide is
				// flat, eps keeps the divisor above zero, a becomes 0 and b is the plain input
				// mean.
				a[idx(x, y)] = (mIp - mI * mp) / (mII - mI * mI + eps);
				b[idx(x, y)] = mp - a[idx(x, y)] * mI;
			}
		// Needs a second pass, since the windows over a and b reach pixels that come later in scan
		// order.
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x)
				q[idx(x, y)] = windowMean(x, y, r, [&](int u, int v) { return a[idx(u, v)]; }) * I[idx(x, y)] +
				               windowMean(x, y, r, [&](int u, int v) { return b[idx(u, v)]; });
		return q;
	}
} // namespace

TEST(ImageMattingAlgorithm, MatchesTheGuidedFilterDefinition)
{
	// The fixed seed gives the same images on every run.
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> u(0.0, 1.0);
	std::vector<double> guide(W * H), input(W * H);
	for (size_t i = 0; i < guide.size(); ++i)
	{
		guide[i] = u(rng);
		input[i] = u(rng);
	}
	// The guide is stored as 0..200 in 16 bits; the filter scales it to [0, 1] by its range.
	SharedImageSet guideSet(
	    makeFrame<uint16_t>(W, H, 1, 1, [&](int x, int y, int, int) { return std::lround(200 * guide[size_t(y * W + x)]); }));
	// Rebuilt from the rounded 16-bit values, not from guide: rounding shifts a value by up to 0.5
	// / 200 = 0.0025, far above the 1e-9 tolerance.
	std::vector<double> I(W * H);
	{
		double lo = 1e9, hi = -1e9;
		for (int i = 0; i < W * H; ++i)
		{
			I[size_t(i)] = double(std::lround(200 * guide[size_t(i)]));
			lo = std::min(lo, I[size_t(i)]);
			hi = std::max(hi, I[size_t(i)]);
		}
		for (double& v : I)
			v = (v - lo) / (hi - lo);
	}
	SharedImageSet inputSet(makeFrame<double>(W, H, 1, 1, [&](int x, int y, int, int) { return input[size_t(y * W + x)]; }));

	ImageMattingAlgorithm matting(&guideSet, &inputSet);
	matting.setParameters(0, 5, 0.05f, 1);
	// The reference does not clamp, and a local linear fit can overshoot the input's range.
	matting.setClampToInputRange(false);
	matting.compute();
	ASSERT_EQ(matting.status(), Algorithm::Success);
	// A window of 5 pixels is radius 2 here, and eps passes through float so that both sides use
	// the same rounded value.
	const std::vector<double> expected = guidedFilter(I, input, 2, double(0.05f));
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x)
			EXPECT_NEAR((at<double>(inputSet, 0, x, y)), expected[size_t(y * W + x)], 1e-9) << x << "," << y;
}

TEST(ImageMattingAlgorithm, FollowsTheGuideAcrossAnEdge)
{
	// A label whose edge is one pixel off the guide's edge moves onto it.
	SharedImageSet guide(makeFrame<float>(W, H, 1, 1, [](int x, int, int, int) { return x < 4 ? 0.0 : 1.0; }));
	// Guide and label disagree only in column 4, which has to change from 0 to 1.
	SharedImageSet label(makeFrame<uint8_t>(W, H, 1, 1, [](int x, int, int, int) { return x < 5 ? 0 : 1; }));
	ImageMattingAlgorithm matting(&guide, &label);
	matting.setParameters(0, 7, 1e-4f, 3);
	matting.compute();
	ASSERT_EQ(matting.status(), Algorithm::Success);
	// Neither image depends on y, so one middle row is enough.
	for (int x = 0; x < W; ++x)
		EXPECT_EQ((at<uint8_t>(label, 0, x, 3)), x < 4 ? 0 : 1) << x;
}

TEST(ImageMattingAlgorithm, ReducedGridAndRefusals)
{
	SharedImageSet guide(makeFrame<float>(W, H, 1, 1, [](int x, int, int, int) { return x; }));
	SharedImageSet input(makeFrame<float>(W, H, 1, 1, [](int x, int, int, int) { return 0.25; }));
	ImageMattingAlgorithm matting(&guide, &input);
	// A constant input stays constant on any grid.
	matting.setParameters(3, 3, 0.01f, 2);
	matting.compute();
	ASSERT_EQ(matting.status(), Algorithm::Success);
	EXPECT_NEAR((at<float>(input, 0, 6, 2)), 0.25f, 1e-6);

	// A 3×3 guide cannot be paired with the 9×7 input.
	SharedImageSet small(makeFrame<float>(3, 3, 1, 1, [](int, int, int, int) { return 0; }));
	matting.setInputs(&small, &input);
	matting.compute();
	EXPECT_EQ(matting.status(), Algorithm::IncompatibleInput);
	// The matching guide returns first, so that the window size of 0 is what gets refused.
	matting.setInputs(&guide, &input);
	matting.setParameters(0, 0, 0.01f, 1);
	matting.compute();
	EXPECT_EQ(matting.status(), Algorithm::InvalidParameters);
}
