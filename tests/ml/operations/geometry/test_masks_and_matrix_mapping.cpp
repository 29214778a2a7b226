/*
 * Tests two operations that prepare a set for later steps and change it in place, returning the
 * very pointer they were given. The first turns masks that are computed from the image into
 * explicit mask images; the second gives a tracked set one matrix per frame. Both tests therefore
 * inspect the input set after the call and also check that whatever already meets the goal is left
 * alone.
 */
#include "host/imaging/Mask.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/AxisFlipOperation.h"
#include "ml/operations/geometry/EnsureExplicitMaskOperation.h"
#include "ml/operations/geometry/EnsureOneToOneMatrixMappingOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

TEST(EnsureExplicitMaskOperation, OnlyMasksThatAreNotExplicitAreReplaced)
{
	// Three frames for the three situations: no mask, a computed mask, and a mask that is already
	// explicit.
	auto set = makeRampSet(4, 1);
	set->add(makeRamp(4, 1));
	set->add(makeRamp(4, 1));
	// A placement of its own, so that the matrix comparison below would notice a mask image left
	// at the default position.
	set->get(1)->setMatrixToWorld(GeometryTest::placement(30, {0, 0, 1}, {1, 2, 3}));
	set->get(1)->setMask(std::make_shared<IntensityMask>(1.0, 2.0));
	auto explicitMask = std::make_shared<ExplicitMask>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 1)));
	set->get(2)->setMask(explicitMask);

	EnsureExplicitMaskOperation op;
	EXPECT_FALSE(op.doesNotModifyInput());
	EXPECT_EQ(op.processImages(set), set);
	EXPECT_FALSE(set->get(0)->mask());
	// Pointer equality: the existing mask object itself stays, not an equal copy.
	EXPECT_EQ(set->get(2)->mask(), explicitMask);
	const auto* made = dynamic_cast<const ExplicitMask*>(set->get(1)->mask().get());
	ASSERT_TRUE(made);
	EXPECT_EQ(made->maskImage().matrix(), set->get(1)->matrix());
	// Read back through the mask interface; the expected bytes are 0, 1, 1, 0.
	const auto values = made->createMaskImage(*set->get(1), false);
	for (int x = 0; x < 4; ++x)
		EXPECT_EQ(values->typed<uint8_t>()->getValue(x), x == 1 || x == 2 ? 1 : 0);
}

TEST(EnsureExplicitMaskOperation, ForcedToTheGpuItRefusesEvenWithoutMasks)
{
	EnsureExplicitMaskOperation op;
	op.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(operationError([&] { op.processImages(makeRampSet(2, 2)); }),
	          "[ML.EnsureExplicitMaskOperation] was forced to run on GPU but is not implemented for that yet.");
	// The same forced object accepts null, so the null case is settled before the device is looked
	// at.
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	Log::ScopedCapture log;
	EnsureExplicitMaskOperation().processImages(makeRampSet(2, 2));
	EXPECT_FALSE(log->contains("GPU"));
}

TEST(EnsureOneToOneMatrixMappingOperation, TrackedFramesGetASequenceOfTheirOwn)
{
	EnsureOneToOneMatrixMappingOperation op;
	EXPECT_FALSE(op.doesNotModifyInput());
	const auto plain = makeRampSet(2, 2);
	EXPECT_EQ(op.processImages(plain), plain);

	auto tracked = std::make_shared<TrackedSharedImageSet>();
	for (int i = 0; i < 3; ++i)
	{
		tracked->add(makeRamp(3, 3));
		tracked->setTimestamp(0.5 * i, i);
	}
	// Two poses, at 0.0 and 1.0, serve three frames at 0.0, 0.5 and 1.0. The middle frame has no
	// pose of its own, which is what breaks the one-to-one mapping.
	auto probe = std::make_unique<TrackingSequence>("probe");
	probe->add(GeometryTest::placement(10, {0, 0, 1}, {1, 0, 0}), 0.0);
	probe->add(GeometryTest::placement(20, {0, 0, 1}, {2, 0, 0}), 1.0);
	tracked->addTracking(std::move(probe));
	tracked->setUseTracking(0);
	// Recorded before the operation runs, because it alters the set in place and the old matrices
	// could not be read afterwards.
	std::vector<Eigen::Matrix4d> before;
	for (int i = 0; i < 3; ++i)
		before.push_back(tracked->matrix(i));

	// Frame-wise operations refuse the set until it has one matrix per frame.
	DataItem item = annotatedItem(tracked, {Eigen::Vector3d::Zero()});
	EXPECT_NE(operationError([&] { AxisFlipOperation({"x"}).process(item); }).find("one-to-one image/matrix mapping"), std::string::npos);

	EXPECT_EQ(op.processImages(tracked), tracked);
	ASSERT_EQ(tracked->numTracking(), 2);
	// The new sequence is appended at index 1 and selected; the probe's sequence stays at index 0.
	EXPECT_EQ(tracked->trackingInUse(), 1);
	const TrackingSequence& own = *tracked->tracking(1);
	ASSERT_EQ(own.size(), 3);
	EXPECT_TRUE(own.name().empty());
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_EQ(own.matrix(i), before[size_t(i)]);
		EXPECT_EQ(own.timestamp(i), 0.5 * i);
		EXPECT_EQ(tracked->matrix(i), before[size_t(i)]);
	}
	EXPECT_TRUE(tracked->hasOneToOneMatrixMapping());
	// The item still holds the same set, so the in-place change alone makes the earlier refusal go
	// away.
	EXPECT_EQ(operationError([&] { AxisFlipOperation({"x"}).process(item); }), "");
	// A second run finds nothing to do.
	op.processImages(tracked);
	EXPECT_EQ(tracked->numTracking(), 2);
}
