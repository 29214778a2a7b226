/*
 * Exercises patch recombination on two levels. The lower level hands patches one at a time to
 * recombineSinglePatch, which adds them into a value image and a weight image, and then calls
 * normalizeAndCastBack, which divides one by the other and converts to the wanted pixel type. The
 * upper level runs processImages or process on patch sets, where PatchesFromImageDataComponent
 * tells which source and which region a patch came from. Many cases run once for the CPU and once
 * for the GPU strategy, with a RecordingGpuScope that notes what the GPU was offered while the
 * results still come from the fallback. The last tests cover the text configuration and creation
 * through the factory.
 */
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "ml/DataItem.h"
#include "ml/components/PatchesFromImageDataComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/RecombinationTestUtils.h"
#include "ml/fixtures/RegionTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/patches/RecombinePatchesOperation.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"
#include "ml/patching/PatchWeights.h"
#include "ml/patching/Recombination.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using Kernel = RecombinePatchesOperation;

	// The two running images that belong together while patches are added: the sums in `values`
	// and the divisor in `weights`. They must have equal dimensions, but `weights` has a single
	// channel however many `values` has, because a voxel's channels share one divisor.
	struct Target
	{
		std::unique_ptr<SharedImage> values;
		std::unique_ptr<SharedImage> weights;
	};

	// In Weighted mode the weights are Float and countType is ignored; in Default mode countType
	// decides how far hits can be counted, 255 for the UByte default. The tests add into these
	// images without clearing them first, so they rely on createImage delivering zeros.
	Target target(const Eigen::Vector3i& dims, RecombineMode mode, int channels = 1, PixelType countType = PixelType::UByte)
	{
		ImageDescriptor d(PixelType::Float, dims, channels);
		ImageDescriptor w(mode == RecombineMode::Weighted ? PixelType::Float : countType, dims, 1);
		return {Patching::createImage(d, Eigen::Matrix4d::Identity()), Patching::createImage(w, Eigen::Matrix4d::Identity())};
	}

	/// A smooth, non-trivial test signal: a linear ramp over the three axes and the channels.
	double rampAt(int x, int y, int z, int c)
	{
		// The factors are multiples of 0.25, so the values are exact in float and any deviation
		// comes from the operation. For example (1, 2, 3) in channel 1 gives 0.5 + 2.5 - 2.25 + 3
		// + 20 = 23.75.
		return 0.5 * x + 1.25 * y - 0.75 * z + 3.0 * c + 20.0;
	}

	/// The patches SplitIntoPatches makes of an image.
	std::shared_ptr<SharedImageSet> splitIntoPatches(std::shared_ptr<SharedImage> image, const Eigen::Vector3i& patch, double step)
	{
		SplitIntoPatchesOperation split(patch, step, PaddingMode::Mirror);
		return split.processImages(std::make_shared<SharedImageSet>(std::move(image)));
	}

	// Builds a fresh operation per call, so no mode, device or progress setting carries over
	// between uses. The default lets the operation choose the GPU if OpenGL is there; tests that
	// depend on CPU arithmetic have to pass ForceCPU.
	std::shared_ptr<SharedImageSet> recombine(std::shared_ptr<SharedImageSet> patches, RecombineMode mode,
	                                          ComputingDevice device = ComputingDevice::GPUIfOpenGl)
	{
		RecombinePatchesOperation op(mode, device);
		return op.processImages(std::move(patches));
	}
} // namespace

// ---- accumulation -------------------------------------------------------------------------------------------

TEST(RecombinePatches, OverlapsAverageOrBlendByWeight)
{
	const Eigen::Vector3i one(1, 1, 1);
	auto ten = filled(PixelType::Float, one, 10.0);
	auto twenty = filled(PixelType::Float, one, 20.0);
	const RegionOfInterest at = region({0, 0, 0}, one);

	Target plain = target(one, RecombineMode::Default);
	// Default mode needs no weight map, hence the nullptr: a covered voxel simply gains 1 in the
	// weights. After both calls the sum is 30 and the count 2.
	Kernel::recombineSinglePatch(*ten, nullptr, at, *plain.values, *plain.weights, RecombineMode::Default, ImageMath::CPU);
	Kernel::recombineSinglePatch(*twenty, nullptr, at, *plain.values, *plain.weights, RecombineMode::Default, ImageMath::CPU);
	EXPECT_EQ(storedAt(*plain.weights, 0), 2.0);
	// 30 divided by the count of 2 gives 15. Shift 0 and scale 1 are only passed on to the
	// descriptor of the result.
	auto mean = Kernel::normalizeAndCastBack(*plain.values, *plain.weights, PixelType::Float, 0, 1, RecombineMode::Default, ImageMath::CPU);
	EXPECT_EQ(storedAt(*mean, 0), 15.0);

	Target weighted = target(one, RecombineMode::Weighted);
	auto quarter = filled(PixelType::Float, one, 0.25);
	auto threeQuarters = filled(PixelType::Float, one, 0.75);
	// The map now scales the patch before it is added: 10 · 0.25 + 20 · 0.75 = 17.5, with weights
	// adding up to 1. All these numbers are exact in binary, which is why the comparison can be
	// for equality.
	Kernel::recombineSinglePatch(*ten, quarter.get(), at, *weighted.values, *weighted.weights, RecombineMode::Weighted, ImageMath::CPU);
	Kernel::recombineSinglePatch(*twenty, threeQuarters.get(), at, *weighted.values, *weighted.weights, RecombineMode::Weighted,
	                             ImageMath::CPU);
	auto blend =
	    Kernel::normalizeAndCastBack(*weighted.values, *weighted.weights, PixelType::Float, 0, 1, RecombineMode::Weighted, ImageMath::CPU);
	EXPECT_EQ(storedAt(*blend, 0), 17.5);
}

TEST(RecombinePatches, PatchesAddTheirStoredValuesInEveryChannel)
{
	// Five channels (more than the GPU takes), stored with a scale: the stored numbers go in, one weight per voxel.
	const Eigen::Vector3i dims(3, 2, 1);
	// The value tells channel, column and row apart, so a mixed-up index shows. The voxel (2, 1)
	// checked below holds 10c + 5, which is 45 in channel 4 and 22.5 after the weight of one half.
	auto patch = imageOf(PixelType::Short, dims, 5, [](int x, int y, int, int c) { return 10 * c + x + 3 * y; });
	ImageDescriptor d = patch->descriptor();
	// Scale and shift are set to values that would change the sums visibly if they were applied
	// while adding. The expectations below are computed from the stored numbers alone.
	d.scale = 4.0;
	d.shift = -2.0;
	patch->setDescriptor(d);
	auto half = filled(PixelType::Float, dims, 0.5);
	Target t = target(dims, RecombineMode::Weighted, 5);
	// Asks for the GPU although five channels rule it out, so the call has to fall back to the CPU
	// and still deliver the sums.
	Kernel::recombineSinglePatch(*patch, half.get(), region({0, 0, 0}, dims), *t.values, *t.weights, RecombineMode::Weighted,
	                             ImageMath::GPU);
	for (int c = 0; c < 5; ++c)
		EXPECT_EQ(storedAt(*t.values, 2, 1, 0, c), 0.5 * (10 * c + 2 + 3));
	EXPECT_EQ(storedAt(*t.weights, 2, 1), 0.5);
}

