/*
 * Checks how an operation described by a 4x4 matrix changes the image matrices, keypoints and
 * boxes of a DataItem. A small operation hands a fixed matrix to the base class, whose process()
 * derives the new image matrices and moves the annotations to match. Without centre keeping an
 * image gets old * op, and points and boxes move by inverse(new) * old. Where a frame has no image
 * matrix, its annotations move by the inverse of the operation matrix.
 */
#include "ml/fixtures/OperationTestUtils.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/framework/MatrixBasedOperation.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Applies a fixed matrix to every frame.
	class FixedMatrixOperation : public MatrixBasedOperation
	{
	public:
		explicit FixedMatrixOperation(const Eigen::Matrix4d& m, bool keepCenter = true)
		    : MatrixBasedOperation("FixedMatrixOperation")
		    , matrix(m)
		    , keepCenter(keepCenter)
		{
		}
		// The argument is ignored: every frame gets the same matrix, so differing results come
		// from differing old matrices.
		Eigen::Matrix4d opMatrix(int) const override { return matrix; }
		bool keepSameCenter() const override { return keepCenter; }
		// Pixels are left alone and the same set is returned, so the matrices change in place.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
		{
			setNewImageMatrices(*images);
			return images;
		}

		Eigen::Matrix4d matrix;
		bool keepCenter;
	};

	Eigen::Matrix4d translation(double x, double y, double z)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
		return m;
	}

	Eigen::Matrix4d rotationZ(double degrees)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		// AngleAxisd takes radians. A positive angle turns x towards y: 90 degrees maps (1, 0, 0)
		// to (0, 1, 0).
		m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		return m;
	}

	/// An image (identity matrix unless given), keypoints and one box, over `frames` frames.
	DataItem makeAnnotatedItem(const Eigen::Matrix4d& imageMatrix = translation(0, 0, 0), bool withImage = true)
	{
		DataItem item;
		if (withImage)
		{
			auto set = makeSet(1, 4, 4);
			set->setMatrixAll(imageMatrix);
			item.set("image", set);
		}
		item.set("kpts", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
		BoundingBoxSet boxes;
		// The three side lengths differ, so a swap of axes shows up in the extent.
		boxes.boxes = {{{Box{Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(2, 4, 6)}}}};
		item.set("boxes", boxes);
		return item;
	}

	Eigen::Vector3d point(const DataItem& item, size_t frame = 0)
	{
		// at() throws on a missing frame, so a lost frame fails the test instead of reading past
		// the end.
		return item.get<KeypointsElement>("kpts")->keypoints()->points.at(frame)[0][0];
	}

	const Box& box(const DataItem& item)
	{
		return item.get<BoundingBoxElement>("boxes")->boxes()->boxes[0][0][0];
	}

	Eigen::Matrix4d imageMatrix(const DataItem& item, const std::string& field = "image", int frame = 0)
	{
		return item.get<ImageElement>(field)->sis()->matrix(frame);
	}
} // namespace

TEST(MatrixBasedOperation, IdentityChangesNothing)
{
	const Eigen::Matrix4d start = translation(3, -2, 1) * rotationZ(30);
	for (bool keepCenter : {true, false})
	{
		DataItem item = makeAnnotatedItem(start);
		FixedMatrixOperation op(Eigen::Matrix4d::Identity(), keepCenter);
		op.process(item);
		EXPECT_TRUE(imageMatrix(item).isApprox(start));
		EXPECT_TRUE(point(item).isApprox(Eigen::Vector3d(1, 2, 3)));
		EXPECT_TRUE(box(item).center.isApprox(Eigen::Vector3d(1, 0, 0)));
		EXPECT_TRUE(box(item).extent.isApprox(Eigen::Vector3d(2, 4, 6)));
		// The old matrices are collected while an item is processed and must be gone afterwards,
		// or they would be carried into the next item.
		EXPECT_TRUE(op.collectedMatrices().empty());
	}
}

