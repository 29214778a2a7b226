/*
 * Bakes small synthetic images whose matrix turns or mirrors them and checks that their content
 * keeps its place in world space. The bake helper writes into a new set, while the in-place test
 * drives one algorithm object through a failure and then a success on the same set. Expected
 * values come from a linear ramp in world coordinates or from the grid rotation in
 * ImageProcessing. The last test leaves baking aside and samples ImageWarping directly, with
 * hand-computed results for its wrap modes.
 */
#include "common/GeometryTestImages.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "host/imaging/algorithms/ImageWarping.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quorvane;
using namespace Quorvane::GeometryTest;

namespace
{
	// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions need a function
	// returning void; a failed run is reported and the caller goes on.
	std::unique_ptr<SharedImageSet> bake(SharedImageSet& set, bool adjust = true, bool nearest = false)
	{
		BakeTransformationAlgorithm a(&set);
		a.setAdjustSize(adjust);
		a.setNearestInterpolation(nearest);
		a.compute();
		EXPECT_EQ(a.status(), Algorithm::Success);
		return a.takeOutput().extractFirstImage();
	}

	// Dimensions and byte size come first, so short-circuiting keeps memcmp within both buffers.
	// Spacing and matrices are not compared.
	bool sameBytes(const MemImage& a, const MemImage& b)
	{
		return a.descriptor().dimensions() == b.descriptor().dimensions() && a.byteSize() == b.byteSize() &&
		       std::memcmp(a.data(), b.data(), a.byteSize()) == 0;
	}
} // namespace

TEST(BakeTransformation, EveryWorldPointKeepsItsContent)
{
	const Eigen::Vector3d a(0.3, -1.1, 0.7);
	const Eigen::Matrix4d toWorld = placement(30.0, {1, 2, 3}, {4.0, -2.0, 7.5});
	SharedImageSet set(worldRamp({9, 7, 5}, {1.0, 1.5, 2.0}, toWorld, a, 5.0));
	const auto out = bake(set);
	ASSERT_EQ(out->size(), 1);
	const SharedImage& baked = *out->get(0);
	EXPECT_TRUE((baked.matrixToWorld().topLeftCorner<3, 3>().isIdentity(1e-12)));
	EXPECT_TRUE((baked.matrixToWorld().topRightCorner<3, 1>().isApprox(toWorld.topRightCorner<3, 1>(), 1e-12)));

	const SharedImage& in = *set.get(0);
	const Eigen::Vector3d inDims = in.descriptor().dimensions().cast<double>();
	int inside = 0;
	const ImageDescriptor& d = baked.descriptor();
	for (int z = 0; z < d.slices; ++z)
		for (int y = 0; y < d.height; ++y)
			for (int x = 0; x < d.width; ++x)
			{
				const Eigen::Vector3d w = baked.pixelToWorld(Eigen::Vector3d(x, y, z));
				const Eigen::Vector3d p = in.worldToPixel(w);
				// Between pixel centres a linear ramp is reproduced exactly; beyond the frame lies the border (0).
				if ((p.array() >= 0.0).all() && (p.array() <= inDims.array() - 1.0).all())
				{
					++inside;
					ASSERT_NEAR(stored(baked, x, y, z), a.dot(w) + 5.0, 1e-9);
				}
				else if ((p.array() < -1.0).any() || (p.array() > inDims.array()).any())
				{
					// Positions less than one pixel outside the frame blend image and border, so
					// neither branch checks them. With 9 pixels across, that band is x from -1 to
					// 0 and from 8 to 9.
					ASSERT_EQ(stored(baked, x, y, z), 0.0);
				}
			}
	// Guards against a vacuous pass: a misplaced output frame could otherwise finish the loop
	// without one ramp comparison.
	EXPECT_GT(inside, 100);
}

TEST(BakeTransformation, MirroringsAndQuarterTurnsMovePixelsExactly)
{
	const auto original = indexImage(PixelType::UShort, {5, 4, 3}, 2, {0.5, 1.0, 2.0});
	struct Case
	{
		Eigen::Matrix3d worldToImage;
	};
	Eigen::Matrix3d flip = Eigen::Vector3d(-1, 1, -1).asDiagonal();
	Eigen::Matrix3d turn;
	// Sends (x, y, z) to (-y, x, z), so a 5 × 4 × 3 frame becomes 4 × 5 × 3 and mixed-up axes
	// would show.
	turn << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	// The product is spelled out as Matrix3d because Eigen yields an expression type, and the
	// braced list needs one common element type.
	for (const Eigen::Matrix3d& m : {flip, turn, Eigen::Matrix3d(flip * turn)})
	{
		SharedImageSet set(original->clone());
		Eigen::Matrix4d w = Eigen::Matrix4d::Identity();
		w.topLeftCorner<3, 3>() = m;
		set.get(0)->setMatrix(w);
		const auto out = bake(set);
		// The new image at y holds the content at m·y: exactly the grid turn of the same matrix.
		const auto expected = ImageProcessing::createRotated(*original->mem(), m);
		ASSERT_TRUE(expected);
		EXPECT_TRUE(sameBytes(*out->get(0)->mem(), *expected));
		EXPECT_EQ(out->get(0)->descriptor().spacing, expected->descriptor().spacing);
	}
}

