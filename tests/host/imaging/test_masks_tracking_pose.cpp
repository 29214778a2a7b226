/*
 * Tests how image frames are masked, deformed and placed in space, mostly on one-row images where
 * each expected value can be read off. Helpers build the row images and plain x translations, so a
 * shift of one unit can be followed pixel by pixel. The tracking test keeps one set throughout and
 * switches its source of matrices, so its steps depend on their order.
 */
#include "host/imaging/FreeFormDeformation.h"
#include "host/imaging/Mask.h"
#include "host/imaging/Pose.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/TrackingSequence.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

using namespace Quorvane;

namespace
{
	// Widens each mask byte to int so that the result compares directly with a list of ints.
	std::vector<int> maskValues(const MemImage& m)
	{
		const auto* p = static_cast<const uint8_t*>(m.data());
		return std::vector<int>(p, p + m.numberOfElements());
	}

	std::shared_ptr<SharedImage> row(std::vector<float> values)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, int(values.size()), 1));
		for (size_t i = 0; i < values.size(); ++i)
			img->mem()->typed<float>()->setValue(values[i], int(i));
		return img;
	}

	Eigen::Matrix4d translation(double x)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = x;
		return m;
	}
} // namespace

TEST(Pose, EulerAnglesComposeZYXAndQuarterTurnsAreExact)
{
	const Eigen::Matrix3d z90 = Pose::eulerToMat({0, 0, 90});
	// Exact equality is intended: plain cosines of 90 degrees leave a residue near 6e-17, which
	// these comparisons would reject.
	EXPECT_EQ(z90 * Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY());
	EXPECT_EQ(Pose::eulerToMat({90, 0, 0}) * Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ());
	EXPECT_EQ(Pose::eulerToMat({0, 90, 0}) * Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitX());
	EXPECT_EQ(Pose::eulerToMat({0, 0, -270}), z90);
	std::mt19937 rng(11);
	std::uniform_real_distribution<double> deg(-180.0, 180.0);
	for (int i = 0; i < 10; ++i)
	{
		const Eigen::Vector3d a(deg(rng), deg(rng), deg(rng));
		// The product turns about x first, then y, then z, and fixes the order that eulerToMat()
		// must follow.
		const Eigen::Matrix3d expected = (Eigen::AngleAxisd(a.z() * M_PI / 180, Eigen::Vector3d::UnitZ()) *
		                                  Eigen::AngleAxisd(a.y() * M_PI / 180, Eigen::Vector3d::UnitY()) *
		                                  Eigen::AngleAxisd(a.x() * M_PI / 180, Eigen::Vector3d::UnitX()))
		                                     .toRotationMatrix();
		EXPECT_TRUE(Pose::eulerToMat(a).isApprox(expected, 1e-12));
	}
}

TEST(Masks, IntensityMaskCountsTheRangeOfTheFirstChannel)
{
	auto img = row({1, 2, 3, 4, 5, 6});
	ImageDescriptor d = img->descriptor();
	d.shift = -1.0; // intensity = stored + 1
	img->setDescriptor(d);
	// Both ends of the range are included. The intensities are 2 to 7, so those of 3, 4 and 5
	// pass, which are the second to fourth pixels. The second argument of createMaskImage()
	// inverts the result.
	const IntensityMask mask(3.0, 5.0);
	EXPECT_EQ(maskValues(*mask.createMaskImage(*img, false)), std::vector<int>({0, 1, 1, 1, 0, 0}));
	EXPECT_EQ(maskValues(*mask.createMaskImage(*img, true)), std::vector<int>({1, 0, 0, 0, 1, 1}));
}