TEST(MatrixBasedOperation, TranslationKeepsTheCentreUnlessToldOtherwise)
{
	const Eigen::Matrix4d start = translation(5, 0, 0);
	DataItem kept = makeAnnotatedItem(start);
	// Keeping the centre cancels the whole shift: the new matrix equals the old one, inverse(new)
	// * old is the identity, and the annotations stay put.
	FixedMatrixOperation(translation(1, 2, 3), true).process(kept);
	EXPECT_TRUE(imageMatrix(kept).isApprox(start));
	EXPECT_TRUE(point(kept).isApprox(Eigen::Vector3d(1, 2, 3)));

	DataItem moved = makeAnnotatedItem(start);
	FixedMatrixOperation(translation(1, 2, 3), false).process(moved);
	// The operation matrix is multiplied on the right, so it acts in the image's own coordinates
	// before the old matrix places them.
	EXPECT_TRUE(imageMatrix(moved).isApprox(start * translation(1, 2, 3)));
	// Annotations move against the image: a shift by (-1, -2, -3) takes (1, 2, 3) to the origin.
	// isApprox() compares relative error, so against zero only an exact result passes.
	EXPECT_TRUE(point(moved).isApprox(Eigen::Vector3d(0, 0, 0)));
	EXPECT_TRUE(box(moved).center.isApprox(Eigen::Vector3d(0, -2, -3)));
}

TEST(MatrixBasedOperation, AnnotationsWithoutImagesMoveByTheInverseOperationMatrix)
{
	DataItem item = makeAnnotatedItem(Eigen::Matrix4d::Identity(), false);
	// Asking to keep the centre has no effect without an image whose centre could be kept: the
	// shift by (-1, 0, 0) applies in full.
	FixedMatrixOperation op(translation(1, 0, 0), true);
	op.process(item);
	EXPECT_TRUE(point(item).isApprox(Eigen::Vector3d(0, 2, 3)));
	EXPECT_TRUE(box(item).center.isApprox(Eigen::Vector3d(0, 0, 0), 1e-12));
}

TEST(MatrixBasedOperation, RotationsReshapeBoxes)
{
	DataItem quarter = makeAnnotatedItem();
	FixedMatrixOperation(rotationZ(90)).process(quarter);
	// The inverse turn maps (x, y) to (y, -x): the sides 2 and 4 swap, the centre (1, 0) goes to
	// (0, -1) and the point (1, 2) to (2, -1).
	EXPECT_TRUE(box(quarter).extent.isApprox(Eigen::Vector3d(4, 2, 6)));
	EXPECT_TRUE(box(quarter).center.isApprox(Eigen::Vector3d(0, -1, 0)));
	EXPECT_TRUE(point(quarter).isApprox(Eigen::Vector3d(2, -1, 3)));
	EXPECT_TRUE(imageMatrix(quarter).isApprox(rotationZ(90)));

	DataItem eighth;
	BoundingBoxSet square;
	square.boxes = {{{Box{Eigen::Vector3d::Zero(), Eigen::Vector3d(2, 2, 1)}}}};
	eighth.set("boxes", square);
	FixedMatrixOperation(rotationZ(45)).process(eighth);
	// Boxes stay aligned to the axes, so the result encloses the turned square: 2 * cos 45 + 2 *
	// sin 45 = 2 * sqrt(2) in x and y, while z is untouched.
	EXPECT_NEAR(box(eighth).extent.x(), 2 * std::sqrt(2.0), 1e-12);
	EXPECT_NEAR(box(eighth).extent.y(), 2 * std::sqrt(2.0), 1e-12);
	EXPECT_NEAR(box(eighth).extent.z(), 1.0, 1e-12);
}

TEST(MatrixBasedOperation, DifferentImageMatricesWarnBeyondFloatRounding)
{
	// Matrices differ when they place a corner of the grids a hundredth of a voxel apart or more (the voxels are
	// 1 mm here): float rounding of a file's matrix (5.6e-8) stays far below that.
	const Eigen::Matrix4d base = translation(100, 20, 30) * rotationZ(10);
	Eigen::Matrix4d rounded = base;
	rounded(0, 1) += 5.6e-8;
	rounded(0, 3) += 5.6e-8;
	const struct
	{
		Eigen::Matrix4d other;
		bool warns;
	} cases[] = {
	    {base * (1.0 + 1e-11), false},
	    {rounded, false},
	    {translation(0.02, 0, 0) * base, true},
	    {base * rotationZ(0.5), true},
	};
	// Scaling by 1 + 1e-11 moves a position of 100 mm by only 1e-9 mm. Half a degree is about
	// 0.0087 rad, which moves a corner 2 mm away from the axis by about 0.017 mm, above the limit.
	for (const auto& [other, warns] : cases)
	{
		Log::ScopedCapture capture;
		DataItem item;
		auto first = makeSet(1, 4, 4);
		first->setMatrixAll(base);
		auto second = makeSet(1, 4, 4);
		second->setMatrixAll(other);
		item.set("image", first);
		item.set("other", second);
		FixedMatrixOperation op(Eigen::Matrix4d::Identity());
		op.process(item);
		EXPECT_EQ(capture->contains("The images in the current DataItem have different matrices, which is not well supported yet by "
		                            "operations changing the matrices.",
		                            Log::Warning),
		          warns)
		    << other;
	}
}

