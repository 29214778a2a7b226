/*
 * Recombines overlapping patches on the GPU and holds the result against the CPU's and, where
 * whole images are rebuilt, against the source image. The same work is driven at three levels: a
 * whole patch set through processImages, patch by patch through setup, accumulation and
 * finalization, and the static kernels on hand-made accumulators. Splitting is forced to the CPU,
 * so both devices start from the same patches and a difference points to recombination.
 */
#include "host/gl/GlTest.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/RecombinationTestUtils.h"
#include "ml/fixtures/RegionTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/patches/RecombinePatchesOperation.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"
#include "ml/patching/PatchWeights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using Kernel = RecombinePatchesOperation;

	/// Largest difference of the stored values of two images of one layout.
	double largestStoredDifference(const SharedImage& a, const SharedImage& b)
	{
		// Mismatched layouts are reported without stopping, since ASSERT macros can't be used in a
		// function that returns a value; the loop then ends at the shorter list and reads past
		// neither.
		EXPECT_EQ(a.descriptor().dimensions(), b.descriptor().dimensions());
		EXPECT_EQ(a.descriptor().channels, b.descriptor().channels);
		EXPECT_EQ(a.descriptor().pixelType, b.descriptor().pixelType);
		const std::vector<double> x = stored(a), y = stored(b);
		double worst = 0.0;
		for (size_t i = 0; i < std::min(x.size(), y.size()); ++i)
			worst = std::max(worst, std::abs(x[i] - y[i]));
		return worst;
	}

	std::shared_ptr<SharedImageSet> recombineOn(ComputingDevice device, RecombineMode mode, std::shared_ptr<SharedImageSet> patches)
	{
		RecombinePatchesOperation op(mode, device);
		return op.processImages(std::move(patches));
	}
} // namespace

class RecombineOnGpu : public GlFixture
{
};

TEST_F(RecombineOnGpu, WholePatchSetsAgreeWithTheCpu)
{
	// Patches of several types and channel counts, cut with overlaps and past the image's border. The GPU sums
	// in single precision: float results (up to about 130) agree within a few steps of float, integers exactly.
	const struct
	{
		PixelType type;
		int channels;
		double tolerance;
	} cases[] = {{PixelType::Float, 1, 6e-5}, {PixelType::Float, 3, 6e-5}, {PixelType::UShort, 2, 0.0}, {PixelType::UByte, 4, 0.0}};
	const Eigen::Vector3i dims(19, 13, 7);
	for (const auto& c : cases)
		for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
		{
			SCOPED_TRACE(pixelTypeName(c.type) + " x" + std::to_string(c.channels) + " " + recombineModeToString(mode));
			// With four channels the largest value is 3 * 18 + 2 * 12 + 5 * 6 + 7 * 3 = 129, so
			// even UByte stores the ramp without saturating.
			auto image =
			    imageOf(c.type, dims, c.channels, [](int x, int y, int z, int ch) { return double(3 * x + 2 * y + 5 * z + 7 * ch); });
			SplitIntoPatchesOperation split(Eigen::Vector3i(8, 6, 4), 0.5, PaddingMode::Mirror);
			split.setComputingDevice(ComputingDevice::ForceCPU);
			auto patches = split.processImages(std::make_shared<SharedImageSet>(image));
			auto onCpu = recombineOn(ComputingDevice::ForceCPU, mode, patches->clone());
			auto onGpu = recombineOn(ComputingDevice::ForceGPU, mode, patches->clone());
			ASSERT_EQ(onGpu->size(), 1);
			// Overlapping patches hold equal values at a shared pixel, and a weighted mean of
			// equal values is that value. Both modes therefore have to return the source, and the
			// second check catches an error common to both devices.
			EXPECT_LE(largestStoredDifference(*onGpu->img(), *onCpu->img()), c.tolerance);
			EXPECT_LE(largestStoredDifference(*onGpu->img(), *image), c.tolerance);
		}
}

TEST_F(RecombineOnGpu, IncrementalRecombinationAgreesWithTheCpu)
{
	const Eigen::Vector3i dims(21, 17, 9);
	// Every term is a multiple of 0.5, so the ramp is exact in float and a deviation comes from
	// the processing. It also goes below zero, down to -24 at y = 16.
	auto ramp = imageOf(PixelType::Float, dims, 2, [](int x, int y, int z, int c) { return 0.5 * x - 1.5 * y + 2.0 * z + 7.0 * c; });
	auto reference = std::make_shared<SharedImageSet>(ramp);
	DataItem input;
	input.set("image", reference);
	SplitIntoPatchesOperation split(Eigen::Vector3i(8, 8, 4), 0.5, PaddingMode::Mirror);
	split.setComputingDevice(ComputingDevice::ForceCPU);
	const std::vector<RegionOfInterest> regions = split.computeROIs(reference.get());
	for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
	{
		// CPU, GPU, and GPU with the regions named ahead (weights summed per axis of the grid).
		std::shared_ptr<SharedImage> results[3];
		for (int run = 0; run < 3; ++run)
		{
			RecombinePatchesOperation op(mode, run > 0 ? ComputingDevice::ForceGPU : ComputingDevice::ForceCPU);
			for (size_t i = 0; i < regions.size(); ++i)
			{
				DataItem prediction = split.sampleFromROI(input, regions[i]);
				// Setup takes the first prediction, so it has to wait for that one, yet run before
				// the first patch is added, and once per operation.
				if (i == 0)
					op.setupRecombinationOutput(prediction, reference.get(), run == 2 ? regions : std::vector<RegionOfInterest>{});
				op.recombineSinglePatch(prediction, regions[i]);
			}
			// Shows that the third run really took the per-axis path and the first two did not;
			// equal images alone wouldn't tell.
			EXPECT_EQ(op.weightsOnGrid("image"), run == 2);
			results[run] = op.finalizeRecombinationOutput().get<ImageElement>("image")->sis()->getShared(-1);
		}
		for (int run = 1; run < 3; ++run)
		{
			EXPECT_LE(largestStoredDifference(*results[run], *results[0]), 6e-5) << recombineModeToString(mode) << run;
			EXPECT_LE(largestStoredDifference(*results[run], *ramp), 6e-5) << recombineModeToString(mode) << run;
		}
	}
}

