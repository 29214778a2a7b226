#include "host/imaging/SharedImageSet.h"
#include "ml/fixtures/RecombinationTestUtils.h"
#include "ml/fixtures/RegionTestUtils.h"
#include "ml/patching/FrameKernels.h"
#include "ml/patching/PatchLayout.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::Patching;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::vector<double> row(const SharedImage& image)
	{
		std::vector<double> values;
		for (int x = 0; x < image.descriptor().width; ++x)
			values.push_back(storedAt(image, x));
		return values;
	}

	/// A frame of spacing (0.5, 2, 1) turned about z and moved, so that placements are not trivially right.
	std::shared_ptr<SharedImage> placedRow(const std::vector<double>& values)
	{
		auto image = imageOf(PixelType::Float, {int(values.size()), 1, 1}, 1, [&](int x, int, int, int) { return values[size_t(x)]; });
		image->setSpacing({0.5, 2.0, 1.0});
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		m.block<3, 1>(0, 3) = Eigen::Vector3d(3, -1, 2);
		image->setMatrixToWorld(m);
		return image;
	}

} // namespace

TEST(FrameKernels, CutPatchFillsMarginsByThePaddingMode)
{
	// The row 1 2 3 4 cut from pixel -2 over 8 pixels: mirrored about the edge pixels without repeating them,
	// clamped to them, or filled with 0.
	const auto frame = placedRow({1, 2, 3, 4});
	struct Case
	{
		PaddingMode mode;
		std::vector<double> values;
	};
	const Case cases[] = {{PaddingMode::Mirror, {3, 2, 1, 2, 3, 4, 3, 2}},
	                      {PaddingMode::Clamp, {1, 1, 1, 2, 3, 4, 4, 4}},
	                      {PaddingMode::Zero, {0, 0, 1, 2, 3, 4, 0, 0}}};
	for (const Case& c : cases)
	{
		const auto patch = cutPatch(frame, {-2, 0, 0}, {8, 1, 1}, c.mode);
		ASSERT_NE(patch, nullptr);
		EXPECT_EQ(row(*patch), c.values) << paddingModeToString(c.mode);
		// Its pixel 0 lies where pixel -2 of the frame would lie, at the frame's spacing.
		EXPECT_TRUE(patch->pixelToWorld(Eigen::Vector3d::Zero()).isApprox(frame->pixelToWorld(Eigen::Vector3d(-2, 0, 0)), 1e-12));
		EXPECT_EQ(patch->descriptor().spacing, frame->descriptor().spacing);
	}
	// The whole frame is the frame itself.
	EXPECT_EQ(cutPatch(frame, {0, 0, 0}, {4, 1, 1}, PaddingMode::Zero), frame);
}

TEST(FrameKernels, PaddingToATargetKeepsEveryPixelInPlace)
{
	// Amounts to a target: half the difference (toward zero) before, the odd pixel after; negative amounts crop.
	const PaddingDoneInfo::PadSize grow = amountsToTarget({4, 5, 1}, {7, 5, 4});
	EXPECT_EQ(grow.x, Eigen::Vector2i(1, 2));
	EXPECT_EQ(grow.y, Eigen::Vector2i(0, 0));
	EXPECT_EQ(grow.z, Eigen::Vector2i(1, 2));
	EXPECT_EQ(amountsToTarget({9, 1, 1}, {4, 1, 1}).x, Eigen::Vector2i(-2, -3));

	const auto frame = placedRow({1, 2, 3, 4});
	PaddingDoneInfo::PadSize amounts;
	amounts.x = Eigen::Vector2i(1, 2);
	for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
	{
		const auto padded = padFrame(*frame, amounts, PaddingMode::Zero, 9.0, device);
		ASSERT_NE(padded, nullptr);
		EXPECT_EQ(row(*padded), (std::vector<double>{9, 1, 2, 3, 4, 9, 9})) << device;
		EXPECT_TRUE(padded->pixelToWorld(Eigen::Vector3d(1, 0, 0)).isApprox(frame->pixelToWorld(Eigen::Vector3d::Zero()), 1e-12));
	}
	// Amounts that leave no pixel give nothing.
	amounts.x = Eigen::Vector2i(-2, -2);
	EXPECT_EQ(padFrame(*frame, amounts, PaddingMode::Mirror, std::nullopt, ImageMath::CPU), nullptr);
}