TEST(MatrixBasedOperation, FramesBeyondTheFirstImageElement)
{
	// A later image element with more frames: its extra frames are taken as they are, never read past the end.
	DataItem item;
	auto first = makeSet(1, 4, 4);
	auto second = makeSet(3, 4, 4);
	second->setMatrix(translation(0, 0, 7), 2);
	item.set("image", first);
	item.set("more", second);
	item.set("kpts",
	         KeypointSet(KeypointSet::Points{
	             {{Eigen::Vector3d::Zero()}}, {{Eigen::Vector3d::Zero()}}, {{Eigen::Vector3d::Zero()}}, {{Eigen::Vector3d::Zero()}}}));
	// The old shift of 7 in z cancels out in inverse(new) * old, so frame 2 is expected to move by
	// (-1, 0, 0) just like the frames without it.
	FixedMatrixOperation op(translation(1, 0, 0), false);
	op.process(item);
	EXPECT_TRUE(imageMatrix(item, "more", 2).isApprox(translation(0, 0, 7) * translation(1, 0, 0)));
	// Frames with a matrix move by the relative change; the fourth has none and moves by the inverse op matrix.
	for (size_t frame = 0; frame < 4; ++frame)
		EXPECT_TRUE(point(item, frame).isApprox(Eigen::Vector3d(-1, 0, 0))) << frame;
}

TEST(MatrixBasedOperation, TrackedSetsWithoutOneToOneMatricesAreRefused)
{
	DataItem item;
	auto tracked = std::make_shared<TrackedSharedImageSet>();
	tracked->add(makeImage(4, 4));
	tracked->setUseTracking(true);
	item.set("image", std::static_pointer_cast<SharedImageSet>(tracked));
	FixedMatrixOperation op(rotationZ(90));
	try
	{
		op.process(item);
		FAIL() << "expected an exception";
	}
	catch (const OperationException& e)
	{
		EXPECT_EQ(std::string(e.what()),
		          "[ML.FixedMatrixOperation] Cannot set matrices individually to this image set (the input set does not have a one-to-one "
		          "image/matrix mapping - please check your data or execute the operation EnsureOneToOneMatrixMappingOperation before.");
	}
	// The refusal has to come before any matrix is written, so the set is still as it was.
	EXPECT_TRUE(tracked->matrix(0).isIdentity());
}

TEST(MatrixBasedOperation, NewImageMatrixRelativeForm)
{
	DataItem item = makeAnnotatedItem(translation(2, 0, 0));
	FixedMatrixOperation op(rotationZ(90), false);
	// Called directly instead of through process(), so that the collected matrices stay available
	// for newImageMatrix().
	op.collectMatrices(item);
	ASSERT_EQ(op.collectedMatrices().size(), 1u);
	const Eigen::Matrix4d n = op.newImageMatrix(0, rotationZ(90), false);
	EXPECT_TRUE(n.isApprox(translation(2, 0, 0) * rotationZ(90)));
	// With true the result is relative to the old matrix: the shift by 2 drops out and only the
	// rotation is left.
	EXPECT_TRUE(op.newImageMatrix(0, rotationZ(90), true).isApprox(rotationZ(90)));
	// Only frame 0 was collected, so frame 5 falls back to the operation matrix itself.
	EXPECT_TRUE(op.newImageMatrix(5, translation(1, 1, 1), false).isApprox(translation(1, 1, 1)));
	EXPECT_TRUE(op.supportedDevices().channelBatches);
	EXPECT_EQ(op.processingPolicy(), Operation::ProcessingPolicy::Everything);
	EXPECT_EQ(op.processPoints(nullptr), nullptr);
	EXPECT_EQ(op.processBoxes(nullptr), nullptr);
}
