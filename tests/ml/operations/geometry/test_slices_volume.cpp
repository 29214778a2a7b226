/*
 * Stacks three obliquely placed 2-D frames into one volume, cuts that volume apart again and
 * compares the result with the frames it began with, both in bytes and in world position. The
 * remaining tests pin down which inputs the two operations hand back untouched and the exact error
 * text for those they refuse. Each call of the frame helper builds a fresh set, so no test sees
 * another's changes.
 */
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/ConvertSlicesToVolumeOperation.h"
#include "ml/operations/geometry/ConvertVolumeToSlicesOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Three 2-D frames 2 mm apart along their normal.
	std::shared_ptr<SharedImageSet> frames()
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < 3; ++f)
		{
			auto frame = makeRamp(5, 4);
			placeObliquely(*frame);
			// The offset is multiplied on the right, so it acts in the frame's own coordinates:
			// the steps of 0, 2 and 4 mm follow the oblique normal. On the left it would shift the
			// frames along world z instead.
			frame->setMatrixToWorld(frame->matrixToWorld() * GeometryTest::placement(0, {0, 0, 1}, {0, 0, 2.0 * f}));
			set->add(frame);
		}
		return set;
	}
} // namespace

TEST(ConvertSlicesToVolumeOperation, FramesStackIntoAVolumeAndBackAlongEveryAxis)
{
	for (const std::string axis : {"x", "Y", "z"})
	{
		const auto slices = frames();
		ConvertSlicesToVolumeOperation stack(axis);
		stack.setComputingDevice(ComputingDevice::ForceCPU);
		const auto volume = stack.processImages(slices);
		ASSERT_EQ(volume->size(), 1);
		// 5 x 4 pixels times 3 frames, whichever axis the frames are stacked along.
		EXPECT_EQ(volume->get(0)->descriptor().numberOfPixels(), 60u);
		ConvertVolumeToSlicesOperation cut(axis);
		cut.setComputingDevice(ComputingDevice::ForceCPU);
		const auto again = cut.processImages(volume);
		ASSERT_EQ(again->size(), 3);
		for (int f = 0; f < 3; ++f)
		{
			// Comparing index by index also proves that the frames come back in their original
			// order.
			EXPECT_TRUE(sameBytes(*again->get(f), *slices->get(f)));
			// The centres of the first and last pixel of a 5 x 4 frame.
			for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(4, 3, 0)})
				EXPECT_LT((again->get(f)->pixelToWorld(p) - slices->get(f)->pixelToWorld(p)).norm(), 1e-9) << axis;
		}
	}
}

TEST(ConvertSlicesToVolumeOperation, AxisDeviceAndInputChecks)
{
	const std::string incorrect = "Incorrect axis parameter (must be 'x', 'y' or 'z')";
	for (const std::string bad : {"xy", "w", ""})
	{
		// This needs several frames: a single one is returned before the axis is looked at, as the
		// "w" case below shows.
		EXPECT_EQ(operationError([&] { ConvertSlicesToVolumeOperation(bad).processImages(frames()); }),
		          "[ML.ConvertSlicesToVolumeOperation] " + incorrect);
		auto volume = makeRampSet(3, 3, 3);
		EXPECT_EQ(operationError([&] { ConvertVolumeToSlicesOperation(bad).processImages(volume); }),
		          "[ML.ConvertVolumeToSlicesOperation] " + incorrect);
	}
	// One frame or none passes without any check.
	const auto single = makeRampSet(3, 3);
	// Pointers are compared, so the very same set must come back, not an equal copy.
	EXPECT_EQ(ConvertSlicesToVolumeOperation("w").processImages(single), single);
	const auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(ConvertSlicesToVolumeOperation().processImages(empty), empty);
	EXPECT_EQ(ConvertSlicesToVolumeOperation().processImages(nullptr), nullptr);
	Log::ScopedCapture log;
	EXPECT_EQ(ConvertVolumeToSlicesOperation().processImages(empty), empty);
	EXPECT_TRUE(log->contains("Input SharedImageSet is empty."));

	auto two = makeRampSet(3, 3, 3);
	two->add(makeRamp(3, 3, 3));
	EXPECT_EQ(operationError([&] { ConvertVolumeToSlicesOperation().processImages(two); }),
	          "[ML.ConvertVolumeToSlicesOperation] Cannot process image set with multiple images");

	ConvertSlicesToVolumeOperation forcedStack;
	forcedStack.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(operationError([&] { forcedStack.processImages(frames()); }),
	          "[ML.ConvertSlicesToVolumeOperation] was forced to run on GPU but is not implemented for that yet.");
	ConvertVolumeToSlicesOperation forcedCut;
	forcedCut.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(operationError([&] { forcedCut.processImages(makeRampSet(2, 2, 2)); }),
	          "[ML.ConvertVolumeToSlicesOperation]  was forced to run on GPU but is not implemented for that yet.");

	// Earlier calls may have logged too; after clearing, the warning can only stem from the next
	// call, which runs on the default device.
	log->clear();
	ConvertVolumeToSlicesOperation().processImages(makeRampSet(2, 2, 2));
	EXPECT_TRUE(log->contains("not implemented on GPU, downloading image to CPU.", Log::Warning));

	// Frames that cannot stack are refused, not passed on.
	auto mixed = frames();
	// This frame is 6 pixels wide, the other three are 5.
	mixed->add(makeRamp(6, 4));
	EXPECT_EQ(operationError([&] { ConvertSlicesToVolumeOperation().processImages(mixed); }),
	          "[ML.ConvertSlicesToVolumeOperation] Error in volume recombination");
}

TEST(ConvertSlicesToVolumeOperation, AnnotationsInTheSelectionAreRefused)
{
	for (auto op : std::vector<std::shared_ptr<Operation>>{std::make_shared<ConvertSlicesToVolumeOperation>(),
	                                                       std::make_shared<ConvertVolumeToSlicesOperation>()})
	{
		DataItem boxes;
		// An empty set is enough, since the refusal depends on the kind of element and not on its
		// content.
		boxes.set("boxes", BoundingBoxSet());
		EXPECT_EQ(operationError([&] { op->process(boxes); }),
		          "[ML." + op->name() + "] This operation does not support bounding boxes yet.");
		DataItem points;
		points.set("kpts", KeypointSet());
		EXPECT_EQ(operationError([&] { op->process(points); }), "[ML." + op->name() + "] This operation does not support points yet.");
		EXPECT_TRUE(op->doesNotModifyInput());
	}
}