TEST(RecombinePatches, RegionsReachingPastTheTargetAreClippedOnBothRoutes)
{
	// A patch 10 wide whose column k holds k, placed on a 100-wide target.
	const struct
	{
		// Where the patch is placed. With -3, patch columns 3 to 9 land on target columns 0 to 6,
		// which makes 7 columns; with 95, patch columns 0 to 4 land on 95 to 99. Offsets 100 and
		// -10 are the first ones on either side that miss entirely.
		Eigen::Vector3i offset;
		int firstColumn; // of the target, -1: nothing lands
		int firstPatchColumn;
		int columns;
	} cases[] = {
	    {{-3, 0, 0}, 0, 3, 7},   {{95, 0, 0}, 95, 0, 5}, {{100, 0, 0}, -1, 0, 0},
	    {{-10, 0, 0}, -1, 0, 0}, {{40, 2, 0}, -1, 0, 0}, // misses in y
	    {{40, 0, -1}, -1, 0, 0},                         // misses in z
	};
	const Eigen::Vector3i patchDims(10, 2, 1);
	// Column k holds k + 1, so that even column 0 leaves a nonzero sum that can be told from an
	// uncovered pixel.
	auto patch = imageOf(PixelType::Float, patchDims, 1, [](int x, int, int, int) { return x + 1; });
	auto map = Patching::createWeightsLike(*patch, ImageMath::CPU);
	for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
		for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
			for (const auto& c : cases)
			{
				// Made anew for every combination, so the list of recorded targets starts empty
				// and the count below belongs to this one call.
				RecordingGpuScope recorder;
				Target t = target({100, 2, 1}, mode);
				// The map is passed in both modes. Default mode must ignore it, which the expected
				// weight of 1 below verifies.
				Kernel::recombineSinglePatch(*patch, map.get(), region(c.offset, patchDims), *t.values, *t.weights, mode, device);
				for (int x = 0; x < 100; ++x)
				{
					const bool covered = c.firstColumn >= 0 && x >= c.firstColumn && x < c.firstColumn + c.columns;
					// Converts a target column to the patch column that lands there. With offset
					// -3, target column 2 gets k = 2 - 0 + 3 = 5, whose value is 6. The result has
					// no meaning outside the covered range, so k is used only behind `covered`.
					const int k = x - c.firstColumn + c.firstPatchColumn;
					// The weight is read from patch row 0 but later compared with target row 1 as
					// well, which holds because the map of this two-row patch has the same weights
					// in both rows.
					const double w = covered ? (mode == RecombineMode::Weighted ? storedAt(*map, k, 0) : 1.0) : 0.0;
					EXPECT_FLOAT_EQ(storedAt(*t.values, x, 0), float(covered ? (k + 1) * w : 0.0)) << x;
					EXPECT_FLOAT_EQ(storedAt(*t.weights, x, 1), float(w)) << x;
				}
				// The GPU is offered blocks inside the target only, and nothing when the patch misses it.
				EXPECT_EQ(recorder.gpu->targets.size(), device == ImageMath::GPU && c.firstColumn >= 0 ? 2u : 0u);
				// A patch that hits the target leads to two offers, and both must carry the same
				// clipped block. For offset -3 that is a block at column 0 with size 7 x 2 x 1,
				// not the 10 columns of the patch.
				for (const auto& offered : recorder.gpu->targets)
				{
					EXPECT_TRUE(offered.block);
					EXPECT_EQ(offered.offset, Eigen::Vector3i(c.firstColumn, 0, 0));
					EXPECT_EQ(offered.size, Eigen::Vector3i(c.columns, 2, 1));
				}
			}
}

TEST(RecombinePatches, HitCountsDoNotWrap)
{
	// 300 patches on one pixel: a count type of 8 bits would wrap or saturate; the operation counts wider.
	const Eigen::Vector3i dims(2, 2, 1);
	auto patches = std::make_shared<SharedImageSet>();
	std::vector<PatchInfo> infos;
	double sum = 0.0;
	for (int i = 0; i < 300; ++i)
	{
		// The values run through 0 to 6, so the sum is 42 · 21 + 15 = 897 and the mean 2.99. A
		// count wrapped to 44 would give about 20.4 and one stuck at 255 about 3.52, both far
		// outside the tolerance.
		patches->add(filled(PixelType::Float, dims, double(i % 7)));
		sum += i % 7;
		infos.push_back(
		    PatchInfo{ImageDescriptorWorld(ImageDescriptor(PixelType::Float, dims), Eigen::Matrix4d::Identity()), region({0, 0, 0}, dims)});
	}
	// The component is matched to the images by position: entry i describes patch i, and the two
	// counts must agree or processImages refuses the set.
	patches->components().add(std::make_unique<PatchesFromImageDataComponent>(infos));
	auto out = recombine(patches, RecombineMode::Default);
	ASSERT_EQ(out->size(), 1);
	EXPECT_FLOAT_EQ(float(storedAt(*out->img(), 1, 1)), float(sum / 300.0));
}

TEST(RecombinePatches, HitBoundFollowsTheOverlapOfRegions)
{
	// 400 regions in a row, each overlapping its two neighbours by half: at most 3 per pixel, although
	// more regions came than a byte counts. Then 300 more on one place: their pixels are hit 300 times or more.
	Patching::HitBound bound;
	// add returns the bound for everything added so far, so the value left after a loop is the one
	// to look at.
	int64_t b = 0;
	for (int i = 0; i < 400; ++i)
		b = bound.add(region({2 * i, 0, 0}, {4, 4, 4}));
	// Region i covers x = 2i to 2i + 3, so a pixel is really hit at most twice. The bound may be
	// higher than the truth, but has to stay within a byte here; it must not fall below 2, since a
	// bound that is too low would choose a count type that overflows.
	EXPECT_LE(b, 255);
	EXPECT_GE(b, 2);
	// The row above ends at x = 801, so these regions at x = 1000 touch none of it and their
	// pixels are hit exactly 300 times. The bound may exceed that by 2 at most.
	for (int i = 0; i < 300; ++i)
		b = bound.add(region({1000, 0, 0}, {4, 4, 4}));
	EXPECT_GE(b, 300);
	EXPECT_LE(b, 302);
}

