/*
 * Resamples images so that a rotation to world or a deformation ends up in the pixels themselves
 * and the result no longer carries it. Results go into a new set and the input keeps its pixels,
 * matrix and deformation. Content is checked at world points for the rotation and at shifted
 * voxels for the deformation. The two operations treat an empty set differently: one hands it
 * back, the other returns a clone.
 */
#include "host/imaging/FreeFormDeformation.h"
#include "host/imaging/Mask.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/BakeDeformationOperation.h"
#include "ml/operations/geometry/BakeTransformationOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

TEST(BakeTransformationOperation, EveryWorldPointKeepsItsContentInANewSet)
{
	const Eigen::Vector3d a(0.2, 0.9, -0.4);
	const Eigen::Matrix4d toWorld = GeometryTest::placement(50.0, {0, 1, 1}, {1, 2, 3});
	// The value at world point w is a · w + 1, so the expected content of any baked voxel follows
	// from its position alone.
	auto set = std::make_shared<SharedImageSet>(GeometryTest::worldRamp({8, 6, 5}, {1, 1.5, 1}, toWorld, a, 1.0));
	const SharedImage original(set->get(0)->mem()->clone());
	BakeTransformationOperation op;
	EXPECT_TRUE(op.doesNotModifyInput());
	const auto out = op.process(set);
	ASSERT_NE(out, set);
	EXPECT_TRUE(sameBytes(*set->get(0), original));
	EXPECT_TRUE(set->get(0)->matrixToWorld().isApprox(toWorld, 1e-12));
	const SharedImage& baked = *out->get(0);
	// Only the 3 × 3 part has to become the identity; the translation may stay.
	EXPECT_TRUE((baked.matrixToWorld().topLeftCorner<3, 3>().isIdentity(1e-12)));
	int inside = 0;
	for (int z = 0; z < baked.descriptor().slices; ++z)
		for (int y = 0; y < baked.descriptor().height; ++y)
			for (int x = 0; x < baked.descriptor().width; ++x)
			{
				const Eigen::Vector3d w = baked.pixelToWorld(Eigen::Vector3d(x, y, z));
				const Eigen::Vector3d p = set->get(0)->worldToPixel(w);
				// The new grid is larger than the turned volume. Positions outside the old voxel
				// centres, 0 to 7, 0 to 5 and 0 to 4, depend on padding and not on the ramp, so
				// they are skipped.
				if ((p.array() < 0.0).any() || (p.array() > Eigen::Array3d(7, 5, 4)).any())
					continue;
				++inside;
				ASSERT_NEAR(stored(baked, x, y, z), a.dot(w) + 1.0, 1e-9);
			}
	// Guards against a loop that skips everything and so passes without comparing a voxel.
	EXPECT_GT(inside, 50);
}

TEST(BakeTransformationOperation, SetsWithoutATurnAndEmptySetsPassUnchanged)
{
	auto plain = makeRampSet(3, 3);
	// The same pointer comes back: without a turn there is nothing to resample and no copy is
	// made.
	EXPECT_EQ(BakeTransformationOperation().processImages(plain), plain);
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(BakeTransformationOperation().processImages(empty), empty);
}

TEST(BakeTransformationOperation, PaddingModesDecideWhatLiesBeyondTheImage)
{
	// A constant image turned by 45 degrees: the corners of the new grid lie beyond it.
	struct Case
	{
		PaddingMode mode;
		double corner;
	};
	for (const Case& c : {Case{PaddingMode::Zero, 0.0}, Case{PaddingMode::Clamp, 7.0}, Case{PaddingMode::Mirror, 7.0}})
	{
		ImageDescriptor d(PixelType::Float, 6, 6, 1);
		auto image = std::make_shared<SharedImage>(d);
		ImageProcessing::fill(*image->mem(), 7.0);
		image->setMatrixToWorld(GeometryTest::placement(45.0, {0, 0, 1}, {0, 0, 0}));
		const auto out = BakeTransformationOperation(c.mode).processImages(std::make_shared<SharedImageSet>(image));
		EXPECT_EQ(stored(*out->get(0), 0, 0), c.corner) << int(c.mode);
		// Turned by 45 degrees, six pixels span about 6 · 1.41 = 8.5, so (4, 4) is near the middle
		// and keeps 7 in every mode.
		EXPECT_EQ(stored(*out->get(0), 4, 4), 7.0);
	}
	BakeTransformationOperation invalid(static_cast<PaddingMode>(7));
	auto turned = makeRampSet(3, 3);
	// The turn is needed to reach the mode check, since a set without one is handed back as it is.
	turned->get(0)->setMatrixToWorld(GeometryTest::placement(30.0, {0, 0, 1}, {0, 0, 0}));
	EXPECT_EQ(operationError([&] { invalid.processImages(turned); }), "[ML.BakeTransformationOperation] Invalid padding mode");
}