TEST_F(RecombineOnGpu, KernelsAgreeWithTheCpu)
{
	// A patch reaching past the target on three sides, on GPU images and on memory images: the same pixels
	// change, uncovered ones come out 0, and the cast back rounds halves away from zero on both.
	const Eigen::Vector3i dims(10, 6, 3), patchDims(5, 4, 2);
	// Values run from -2.5 to 16.5 and all end in .5, so in Default mode the cast to Short meets
	// halves of both signs: -2.5 becomes -3 and 16.5 becomes 17.
	auto patch = imageOf(PixelType::Float, patchDims, 1, [](int x, int y, int z, int) { return 0.5 + x + 4 * y - 3 * z; });
	for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
		for (const Eigen::Vector3i& offset : {Eigen::Vector3i(-2, 3, 2), Eigen::Vector3i(7, -1, -1), Eigen::Vector3i(2, 1, 0)})
		{
			// Indexed by the device itself, which relies on CPU and GPU having the values 0 and 1.
			std::unique_ptr<SharedImage> outputs[2];
			for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
			{
				ImageDescriptor d(PixelType::Float, dims, 1);
				ImageDescriptor w(mode == RecombineMode::Weighted ? PixelType::Float : PixelType::UByte, dims, 1);
				auto acc = Patching::createImage(d, Eigen::Matrix4d::Identity(), device);
				auto weights = Patching::createImage(w, Eigen::Matrix4d::Identity(), device);
				EXPECT_EQ(acc->isGlNewer(), device == ImageMath::GPU);
				auto map = Patching::createWeightsLike(*patch, device);
				// Adding the patch twice makes the weights matter: in Default mode a value v is
				// summed to 2v over a weight of 2, and only the division brings it back to v.
				Kernel::recombineSinglePatch(*patch, map.get(), region(offset, patchDims), *acc, *weights, mode, device);
				Kernel::recombineSinglePatch(*patch, map.get(), region(offset, patchDims), *acc, *weights, mode, device);
				outputs[device] = Kernel::normalizeAndCastBack(*acc, *weights, PixelType::Short, 0, 1, mode, device);
			}
			EXPECT_EQ(stored(*outputs[1]), stored(*outputs[0])) << recombineModeToString(mode) << " " << offset.transpose();
		}

	// The weight map's expression on the GPU gives the loop's weights, within the GPU's single-precision exp.
	auto big = filled(PixelType::Float, {33, 20, 9}, 1.0);
	big->setSpacing({0.7, 1.3, 2.0});
	auto loop = Patching::createWeightsLike(*big, ImageMath::CPU);
	auto expression = Patching::createWeightsLike(*big, ImageMath::GPU);
	// Checks that the map was computed in GL, as a fallback to the loop would make the comparison
	// below trivially true.
	EXPECT_TRUE(expression->isGlNewer());
	EXPECT_LE(largestStoredDifference(*expression, *loop), 1e-6);

	// Rounding halves away from zero, saturating, NaN to 0, on the GPU as on the CPU.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// As Byte, 2.5 becomes 3, -2.5 becomes -3, 300 saturates to 127 and -200 to -128; as UByte the
	// negative values become 0 and 300 becomes 255. Short keeps 300 and -200.
	const std::vector<double> values = {2.5, -2.5, 0.5, -0.5, 1.4999, -0.3, 300.0, -200.0, 37.6, 7.5, nan};
	const Eigen::Vector3i row(int(values.size()), 1, 1);
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort})
	{
		std::unique_ptr<SharedImage> outputs[2];
		for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
		{
			auto acc = imageOf(PixelType::Float, row, 1, [&](int x, int, int, int) { return values[size_t(x)]; });
			auto ones = filled(PixelType::UByte, row, 1.0);
			outputs[device] = Kernel::normalizeAndCastBack(*acc, *ones, type, 0, 1, RecombineMode::Default, device);
		}
		EXPECT_EQ(stored(*outputs[1]), stored(*outputs[0])) << pixelTypeName(type);
	}
}