// ---- normalisation and cast back ----------------------------------------------------------------------------

TEST(RecombinePatches, UncoveredPixelsAreZeroInBothModesOnBothRoutes)
{
	for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
		for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
			for (PixelType type : {PixelType::Float, PixelType::Short, PixelType::Double})
			{
				RecordingGpuScope recorder;
				Target t = target({4, 1, 1}, mode, 2);
				auto patch = filled(PixelType::Float, {2, 1, 1}, 6.0, 2);
				auto map = filled(PixelType::Float, {2, 1, 1}, 0.5);
				// The patch covers pixels 1 and 2 of four. In Weighted mode the sum there is 6 ·
				// 0.5 = 3 and the weight 0.5, in Default mode 6 and 1, so both modes come back to
				// 6.
				Kernel::recombineSinglePatch(*patch, map.get(), region({1, 0, 0}, {2, 1, 1}), *t.values, *t.weights, mode, device);
				// Pixels 0 and 3 have sum 0 and weight 0. The lower bound on the divisor turns
				// this into 0 instead of a NaN from 0 / 0, for integer and floating-point results
				// alike.
				auto out = Kernel::normalizeAndCastBack(*t.values, *t.weights, type, 0, 1, mode, device);
				for (int c = 0; c < 2; ++c)
				{
					EXPECT_EQ(storedAt(*out, 0, 0, 0, c), 0.0);
					EXPECT_EQ(storedAt(*out, 1, 0, 0, c), 6.0);
					EXPECT_EQ(storedAt(*out, 3, 0, 0, c), 0.0);
				}
			}
}

TEST(RecombinePatches, TinyWeightSumsAreBoundedBelow)
{
	// Weights below single-precision epsilon are taken as epsilon; larger ones divide as they are.
	auto acc = imageOf(PixelType::Float, {3, 1, 1}, 1, [](int x, int, int, int) { return x == 0 ? 1e-8 : 6.0; });
	// Pixel 0 has a weight of 1e-9, below the bound of 2^-23. Pixels 1 and 2 have ordinary weights
	// on both sides of 1, which must not be touched by the bound.
	auto weights = imageOf(PixelType::Float, {3, 1, 1}, 1, [](int x, int, int, int) { return x == 0 ? 1e-9 : x == 1 ? 3.0 : 0.5; });
	auto out = Kernel::normalizeAndCastBack(*acc, *weights, PixelType::Double, 0, 1, RecombineMode::Weighted, ImageMath::CPU);
	// With the bound the result is 1e-8 · 2^23, about 0.0839. Dividing by the weight itself would
	// give 10.
	EXPECT_NEAR(storedAt(*out, 0), 1e-8 / std::ldexp(1.0, -23), 1e-6);
	EXPECT_EQ(storedAt(*out, 1), 2.0);
	EXPECT_EQ(storedAt(*out, 2), 12.0);
}

TEST(RecombinePatches, TheCpuMultipliesByTheSinglePrecisionReciprocal)
{
	// r = 1 / max(w, 2^-23) and value · r, both rounded to float: 1/3 is 0.333333343f and 10 · 0.333333343f is
	// 3.33333343, stored as 3.33333349f (10 / 3 itself would be 3.33333325f).
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const struct
	{
		RecombineMode mode;
		float value, weight, expected;
	} cases[] = {
	    {RecombineMode::Weighted, 10.0f, 3.0f, 3.33333349f},
	    {RecombineMode::Default, 10.0f, 3.0f, 3.33333349f},   // a hit count of 3
	    {RecombineMode::Weighted, 1.0f, 0.1f, 10.0f},         // 1 / 0.1f = 9.99999985, rounded to 10
	    {RecombineMode::Weighted, 7.0f, 49.0f, 0.142857134f}, // 7 · 0.0204081628f; 7 / 49 is 0.142857149f
	    {RecombineMode::Weighted, 3.0f, 1e-9f, 25165824.0f},  // below 2^-23: 3 · 2^23
	    {RecombineMode::Weighted, 5.0f, nan, nan},            // the bound keeps a NaN weight
	};
	for (const auto& c : cases)
	{
		auto value = filled(PixelType::Float, {1, 1, 1}, c.value);
		// The weight type follows the mode as in target(): Float for weight sums, an integer type
		// for hit counts. The weight of the Default case is 3, which a byte holds exactly.
		auto weight = filled(c.mode == RecombineMode::Weighted ? PixelType::Float : PixelType::UByte, {1, 1, 1}, c.weight);
		auto out = Kernel::normalizeAndCastBack(*value, *weight, PixelType::Float, 0, 1, c.mode, ImageMath::CPU);
		// storedAt returns a double, so the value is brought back to float to be compared with the
		// float constants bit for bit.
		const float stored = static_cast<float>(storedAt(*out, 0));
		// A NaN is unequal to everything including itself, so that case needs its own test.
		if (std::isnan(c.expected))
			EXPECT_TRUE(std::isnan(stored)) << c.value << " / " << c.weight;
		else
			EXPECT_EQ(stored, c.expected) << c.value << " / " << c.weight;
	}
}