TEST(BakeTransformationOperation, TheFocusMaskIsBakedAlongAsAnExplicitMask)
{
	auto labels = makeLabelSet(6, 4);
	auto* px = static_cast<uint8_t*>(labels->get(0)->mem()->data());
	for (int i = 0; i < 24; ++i)
		px[i] = uint8_t(i % 3);
	// A turn of 90 degrees puts pixel centres on pixel centres, so labels can move without
	// blending, and 6 × 4 becomes 4 × 6.
	labels->get(0)->setMatrixToWorld(GeometryTest::placement(90.0, {0, 0, 1}, {2, 0, 0}));
	// Lower and upper bound are both 1, so this mask selects label 1 by value. After baking it has
	// to be an explicit mask with its own pixels.
	labels->get(0)->setMask(std::make_shared<IntensityMask>(1.0, 1.0));
	const auto out = BakeTransformationOperation().processImages(labels);
	const SharedImage& baked = *out->get(0);
	const auto* mask = dynamic_cast<const ExplicitMask*>(baked.mask().get());
	ASSERT_TRUE(mask);
	// Label values are only moved, and the mask still marks exactly the pixels of label 1.
	const auto maskImage = mask->createMaskImage(baked, false);
	for (int y = 0; y < baked.descriptor().height; ++y)
		for (int x = 0; x < baked.descriptor().width; ++x)
		{
			const double v = stored(baked, x, y);
			EXPECT_TRUE(v == 0 || v == 1 || v == 2);
			EXPECT_EQ(maskImage->typed<uint8_t>()->getValue(x, y), v == 1 ? 1 : 0);
		}
	EXPECT_EQ(baked.descriptor().dimensions(), Eigen::Vector3i(4, 6, 1));
}

TEST(BakeDeformationOperation, BakesIntoANewSetAndLeavesTheInputDeformed)
{
	auto set = makeRampSet(6, 5, 3);
	auto ffd = std::make_shared<FreeFormDeformation>(*set->get(0));
	for (int k = 0; k < 2; ++k)
		for (int j = 0; j < 2; ++j)
			for (int i = 0; i < 2; ++i)
				ffd->setDisplacement({i, j, k}, {1.0, 0.0, 1.0});
	set->get(0)->setDeformation(ffd);
	const SharedImage original(set->get(0)->mem()->clone());
	BakeDeformationOperation op(false);
	const auto out = op.processImages(set);
	ASSERT_NE(out, set);
	EXPECT_EQ(set->get(0)->deformation(), ffd);
	EXPECT_TRUE(sameBytes(*set->get(0), original));
	// The output must not carry the deformation any more, or it would be applied a second time on
	// top of the baked pixels.
	EXPECT_FALSE(out->get(0)->deformation());
	// A whole-voxel shift: the content one voxel further along x and z.
	EXPECT_EQ(stored(*out->get(0), 2, 3, 1), rampValue(3, 3, 2));

	auto empty = std::make_shared<SharedImageSet>();
	const auto cloned = op.processImages(empty);
	ASSERT_TRUE(cloned);
	// An empty set yields a new object here, while null is returned as null.
	EXPECT_NE(cloned, empty);
	EXPECT_EQ(op.processImages(nullptr), nullptr);
}