TEST(BakeTransformation, OnlyTurnedMirroredOrShearedSetsCanBeBaked)
{
	auto set = std::make_shared<SharedImageSet>(indexImage(PixelType::UByte, {3, 3, 1}));
	EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(SharedImageSet()));
	EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(*set));
	set->get(0)->setMatrixToWorld(placement(0.0, {0, 0, 1}, {3, 4, 5}));
	EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(*set));
	set->get(0)->setMatrixToWorld(placement(10.0, {0, 0, 1}, {3, 4, 5}));
	EXPECT_TRUE(BakeTransformationAlgorithm::canBakeTransformation(*set));
	Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
	singular(2, 2) = 0.0;
	set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 3, 3)));
	// One singular frame rules out the whole set, although frame 0 still has its 10 degree turn.
	set->get(1)->setMatrix(singular);
	EXPECT_FALSE(BakeTransformationAlgorithm::canBakeTransformation(*set));
}

TEST(BakeTransformation, InPlaceReplacesTheFramesOnlyWhenEveryFrameSucceeded)
{
	auto set = std::make_shared<SharedImageSet>(indexImage(PixelType::Float, {4, 3, 1}));
	set->get(0)->setMatrixToWorld(placement(180.0, {0, 0, 1}, {1, 2, 0}));
	set->add(indexImage(PixelType::Float, {4, 3, 1}));
	Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
	singular(0, 0) = 0.0;
	set->get(1)->setMatrix(singular);
	const auto before = set->get(0)->mem()->clone();

	BakeTransformationAlgorithm a(set.get());
	a.setCreateNew(false);
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::InvalidParameters);
	// Frame 0 could be baked on its own, yet the singular frame 1 must leave its pixels and its
	// matrix as they were.
	EXPECT_TRUE(sameBytes(*set->get(0)->mem(), *before));
	EXPECT_FALSE((set->get(0)->matrix().topLeftCorner<3, 3>().isIdentity(1e-9)));

	set->get(1)->setMatrix(Eigen::Matrix4d::Identity());
	SharedImage* first = set->get(0);
	a.compute();
	EXPECT_EQ(a.status(), Algorithm::Success);
	EXPECT_EQ(a.takeOutput().size(), 0);
	EXPECT_EQ(set->get(0), first);
	EXPECT_TRUE((first->matrix().topLeftCorner<3, 3>().isIdentity(1e-12)));
	// A half turn about z brings the opposite corner to the front: in a 4 × 3 frame, (0, 0) now
	// holds the old (3, 2).
	EXPECT_EQ(stored(*first, 0, 0), before->typed<float>()->getValue(3, 2));
}

TEST(ImageWarping, WrapModesFollowTheTextureRules)
{
	// A row of four pixels 10, 20, 30, 40 sampled at pixel positions beyond its ends.
	ImageDescriptor d(PixelType::Float, 4, 1, 1, 1);
	d.shift = 1.0; // border intensities are stored through the intensity mapping
	auto row = MemImage::create(d);
	for (int x = 0; x < 4; ++x)
		row->typed<float>()->setValue(float(10 * (x + 1)), x);
	// Whole numbers are pixel centres. At -0.5, Repeat averages 40 and 10 to 25, MirroredRepeat
	// meets 10 twice, and ClampToBorder averages 8 and 10 to 9. At 1.25, linear sampling gives 20
	// + 0.25 · 10 = 22.5.
	const double positions[] = {-1.0, -2.0, 4.0, 5.0, -0.5, 1.25};
	struct Case
	{
		TextureWrap wrap;
		bool nearest;
		double expected[6];
	};
	const Case cases[] = {
	    {TextureWrap::ClampToEdge, false, {10, 10, 40, 40, 10, 22.5}}, {TextureWrap::ClampToBorder, false, {8, 8, 8, 8, 9, 22.5}},
	    {TextureWrap::Repeat, false, {40, 30, 10, 20, 25, 22.5}},      {TextureWrap::MirroredRepeat, false, {10, 20, 40, 30, 10, 22.5}},
	    {TextureWrap::ClampToBorder, true, {8, 8, 8, 8, 10, 20}},
	};
	for (const Case& c : cases)
	{
		ImageWarping::Sampling s;
		s.wrap = c.wrap;
		s.nearest = c.nearest;
		// An intensity of 7 is stored as 7 + 1 = 8 under the shift of 1, hence the 8s in the
		// table.
		s.border = Eigen::Vector4d(7.0, 0, 0, 0);
		ImageDescriptor grid = d;
		grid.setDimensions({6, 1, 1});
		// The callback fills a whole output row of source positions at once; the grid has a single
		// row and slice, so both indices can be ignored.
		const auto out = ImageWarping::warp(
		    *row, grid,
		    [&](int, int, Eigen::Vector3d* p)
		    {
			    for (int k = 0; k < 6; ++k)
				    p[k] = Eigen::Vector3d(positions[k], 0, 0);
		    },
		    s);
		for (int k = 0; k < 6; ++k)
			EXPECT_DOUBLE_EQ(out->typed<float>()->getValue(k), c.expected[k]) << int(c.wrap) << " nearest " << c.nearest << " at " << k;
	}
}
