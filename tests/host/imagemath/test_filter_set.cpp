// The host's smoothing filter against a direct (non-separable) Gaussian sum with repeated borders.
#include "TestImages.h"
#include "host/imagemath/algorithms/GlFilterSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ImageMathTest;

namespace
{
	// Runs the filter once and checks its status here, so a refused run can be tested in one line.
	// The result is the first image set of the output, or null when the filter refused.
	std::unique_ptr<SharedImageSet> smoothed(const SharedImageSet& in, int halfKernel, int mode = GlFilterSet::Smoothing,
	                                         int status = Algorithm::Success)
	{
		GlFilterSet filter(&in);
		filter.p_halfKernelSize = halfKernel;
		filter.p_mode = mode;
		filter.compute();
		EXPECT_EQ(filter.status(), status);
		return filter.takeOutput().extractFirstImage();
	}

	/// Σ over the cube of offsets of Π w(offset) · value at the clamped position, with w(k) = exp(−2k²/h²)
	/// normalised over [−h, h]; no z offsets for a single slice.
	std::vector<double> directGaussian(const std::vector<double>& v, int W, int H, int D, int C, int h)
	{
		// The weight of offset k sits at index k + h. For h = 1 the raw weights are 0.135, 1 and
		// 0.135, which become 0.107, 0.787 and 0.107 after division by their sum. The half size
		// must be positive, since 0 would give 0/0.
		std::vector<double> w;
		double sum = 0.0;
		for (int k = -h; k <= h; ++k)
			w.push_back(std::exp(-2.0 * k * k / double(h * h))), sum += w.back();
		for (double& x : w)
			x /= sum;
		const int hz = D > 1 ? h : 0;
		std::vector<double> out(v.size(), 0.0);
		for (int z = 0; z < D; ++z)
			for (int y = 0; y < H; ++y)
				for (int x = 0; x < W; ++x)
					for (int c = 0; c < C; ++c)
					{
						double acc = 0.0;
						for (int dz = -hz; dz <= hz; ++dz)
							for (int dy = -h; dy <= h; ++dy)
								for (int dx = -h; dx <= h; ++dx)
								{
									// Clamping repeats the border: at x = 0 the offsets -2, -1 and
									// 0 all read column 0.
									const int xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1),
									          zz = std::clamp(z + dz, 0, D - 1);
									// A single slice takes the factor 1. The central weight w[h]
									// is below 1 and would darken the whole image.
									const double wz = D > 1 ? w[size_t(dz + h)] : 1.0;
									// Channels lie next to each other within a pixel, then come x,
									// y and z. Only the position moves with the offsets, so
									// channels never mix.
									acc += wz * w[size_t(dy + h)] * w[size_t(dx + h)] * v[size_t(((zz * H + yy) * W + xx) * C + c)];
								}
						out[size_t(((z * H + y) * W + x) * C + c)] = acc;
					}
		return out;
	}
} // namespace

TEST(GlFilterSet, SmoothingMatchesTheDirectGaussianSum)
{
	struct Case
	{
		const char* what;
		PixelType type;
		int W, H, D, C, h;
		double shift, scale;
	};
	// Kernels wider than some axes, so the repeated borders carry weight.
	const Case cases[] = {
	    {"float volume, 2 channels", PixelType::Float, 7, 5, 4, 2, 2, 0.0, 1.0},
	    {"one slice is smoothed in-plane", PixelType::Float, 9, 6, 1, 1, 3, 0.0, 1.0},
	    {"unsigned 16-bit read as intensities", PixelType::UShort, 6, 4, 3, 3, 1, 5.0, 2.0},
	    {"many rows, several tasks", PixelType::Short, 11, 70, 3, 1, 2, 0.0, 1.0},
	};
	for (const auto& c : cases)
	{
		std::vector<double> values(size_t(c.W * c.H * c.D * c.C));
		// A repeatable pattern of whole numbers from 0 to 100 with uneven neighbours. It fits all
		// the pixel types used above without saturating.
		for (size_t i = 0; i < values.size(); ++i)
			values[i] = double((i * 37) % 101);
		SharedImageSet set(makeImage(c.type, c.W, c.H, c.D, c.C, values, c.shift, c.scale));
		const auto out = smoothed(set, c.h);
		// Stops the test here on a null result, as the next lines dereference it.
		ASSERT_TRUE(out) << c.what;
		ASSERT_EQ(out->size(), 1);
		const ImageDescriptor& d = out->get(0)->descriptor();
		EXPECT_EQ(d.pixelType, PixelType::Float) << c.what;
		EXPECT_EQ(d.shift, 0.0);
		EXPECT_EQ(d.scale, 1.0);
		// Turns the stored values into intensities, which is what the filter smooths. With shift 5
		// and scale 2, a stored 37 becomes 37 / 2 - 5 = 13.5. The image was made before this and
		// keeps its stored values.
		for (double& v : values)
			v = v / c.scale - c.shift;
		const auto expected = directGaussian(values, c.W, c.H, c.D, c.C, c.h);
		const auto got = stored(*out->get(0));
		// The filter's output is Float while the reference sums in double, so a small tolerance is
		// needed.
		for (size_t i = 0; i < got.size(); ++i)
			ASSERT_NEAR(got[i], expected[i], 1e-4) << c.what << " element " << i;
	}
}