TEST(Masks, ExplicitMaskIsCopiedOnItsGridAndSampledOnOthers)
{
	auto maskImage = std::make_unique<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 1));
	// The mask stores 200, yet the created masks hold 1: output values are normalised to 0 and 1.
	for (int x : {1, 2})
		maskImage->mem()->typed<uint8_t>()->setValue(200, x);
	maskImage->setMatrixToWorld(translation(10.0));
	const auto mask = ExplicitMask::convert(std::move(maskImage));
	ASSERT_TRUE(mask);
	EXPECT_FALSE(ExplicitMask::convert(nullptr));

	auto same = row({0, 0, 0, 0});
	same->setMatrixToWorld(translation(10.0));
	EXPECT_EQ(maskValues(*mask->createMaskImage(*same, false)), std::vector<int>({0, 1, 1, 0}));
	// A frame one pixel further along x sees the mask one pixel earlier; beyond the mask nothing counts.
	auto shifted = row({0, 0, 0, 0});
	// Frame pixel x falls on mask pixel x + 1, so 0 and 1 land on the set pixels 1 and 2, while 3
	// lands outside. Inverting afterwards turns that outside pixel into 1.
	shifted->setMatrixToWorld(translation(11.0));
	EXPECT_EQ(maskValues(*mask->createMaskImage(*shifted, false)), std::vector<int>({1, 1, 0, 0}));
	EXPECT_EQ(maskValues(*mask->createMaskImage(*shifted, true)), std::vector<int>({0, 0, 1, 1}));
}

TEST(SharedImage, CloneSharesTheMaskAndCopiesTheDeformation)
{
	auto img = row({1, 2});
	img->setMask(std::make_shared<IntensityMask>(0, 1));
	auto ffd = std::make_shared<FreeFormDeformation>(*img);
	img->setDeformation(ffd);
	const auto copy = img->clone();
	EXPECT_EQ(copy->mask(), img->mask());
	ASSERT_TRUE(copy->deformation());
	EXPECT_NE(copy->deformation(), img->deformation());
	// Moving a control point of the original must leave the clone's deformation at identity, so
	// the point maps to itself.
	ffd->setDisplacement({0, 0, 0}, {1, 0, 0});
	EXPECT_EQ(copy->deformation()->sourceOf(Eigen::Vector3d(-1, 0, 0)), Eigen::Vector3d(-1, 0, 0));
	// A deformation held elsewhere is state shared with its holder; the shared mask is not.
	EXPECT_TRUE(img->sharesState());
	EXPECT_FALSE(copy->sharesState());
	ffd.reset();
	// With the local pointer gone, the image is the deformation's only holder.
	EXPECT_FALSE(img->sharesState());
}

TEST(TrackedSharedImageSet, FramesArePlacedByTheSequenceInUse)
{
	TrackedSharedImageSet set;
	for (int i = 0; i < 3; ++i)
	{
		set.add(row({0}));
		set.get(i)->setMatrix(translation(i));
	}
	EXPECT_TRUE(set.hasOneToOneMatrixMapping());

	auto two = std::make_unique<TrackingSequence>("probe");
	two->add(translation(10));
	two->add(translation(20));
	set.addTracking(std::move(two));
	set.setUseTracking(0);
	EXPECT_EQ(set.trackingInUse(), 0);
	// Two entries cannot pair up with three frames.
	EXPECT_FALSE(set.hasOneToOneMatrixMapping());
	EXPECT_EQ(set.matrix(1), translation(20));
	EXPECT_EQ(set.matrix(2), translation(20)); // beyond its entries the last one holds
	set.setMatrix(translation(5), 0);          // not one to one: the frame's own matrix changes
	EXPECT_EQ(set.get(0)->matrix(), translation(5));

	// By time when both sides have timestamps.
	auto timed = std::make_unique<TrackingSequence>();
	timed->add(translation(100), 0.0);
	timed->add(translation(200), 1.0);
	timed->add(translation(300), 2.0);
	set.addTracking(std::move(timed));
	set.setUseTracking(1);
	EXPECT_TRUE(set.hasOneToOneMatrixMapping());
	// The frames get times 2, 1 and 0, the reverse of the entries, so a lookup by index would give
	// frame 0 the wrong matrix.
	for (int i = 0; i < 3; ++i)
		set.setTimestamp(2.0 - i, i);
	EXPECT_EQ(set.matrix(0), translation(300));
	// The mapping is one to one now, so the write goes into the sequence.
	set.setMatrix(translation(7), 2);
	EXPECT_EQ(set.tracking(1)->matrix(2), translation(7));

	// An index with no sequence behind it turns tracking off, and the frames' own matrices apply
	// again.
	set.setUseTracking(5);
	EXPECT_EQ(set.trackingInUse(), -1);
	EXPECT_EQ(set.matrix(1), translation(1));
	// The bool is not taken as index 1, for which the mapping was one to one above.
	set.setUseTracking(true); // tracking without a sequence: no frame has a matrix of its own
	EXPECT_FALSE(set.hasOneToOneMatrixMapping());
}