TEST(FrameKernels, BoxesResolveAgainstTheFrameOrSayWhyNot)
{
	struct Case
	{
		Eigen::Vector3i size, offset, resolvedSize, resolvedOffset;
		const char* error;
	};
	const Case cases[] = {
	    {{4, -1, 1}, {-6, 2, 0}, {4, 6, 1}, {4, 2, 0}, ""},
	    {{2, 2, 1}, {-11, 0, 0}, {}, {}, "Resolved offset is negative. Crop offset: [-1, 0, 0]"},
	    {{2, 2, 1}, {11, 0, 0}, {}, {}, "Offset exceeds image dimensions. Image size: [10, 8, 1], Crop offset: [11, 0, 0]"},
	    {{0, 2, 1}, {1, 0, 0}, {}, {}, "Resolved size is equal to zero. Crop size: [0, 2, 1]"},
	    {{4, 9, 1}, {1, 0, 0}, {}, {}, "Offset + size exceeds image dimensions. Image size: [10, 8, 1], Offset + size: [5, 9, 1]"},
	};
	for (const Case& c : cases)
	{
		Eigen::Vector3i n, o;
		EXPECT_EQ(resolveBox({10, 8, 1}, c.size, c.offset, n, o), c.error);
		if (*c.error == '\0')
		{
			EXPECT_EQ(n, c.resolvedSize);
			EXPECT_EQ(o, c.resolvedOffset);
		}
	}
}

TEST(FrameKernels, RegionsAreCutInTheirOrderOnBothDevices)
{
	const auto frame = imageOf(PixelType::Short, {6, 4, 1}, 1, [](int x, int y, int, int) { return 10 * y + x; });
	const std::vector<RegionOfInterest> regions = {region({4, 2, 0}, {2, 2, 1}), region({0, 0, 0}, {3, 1, 1})};
	for (const ImageMath::DeviceStrategy device : {ImageMath::CPU, ImageMath::GPU})
	{
		const auto patches = cropRegions(*frame, regions, device);
		ASSERT_EQ(patches.size(), 2u);
		EXPECT_EQ(storedAt(*patches[0], 0, 0), 24);
		EXPECT_EQ(storedAt(*patches[0], 1, 1), 35);
		EXPECT_EQ(row(*patches[1]), (std::vector<double>{0, 1, 2}));
		EXPECT_TRUE(patches[0]->pixelToWorld(Eigen::Vector3d::Zero()).isApprox(frame->pixelToWorld(Eigen::Vector3d(4, 2, 0)), 1e-12));
	}
	try
	{
		cropRegions(*frame, {region({5, 0, 0}, {2, 1, 1})}, ImageMath::CPU);
		ADD_FAILURE() << "a region beyond the frame was cut";
	}
	catch (const ImageSamplersException& e)
	{
		EXPECT_STREQ(e.what(), "The region at (5, 0, 0) of size 2x1x1 does not lie inside the 6x4x1 image");
	}
}

TEST(PatchLayout, OverlappingGridSpreadsPositionsOverEveryAxis)
{
	// Worked by hand: x 10 with patch 4 and steps of at most 2 pixels: 3 steps over 6 pixels, 0 2 4 6; y fits one
	// patch; z is 2 pixels short of its patch of 5, less than a step (2.5), so the patch overhangs at 0.
	const auto grid = overlappingGrid({10, 5, 3}, {4, 5, 5}, 0.5);
	ASSERT_EQ(grid.size(), 4u);
	for (size_t i = 0; i < grid.size(); ++i)
	{
		EXPECT_EQ(grid[i].offset, Eigen::Vector3i(2 * int(i), 0, 0));
		EXPECT_EQ(grid[i].size, Eigen::Vector3i(4, 5, 5));
	}
	// Short by a whole step or more: no position, so no grid, unless short axes are covered by the patch at 0.
	EXPECT_TRUE(overlappingGrid({10, 5, 2}, {4, 5, 5}, 0.5).empty());
	const auto covered = overlappingGrid({10, 1, 2}, {4, 5, 5}, 0.5, true);
	ASSERT_EQ(covered.size(), 4u);
	for (size_t i = 0; i < covered.size(); ++i)
		EXPECT_EQ(covered[i].offset, Eigen::Vector3i(2 * int(i), 0, 0));
}