TEST(GlFilterSet, ImpulseBordersConstantsAndCopies)
{
	// A row with 1 at its left end, h = 2: the end sums the weights of offsets −2..0, as the border repeats.
	SharedImageSet row(makeImage(PixelType::Float, 6, 1, 1, 1, {1, 0, 0, 0, 0, 0}));
	// For h = 2 the exponent -2k²/h² is -0.5 at distance 1 and -2 at distance 2; n is the sum of
	// all five weights.
	const double e1 = std::exp(-0.5), e2 = std::exp(-2.0), n = 1 + 2 * e1 + 2 * e2;
	// The row is one pixel high, so smoothing along y meets only repeated values and its weights
	// sum to 1. The results show the x weights alone.
	const auto r = stored(*smoothed(row, 2)->get(0));
	EXPECT_NEAR(r[0], (1 + e1 + e2) / n, 1e-6);
	// Pixel 1 reaches the 1 at offset -1 and again at offset -2, which is clamped to the left end.
	EXPECT_NEAR(r[1], (e1 + e2) / n, 1e-6);
	EXPECT_NEAR(r[2], e2 / n, 1e-6);
	EXPECT_NEAR(r[3], 0.0, 1e-7);

	// A constant stays constant, every frame on its own; 0 copies intensities.
	SharedImageSet frames;
	// The two frames differ in type, size and channel count, so nothing may carry over from one to
	// the next.
	frames.add(makeImage(PixelType::UByte, 5, 5, 5, 1, std::vector<double>(125, 200.0)));
	frames.add(makeImage(PixelType::Double, 3, 2, 1, 2, ramp(12, 0.5, -1.0)));
	const auto kept = smoothed(frames, 3);
	ASSERT_EQ(kept->size(), 2);
	for (double v : stored(*kept->get(0)))
		ASSERT_NEAR(v, 200.0, 1e-4);
	const auto copied = smoothed(frames, 0);
	EXPECT_EQ(stored(*copied->get(1)), ramp(12, 0.5, -1.0));
}

TEST(GlFilterSet, RefusalsGiveAStatusAndNoOutput)
{
	SharedImageSet set(makeImage(PixelType::Float, 4, 4, 1, 1));
	EXPECT_FALSE(smoothed(set, -1, GlFilterSet::Smoothing, Algorithm::InvalidParameters));
	// A half size of 1048576 is refused by its status; the filter does not attempt the sum.
	EXPECT_FALSE(smoothed(set, 1 << 20, GlFilterSet::Smoothing, Algorithm::InvalidParameters));
	EXPECT_FALSE(smoothed(set, 1, 7, Algorithm::InvalidParameters));
	SharedImageSet empty;
	// The parameters are valid here, so the status must name the input as the reason.
	EXPECT_FALSE(smoothed(empty, 1, GlFilterSet::Smoothing, Algorithm::IncompatibleInput));

	DataList none;
	Algorithm* created = nullptr;
	EXPECT_FALSE(GlFilterSet::createCompatible(none, &created));
	DataList one;
	one.add(&set);
	EXPECT_TRUE(GlFilterSet::createCompatible(one, &created));
	// The filter made by createCompatible belongs to the caller.
	delete created;
}