TEST(RecombinePatches, CastBackRoundsHalfAwayFromZeroAndSaturates)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// Halves of both signs, values just off a half, values beyond the range of the small types,
	// and NaN. Rounding to even would turn 2.5 into 2, truncation would turn 37.6 into 37; -200
	// ends at -128 in Byte and at 0 in the unsigned types, and NaN becomes 0.
	const std::vector<double> values = {2.5, -2.5, 0.5, -0.5, 1.4999, -0.3, 300.0, -200.0, 37.6, nan};
	const struct
	{
		PixelType type;
		std::vector<double> expected;
	} cases[] = {
	    {PixelType::Byte, {3, -3, 1, -1, 1, 0, 127, -128, 38, 0}},  {PixelType::UByte, {3, 0, 1, 0, 1, 0, 255, 0, 38, 0}},
	    {PixelType::Short, {3, -3, 1, -1, 1, 0, 300, -200, 38, 0}}, {PixelType::UShort, {3, 0, 1, 0, 1, 0, 300, 0, 38, 0}},
	    {PixelType::Int, {3, -3, 1, -1, 1, 0, 300, -200, 38, 0}},   {PixelType::UInt, {3, 0, 1, 0, 1, 0, 300, 0, 38, 0}},
	};
	const Eigen::Vector3i dims(int(values.size()), 1, 1);
	for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
		for (const auto& c : cases)
		{
			RecordingGpuScope recorder;
			auto acc = imageOf(PixelType::Float, dims, 1, [&](int x, int, int, int) { return values[size_t(x)]; });
			// A count of 1 makes the division neutral, so the numbers seen afterwards are the
			// effect of the cast alone.
			auto ones = filled(PixelType::UByte, dims, 1.0);
			// The output's shift and scale describe the stored numbers; they do not change them.
			auto out = Kernel::normalizeAndCastBack(*acc, *ones, c.type, 1024.0, 0.5, RecombineMode::Default, device);
			EXPECT_EQ(out->descriptor().pixelType, c.type);
			EXPECT_EQ(out->descriptor().shift, 1024.0);
			EXPECT_EQ(out->descriptor().scale, 0.5);
			for (size_t i = 0; i < values.size(); ++i)
				EXPECT_EQ(storedAt(*out, int(i)), c.expected[i]) << pixelTypeName(c.type) << " " << values[i];
			if (device == ImageMath::GPU && c.type != PixelType::Int && c.type != PixelType::UInt) // 32-bit integer targets stay on the CPU
			{
				// The recorder computes nothing, so the numbers above do not show how the GPU
				// would round. The text of the last shader is searched instead: taking floor of
				// the magnitude and putting the sign back treats 2.5 and -2.5 alike.
				ASSERT_FALSE(recorder.gpu->texts.empty());
				EXPECT_NE(recorder.gpu->texts.back().find("sign("), std::string::npos) << recorder.gpu->texts.back();
				EXPECT_NE(recorder.gpu->texts.back().find("floor(abs("), std::string::npos);
			}
		}
}

TEST(RecombinePatches, FloatAndDoubleResultsKeepTheirMeaning)
{
	const Eigen::Vector3i dims(2, 1, 1);
	for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
	{
		RecordingGpuScope recorder;
		// A float result keeps the patches' shift and scale, with its stored values unchanged.
		auto acc = filled(PixelType::Float, dims, 37.5);
		auto ones = filled(PixelType::UByte, dims, 1.0);
		auto f = Kernel::normalizeAndCastBack(*acc, *ones, PixelType::Float, 3.0, 2.0, RecombineMode::Default, device);
		EXPECT_EQ(f->descriptor().shift, 3.0);
		EXPECT_EQ(f->descriptor().scale, 2.0);
		EXPECT_EQ(storedAt(*f, 1), 37.5);

		// A double result is the float value widened.
		auto tenth = filled(PixelType::Float, dims, 0.1);
		auto d = Kernel::normalizeAndCastBack(*tenth, *ones, PixelType::Double, 0, 1, RecombineMode::Default, device);
		// The expected value is 0.1f widened, about 0.10000000149, and not the double 0.1. The
		// accumulator holds floats, so a Double result cannot be more precise than they are.
		EXPECT_EQ(storedAt(*d, 0), double(0.1f));
		auto h = Kernel::normalizeAndCastBack(*tenth, *ones, PixelType::HFloat, 0, 1, RecombineMode::Default, device);
		EXPECT_EQ(h->descriptor().pixelType, PixelType::HFloat);
		// An HFloat result still holds the full single-precision value. Rounded to 16 bits, 0.1
		// would read about 0.09997559 and fail here.
		EXPECT_EQ(storedAt(*h, 0), double(0.1f));
	}
}

TEST(RecombinePatches, KernelsRejectInconsistentInputs)
{
	// The cases below each break one condition and compare the complete message, so an input that
	// broke a second rule could be refused with a different text. The shared images are valid
	// together: a 2 x 2 patch, its map, and a 4 x 4 target.
	const Eigen::Vector3i dims(4, 4, 1);
	auto patch = filled(PixelType::Float, {2, 2, 1}, 1.0);
	auto map = filled(PixelType::Float, {2, 2, 1}, 1.0);
	auto smallMap = filled(PixelType::Float, {1, 2, 1}, 1.0);
	auto twoChannels = filled(PixelType::Float, {2, 2, 1}, 1.0, 2);
	auto otherSpacing = filled(PixelType::Float, {2, 2, 1}, 1.0);
	// Everything but the spacing equals the good patch, so the spacing alone has to cause the
	// refusal.
	otherSpacing->setSpacing({2, 1, 1});
	Target t = target(dims, RecombineMode::Weighted);
	// One column narrower than the 4 x 4 sums. It is used twice, because accumulation and
	// normalisation each check the pair and report it with their own message.
	auto narrowWeights = filled(PixelType::Float, {3, 4, 1}, 0.0);
	const RegionOfInterest at = region({0, 0, 0}, {2, 2, 1});
	const struct
	{
		std::function<void()> call;
		std::string message;
	} cases[] = {
	    {[&]
	     {
		     Kernel::recombineSinglePatch(*patch, map.get(), region({0, 0, 0}, {2, 3, 1}), *t.values, *t.weights, RecombineMode::Weighted,
		                                  ImageMath::CPU);
	     },
	     "[RecombinePatchesOperation] Cannot write patch image of size [2, 2, 1] into ROI of size [2, 3, 1]"},
	    {[&]
	     {
		     // Clipping would leave just two columns of this patch inside the target. The size
		     // check looks at the whole patch, 5 columns against 4, and not at the part that
		     // lands.
		     auto big = filled(PixelType::Float, {5, 2, 1}, 1.0);
		     Kernel::recombineSinglePatch(*big, nullptr, region({-3, 0, 0}, {5, 2, 1}), *t.values, *t.weights, RecombineMode::Default,
		                                  ImageMath::CPU);
	     },
	     "[RecombinePatchesOperation] patchImage is larger than recombination image."},
	    {[&] { Kernel::recombineSinglePatch(*patch, map.get(), at, *t.values, *narrowWeights, RecombineMode::Weighted, ImageMath::CPU); },
	     "[RecombinePatchesOperation] recombinationImage and recombinationWeights must have comparable descriptors."},
	    {[&] { Kernel::recombineSinglePatch(*twoChannels, map.get(), at, *t.values, *t.weights, RecombineMode::Weighted, ImageMath::CPU); },
	     "[RecombinePatchesOperation] patchImage and recombinationImage must have same channels and spacing."},
	    {[&]
	     { Kernel::recombineSinglePatch(*otherSpacing, map.get(), at, *t.values, *t.weights, RecombineMode::Weighted, ImageMath::CPU); },
	     "[RecombinePatchesOperation] patchImage and recombinationImage must have same channels and spacing."},
	    {[&] { Kernel::recombineSinglePatch(*patch, nullptr, at, *t.values, *t.weights, RecombineMode::Weighted, ImageMath::CPU); },
	     "[RecombinePatchesOperation] patchWeight must be specified in RecombineMode::Weighted."},
	    {[&] { Kernel::recombineSinglePatch(*patch, smallMap.get(), at, *t.values, *t.weights, RecombineMode::Weighted, ImageMath::CPU); },
	     "[RecombinePatchesOperation] patchWeight must have one channel and the dimensions of patchImage."},
	    {[&] { Kernel::normalizeAndCastBack(*t.values, *narrowWeights, PixelType::Float, 0, 1, RecombineMode::Weighted, ImageMath::CPU); },
	     "[RecombinePatchesOperation] recombination images and weights have incompatible descriptors."},
	};
	for (const auto& c : cases)
		EXPECT_EQ(operationError(c.call), c.message);
	// Nothing was written by the refused calls.
	EXPECT_EQ(ImageMath::makeArray(static_cast<const SharedImage&>(*t.values)).max()[0], 0.0);
	// Maximum and minimum both being 0 means that every pixel is 0. A check made after adding part
	// of a patch would leave a 1 behind, so the checks have to come before the first write.
	EXPECT_EQ(ImageMath::makeArray(static_cast<const SharedImage&>(*t.values)).min()[0], 0.0);
}

TEST(RecombinePatches, TheCpuLoopsComputeExactlyAsTheExpressionsDo)
{
	// The CPU adds and divides in loops of its own. For the sums, the expression (taken when the GPU is offered the
	// work and declines) and the element rule written out here must give the same bits: float(acc + float(stored) ·
	// weight), in double.
	const Eigen::Vector3i dims(13, 9, 5), patchDims(6, 5, 4);
	const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort,
	                           PixelType::Int,  PixelType::UInt,  PixelType::Float, PixelType::Double};
	// With a 6 x 5 x 4 patch the first placement lies fully inside, the second is cut at the low
	// end of x and the high ends of y and z, and the third at the high end of x and the low ends
	// of y and z. Together they clip every side of the 13 x 9 x 5 target.
	const Eigen::Vector3i offsets[] = {{2, 1, 0}, {-2, 6, 3}, {9, -1, -2}};
	const PixelType countTypes[] = {PixelType::UByte, PixelType::UShort, PixelType::Float};
	for (PixelType type : types)
		for (int channels : {1, 3})
			for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
			{
				SCOPED_TRACE(std::string(pixelTypeName(type)) + " " + std::to_string(channels) + " " + std::to_string(int(mode)));
				// Values with fractions and large magnitudes where the type has them, so that rounding to float counts.
				auto patch = imageOf(type, patchDims, channels,
				                     [&](int x, int y, int z, int c)
				                     {
					                     // The 32-bit cases below are far beyond the 2^24 up to
					                     // which float holds every integer. For v = 37 the UInt
					                     // value is 3998662487, which becomes 3998662400 as a
					                     // float, so leaving out or moving that rounding changes
					                     // the sums.
					                     const double v = 37 * x - 11 * y + 5 * z + 3 * c;
					                     return type == PixelType::Double || type == PixelType::Float ? v * 1234567.123 + 0.1
					                            : type == PixelType::UInt                             ? 4000000000.0 - 977 * v * v
					                            : type == PixelType::Int                              ? -2000000000.0 + 977 * v * v
					                                                                                  : v;
				                     });
				// The weights differ along all axes and have no exact binary form, so swapped
				// indices and any change in the order of rounding show up in the bits.
				auto map = imageOf(PixelType::Float, patchDims, 1, [](int x, int y, int z, int) { return 0.1 + 0.07 * x + 0.013 * y * z; });
				// Rotates through the count types. One and three channels differ by 2 modulo 3, so
				// a given pixel type meets two different count types. It matters in Default mode
				// only, since weight sums are Float.
				const PixelType countType = countTypes[size_t(channels + int(type)) % 3];
				// Sums already there, and counts close to the end of their type.
				const auto sums =
				    imageOf(PixelType::Float, dims, channels, [](int x, int y, int z, int c) { return 0.3 * (x + 13 * y + 117 * z) + c; });
				// The three placements do not overlap, so a pixel gains at most one hit: 250
				// becomes 251 in Default mode and still fits a byte.
				const auto counts = filled(mode == RecombineMode::Weighted ? PixelType::Float : countType, dims, 250.0);
				Target cpu = target(dims, mode, channels, countType), expression = target(dims, mode, channels, countType),
				       reference = target(dims, mode, channels, countType);
				// All three targets start from identical bits. The plain copy is valid because
				// they were made with the same dimensions, channels and types as the two source
				// images.
				for (Target* t : {&cpu, &expression, &reference})
				{
					std::memcpy(t->values->mem()->data(), sums->mem()->data(), sums->mem()->byteSize());
					std::memcpy(t->weights->mem()->data(), counts->mem()->data(), counts->mem()->byteSize());
				}
				for (const Eigen::Vector3i& offset : offsets)
				{
					const RegionOfInterest at = region(offset, patchDims);
					Kernel::recombineSinglePatch(*patch, map.get(), at, *cpu.values, *cpu.weights, mode, ImageMath::CPU);
					{
						// Lives for this one call, so that the GPU strategy finds a device to
						// offer the work to, is declined, and takes the expression on the CPU. The
						// plain CPU call above needs no recorder.
						RecordingGpuScope declines;
						Kernel::recombineSinglePatch(*patch, map.get(), at, *expression.values, *expression.weights, mode, ImageMath::GPU);
					}
					for (int z = 0; z < patchDims[2]; ++z)
						for (int y = 0; y < patchDims[1]; ++y)
							for (int x = 0; x < patchDims[0]; ++x)
							{
								// The reference walks over the patch and skips pixels that fall
								// outside the target, which is an independent way to clip and
								// shares no code with the block computed by the operation.
								const Eigen::Vector3i p = offset + Eigen::Vector3i(x, y, z);
								if ((p.array() < 0).any() || (p.array() >= dims.array()).any())
									continue;
								const double w = mode == RecombineMode::Weighted ? storedAt(*map, x, y, z) : 1.0;
								for (int c = 0; c < channels; ++c)
								{
									// The stored value is rounded to float first; the product and
									// the sum are then formed in double, and storeOne does the one
									// final rounding. Rounding the product as well would already
									// give other bits.
									const double sum =
									    storedAt(*reference.values, p[0], p[1], p[2], c) + double(float(storedAt(*patch, x, y, z, c))) * w;
									ImageMath::Conversion::storeOne(PixelType::Float, sum, reference.values->mem()->data(),
									                                reference.values->descriptor().index(p[0], p[1], p[2], c), 0.0, 1.0,
									                                true);
								}
								// The weight grows once per voxel, outside the channel loop.
								// Inside it, a three-channel patch would count three times.
								const double count = storedAt(*reference.weights, p[0], p[1], p[2]) + w;
								ImageMath::Conversion::storeOne(storagePixelType(reference.weights->descriptor().pixelType), count,
								                                reference.weights->mem()->data(),
								                                reference.weights->descriptor().index(p[0], p[1], p[2], 0), 0.0, 1.0, true);
							}
				}
				for (const Target* t : {&cpu, &expression})
				{
					const size_t values = t->values->mem()->byteSize(), weights = t->weights->mem()->byteSize();
					// Bits are compared and not numbers, so even a difference in the last place or
					// between 0 and -0 fails.
					EXPECT_EQ(std::memcmp(t->values->mem()->data(), reference.values->mem()->data(), values), 0);
					EXPECT_EQ(std::memcmp(t->weights->mem()->data(), reference.weights->mem()->data(), weights), 0);
				}

				// The division on the CPU too: value · float(1 / max(float(weight), FLT_EPSILON)), rounded to float (the
				// GPU's form divides). Some weights are 0 and some tiny, so that the bound counts.
				for (const Target* t : {&cpu, &reference})
					for (int x = 0; x < 3; ++x)
						ImageMath::Conversion::storeOne(storagePixelType(t->weights->descriptor().pixelType), x == 0 ? 0.0 : 1e-9,
						                                t->weights->mem()->data(), t->weights->descriptor().index(x, 0, 0, 0), 0.0, 1.0,
						                                true);
				// The first three weights were just overwritten in both targets: 0, then 1e-9
				// twice, which integer count types round to 0. The divisor there is FLT_EPSILON,
				// and the remaining weights of about 250 divide as they are.
				Patching::normalize(*cpu.values, *cpu.weights, ImageMath::CPU);
				const ImageDescriptor& d = reference.values->descriptor();
				for (int z = 0; z < dims[2]; ++z)
					for (int y = 0; y < dims[1]; ++y)
						for (int x = 0; x < dims[0]; ++x)
						{
							// A weight of 0 gives a reciprocal of 2^23 and one of 250 gives 0.004
							// rounded to float. The weight is brought to float before the bound is
							// applied, whatever type it is stored in.
							const double bounded = std::max(double(float(storedAt(*reference.weights, x, y, z))), double(FLT_EPSILON));
							// Rounded to float before it is multiplied, and shared by all channels
							// of the voxel. The sums are replaced in place, which is fine because
							// a slot is read once, just before it is written.
							const double reciprocal = double(float(1.0 / bounded));
							for (int c = 0; c < channels; ++c)
								ImageMath::Conversion::storeOne(PixelType::Float,
								                                double(float(storedAt(*reference.values, x, y, z, c) * reciprocal)),
								                                reference.values->mem()->data(), d.index(x, y, z, c), 0.0, 1.0, true);
						}
				EXPECT_EQ(std::memcmp(cpu.values->mem()->data(), reference.values->mem()->data(), cpu.values->mem()->byteSize()), 0);
			}
}

// ---- whole patch sets ---------------------------------------------------------------------------------------

TEST(RecombinePatches, SeamsVanishOnARamp)
{
	// A linear ramp split into overlapping patches comes back within float rounding, in both modes; patches of
	// the split that reach past the image are clipped. (The GPU's agreement is tested with a GL context.)
	const Eigen::Vector3i dims(23, 19, 11);
	const int channels = 2;
	for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
		for (double step : {0.5, 0.7})
		{
			auto ramp = imageOf(PixelType::Float, dims, channels, &rampAt);
			// Gives the image a placement of its own, so the spacing and matrix checks below would
			// catch an output that was created with default geometry.
			placeObliquely(*ramp);
			auto patches = splitIntoPatches(ramp, {8, 6, 4}, step);
			// Guards the test itself: with just a few patches there would be hardly any seams to
			// compare.
			ASSERT_GT(patches->size(), 20);
			auto out = recombine(patches, mode, ComputingDevice::ForceCPU);
			ASSERT_EQ(out->size(), 1);
			const SharedImage& img = *out->img();
			EXPECT_EQ(img.descriptor().dimensions(), dims);
			EXPECT_EQ(img.descriptor().channels, channels);
			EXPECT_TRUE(img.descriptor().spacing.isApprox(ramp->descriptor().spacing));
			EXPECT_TRUE(img.matrixToWorld().isApprox(ramp->matrixToWorld()));
			// Keeps the largest deviation over all 9614 values and checks it once, so a failure
			// gives one number instead of thousands of lines.
			double worst = 0.0;
			for (int z = 0; z < dims[2]; ++z)
				for (int y = 0; y < dims[1]; ++y)
					for (int x = 0; x < dims[0]; ++x)
						for (int c = 0; c < channels; ++c)
							worst = std::max(worst, std::abs(storedAt(img, x, y, z, c) - storedAt(*ramp, x, y, z, c)));
			// The ramp reaches 56.5, where neighbouring floats are about 3.8e-6 apart. The limit
			// of 4e-5 therefore allows roughly ten steps of rounding, far less than the 0.5
			// between neighbouring pixels in x.
			EXPECT_LT(worst, 4e-5) << int(mode) << " step " << step;
		}
}

TEST(RecombinePatches, EveryPixelTypeComesBackAsItWas)
{
	// Integer-valued patches of every type: overlapping copies of the same value average to that value, and the
	// result takes the type, shift and scale of the patches.
	const Eigen::Vector3i dims(9, 7, 3);
	const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short,  PixelType::UShort, PixelType::Int,
	                           PixelType::UInt, PixelType::Float, PixelType::Double, PixelType::HFloat};
	for (PixelType type : types)
		for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
		{
			// The largest value is 56 + 18 + 22 = 96, so the numbers fit every type in the list,
			// the signed byte with its limit of 127 included.
			auto image = imageOf(type, dims, 1, [](int x, int y, int z, int) { return double((x * 7 + y * 3 + z * 11) % 100); });
			ImageDescriptor d = image->descriptor();
			// Neither value is the neutral 0 or 1, so a result that lost them would be noticed.
			// The comparison below uses stored numbers, which must come back without being
			// rescaled.
			d.shift = 5.0;
			d.scale = 0.25;
			image->setDescriptor(d);
			// The device is left at its default, so this test has to hold on whichever route is
			// taken.
			auto out = recombine(splitIntoPatches(image, {4, 4, 2}, 0.5), mode);
			ASSERT_EQ(out->size(), 1);
			const SharedImage& img = *out->img();
			EXPECT_EQ(img.descriptor().pixelType, type);
			EXPECT_EQ(img.descriptor().shift, 5.0);
			EXPECT_EQ(img.descriptor().scale, 0.25);
			// For integer types the tolerance of 1e-4 amounts to equality, because stored values
			// are whole numbers; it leaves room for rounding in the floating-point types only.
			for (int z = 0; z < dims[2]; ++z)
				for (int y = 0; y < dims[1]; ++y)
					for (int x = 0; x < dims[0]; ++x)
						ASSERT_NEAR(storedAt(img, x, y, z), storedAt(*image, x, y, z), 1e-4) << pixelTypeName(type) << " " << x << y << z;
		}
}

TEST(RecombinePatches, ItemFieldsSplitAndRecombined)
{
	// Through the item interface, labels included: what SplitIntoPatches cut, RecombinePatches puts back.
	const Eigen::Vector3i dims(13, 10, 1);
	auto image = imageOf(PixelType::Float, dims, 1, &rampAt);
	// Integer division gives bands three pixels wide that shift by one per row, so label borders
	// fall inside patches and overlaps. At (4, 2) the label is (1 + 2) % 4 = 3.
	auto labels = imageOf(PixelType::UByte, dims, 1, [](int x, int y, int, int) { return (x / 3 + y) % 4; });
	DataItem item;
	// The set shares the image with the local pointer, which serves as the reference at the end.
	// Both operations must therefore put new sets into the item and leave these pixels alone.
	item.set("image", std::make_shared<SharedImageSet>(image));
	item.set("label", std::make_shared<SharedImageSet>(labels));
	item.get("label")->tagAsTarget();
	SplitIntoPatchesOperation split(Eigen::Vector3i(6, 4, 1), 0.5, PaddingMode::Mirror);
	split.process(item);
	// After the split the field holds the patches under the same name, so a size above 4 confirms
	// that the second operation has something to merge.
	ASSERT_GT(item.get<ImageElement>("image")->sis()->size(), 4);
	RecombinePatchesOperation op(RecombineMode::Weighted);
	op.process(item);
	const SharedImage& img = *item.get<ImageElement>("image")->sis()->img();
	const SharedImage& lab = *item.get<ImageElement>("label")->sis()->img();
	ASSERT_EQ(item.get<ImageElement>("image")->sis()->size(), 1);
	for (int y = 0; y < dims[1]; ++y)
		for (int x = 0; x < dims[0]; ++x)
		{
			// The image may differ by float rounding. Labels must match exactly: overlapping
			// copies of 3 average to a number very near 3, and the cast to UByte brings it back to
			// 3.
			EXPECT_NEAR(storedAt(img, x, y), storedAt(*image, x, y), 1e-5);
			EXPECT_EQ(storedAt(lab, x, y), storedAt(*labels, x, y));
		}
}

TEST(RecombinePatches, OneOutputPerSourceGeometry)
{
	// Two frames of one geometry merge; a source of another size placed alike does not.
	const Eigen::Vector3i small(4, 4, 1), large(6, 4, 1);
	auto patches = std::make_shared<SharedImageSet>();
	std::vector<PatchInfo> infos;
	// Adds a patch and its record together, which keeps the two lists in the same order and of
	// equal length. The source size goes into the record and decides later which output the patch
	// is merged into.
	auto add = [&](const Eigen::Vector3i& source, const Eigen::Vector3i& offset, double value)
	{
		patches->add(filled(PixelType::UByte, {2, 4, 1}, value));
		infos.push_back(PatchInfo{ImageDescriptorWorld(ImageDescriptor(PixelType::UByte, source), Eigen::Matrix4d::Identity()),
		                          region(offset, {2, 4, 1})});
	};
	// The sources alternate on purpose, so patches of one output are not neighbours in the list.
	// Outputs come in the order in which their geometry first appears, small and then large.
	add(small, {0, 0, 0}, 10);
	add(large, {4, 0, 0}, 30);
	add(small, {2, 0, 0}, 20);
	add(small, {0, 0, 0}, 11);
	patches->components().add(std::make_unique<PatchesFromImageDataComponent>(infos));
	patches->setModality(Data::LABEL);

	auto out = recombine(patches, RecombineMode::Default);
	ASSERT_EQ(out->size(), 2);
	EXPECT_EQ(out->modality(), Data::LABEL);
	EXPECT_EQ(out->img(0)->descriptor().dimensions(), small);
	EXPECT_EQ(out->img(1)->descriptor().dimensions(), large);
	EXPECT_EQ(storedAt(*out->img(0), 0, 0), 11.0); // (10 + 11) / 2 rounds half away from zero
	// Columns 2 and 3 of the small output come from the single patch with 20, unaffected by the
	// two that share columns 0 and 1.
	EXPECT_EQ(storedAt(*out->img(0), 3, 3), 20.0);
	EXPECT_EQ(storedAt(*out->img(1), 5, 0), 30.0);
	// The large source was given one patch, over columns 4 and 5; the others stay 0.
	EXPECT_EQ(storedAt(*out->img(1), 0, 0), 0.0);
	EXPECT_EQ(patches->size(), 4); // the input keeps its images
}

TEST(RecombinePatches, PatchSetsThatCannotBeRecombined)
{
	RecombinePatchesOperation op;
	Log::ScopedCapture capture;
	// Missing input is answered with a warning and handed back, not with an exception. An empty
	// set likewise comes back as the same object.
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is nullptr.", Log::Warning));
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is empty.", Log::Warning));

	// A single image comes back as it is, record or not.
	auto single = splitIntoPatches(filled(PixelType::Float, {4, 4, 1}, 1.0), {4, 4, 1}, 1.0);
	ASSERT_EQ(single->size(), 1);
	// Compares pointers: the set itself is returned, not a merged copy.
	EXPECT_EQ(op.processImages(single), single);

	auto patches = splitIntoPatches(filled(PixelType::Float, {8, 4, 1}, 1.0), {4, 4, 1}, 1.0);
	// A clone, because `patches` must keep its record for the two cases that follow.
	std::shared_ptr<SharedImageSet> unrecorded = patches->clone();
	unrecorded->components().erase<PatchesFromImageDataComponent>();
	EXPECT_EQ(operationError([&] { op.processImages(unrecorded); }),
	          "[ML.RecombinePatchesOperation] Cannot recombine input images without PatchesFromImageDataComponent, specifying the location "
	          "of each patch in the original image. This operation is typically used in conjunction with SplitIntoPatchesOperation.");
	std::shared_ptr<SharedImageSet> extra = patches->clone();
	// The clone has a record for its original patches only, so one more image makes the counts
	// differ.
	extra->add(filled(PixelType::Float, {4, 4, 1}, 1.0));
	EXPECT_EQ(operationError([&] { op.processImages(extra); }),
	          "[ML.RecombinePatchesOperation] Number of patch infos doesn't match the number of patches");
	// A bad patch anywhere is found before any work.
	std::shared_ptr<SharedImageSet> wrongSize = patches->clone();
	// The bad image is not the first, so a check made patch by patch during accumulation would
	// meet it only after work had been done.
	wrongSize->replace(1, filled(PixelType::Float, {3, 4, 1}, 1.0));
	EXPECT_EQ(operationError([&] { op.processImages(wrongSize); }),
	          "[RecombinePatchesOperation] Cannot write patch image of size [3, 4, 1] into ROI of size [4, 4, 1]");
}

TEST(RecombinePatches, ReportsProgressAndStopsWhenCanceled)
{
	// Notes the number of steps announced and the last step reached. It can also cancel from
	// inside the callback, which is how cancelling in the middle of a run is tested without a
	// second thread. With cancelAt at -1 it lets the run finish.
	struct Recorder : Progress
	{
		int steps = 0;
		int last = 0;
		int cancelAt = -1;
		void taskAdded(const Task& t) override { steps = t.steps(); }
		void taskChanged(const Task& t) override
		{
			last = t.step();
			if (last == cancelAt)
				cancel();
		}
	};
	auto patches = splitIntoPatches(filled(PixelType::Float, {16, 8, 1}, 1.0), {4, 4, 1}, 0.5);
	Recorder progress;
	RecombinePatchesOperation op;
	// The operation gets a plain pointer, so the recorder has to stay alive for as long as
	// processImages uses it.
	op.setProgress(&progress);
	op.processImages(patches);
	// One step is announced per patch, and the last step reported must equal that number, or a
	// progress display would stop short of the end.
	EXPECT_EQ(progress.steps, patches->size());
	EXPECT_EQ(progress.last, patches->size());

	Recorder canceling;
	canceling.cancelAt = 3;
	// Replaces the first recorder in the same operation. Cancelling ends in an error and not in a
	// returned image, so a caller cannot take a partly filled result for a finished one.
	op.setProgress(&canceling);
	EXPECT_EQ(operationError([&] { op.processImages(patches); }), "[ML.RecombinePatchesOperation] Recombination was canceled.");
}

// ---- configuration ------------------------------------------------------------------------------------------

TEST(RecombinePatches, ModeReadsBackAndUnknownModesAreRejected)
{
	EXPECT_EQ(recombineModeToString(RecombineMode::Default), "Default");
	EXPECT_EQ(recombineModeToString(RecombineMode::Weighted), "Weighted");
	// A value outside the enumeration gives an empty text instead of an error.
	EXPECT_EQ(recombineModeToString(static_cast<RecombineMode>(7)), "");

	const struct
	{
		// The mode may come as a name in any mix of upper and lower case, or as the integer 0 or
		// 1. Names are not trimmed, so a leading blank is refused, and an absent parameter leaves
		// the mode alone.
		std::function<void(Properties&)> set;
		bool ok;
		RecombineMode mode;
		std::string error;
	} cases[] = {
	    {[](Properties& p) { p.setParam("mode", std::string("Weighted")); }, true, RecombineMode::Weighted, ""},
	    {[](Properties& p) { p.setParam("mode", std::string("wEIGHTED")); }, true, RecombineMode::Weighted, ""},
	    {[](Properties& p) { p.setParam("mode", std::string("default")); }, true, RecombineMode::Default, ""},
	    {[](Properties& p) { p.setParam("mode", 1); }, true, RecombineMode::Weighted, ""},
	    {[](Properties& p) { p.setParam("mode", 0); }, true, RecombineMode::Default, ""},
	    {[](Properties& p) { p.setParam("mode", 2); }, false, RecombineMode::Weighted,
	     "[RecombinePatchesOperation] Invalid recombine mode: 2"},
	    {[](Properties& p) { p.setParam("mode", -1); }, false, RecombineMode::Weighted,
	     "[RecombinePatchesOperation] Invalid recombine mode: -1"},
	    {[](Properties& p) { p.setParam("mode", std::string(" Weighted")); }, false, RecombineMode::Weighted,
	     "[RecombinePatchesOperation] Invalid recombine mode:  Weighted"},
	    {[](Properties&) {}, true, RecombineMode::Weighted, ""},
	};
	for (const auto& c : cases)
	{
		// Starts from Weighted, not from the mode of a default-constructed operation, so the
		// rejected cases can show that the earlier mode survives a failed configure.
		RecombinePatchesOperation op(RecombineMode::Weighted);
		Properties p;
		c.set(p);
		// Opened per case, so a message logged by an earlier case cannot satisfy the check for
		// this one.
		Log::ScopedCapture capture;
		EXPECT_EQ(op.configure(p), c.ok) << c.error;
		EXPECT_EQ(op.mode(), c.mode) << c.error;
		if (!c.error.empty())
		{
			EXPECT_TRUE(capture->contains(c.error, Log::Error)) << c.error;
		}
		// Whatever was offered, the written configuration reads back to the same mode.
		RecombinePatchesOperation copy;
		// Configures a second operation from what the first one writes. The mode is written as its
		// name, also when it was given as a number, and also after a rejected value, when the
		// surviving mode is written.
		EXPECT_TRUE(copy.configure(op.configuration()));
		EXPECT_EQ(copy.mode(), op.mode());
		EXPECT_EQ(op.configuration().paramText("mode"), recombineModeToString(op.mode()));
	}
}

TEST(RecombinePatches, CreatedByNameWithItsConfiguration)
{
	Properties p;
	p.setParam("mode", std::string("Weighted"));
	p.setParam("device", std::string("force_cpu"));
	// Comes before create(), which can find the operation by name only once it has been
	// registered.
	ML::TestSupport::initialisedPlugin();
	auto op = getCppOperationFactory()->create("RecombinePatches", p);
	// The factory returns a base pointer; the cast gives null if the name produced another class,
	// and the assertion below then stops the test before the pointer is used.
	auto* recombine = dynamic_cast<RecombinePatchesOperation*>(op.get());
	ASSERT_NE(recombine, nullptr);
	EXPECT_EQ(recombine->mode(), RecombineMode::Weighted);
	EXPECT_EQ(recombine->computingDevice(), ComputingDevice::ForceCPU);
	// Agrees with the geometry test above, where the input set still had its four patches after
	// the call.
	EXPECT_TRUE(recombine->doesNotModifyInput());
	EXPECT_EQ(recombine->processingPolicy(), Operation::ProcessingPolicy::Everything);
}
