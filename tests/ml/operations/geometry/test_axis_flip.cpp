/*
 * Mirrors images along their own grid axes in place and moves keypoints and boxes along with the
 * content. The image matrix stays fixed while the pixels move, so annotations in world coordinates
 * must be transformed to stay on the same anatomy. The second operation is a y flip for 2-D sets
 * that records itself as a "topDown" property on the set, and that mark keeps a later run from
 * flipping back. Originals are cloned before each run, because the pixels are overwritten.
 */
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/ApplyTopDownFlagOperation.h"
#include "ml/operations/geometry/AxisFlipOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	Properties axesProperties(const std::vector<std::string>& axes)
	{
		Properties p;
		p.setParam("axes", axes);
		return p;
	}
} // namespace

TEST(AxisFlipOperation, ConfigurationAcceptsSingleAxesAndKeepsThePreviousListOtherwise)
{
	AxisFlipOperation op;
	// Upper and lower case are both accepted and stored as given: the list read back below still
	// holds "X".
	EXPECT_TRUE(op.configure(axesProperties({"X", "z"})));
	// One bad entry rejects the whole list: {"x", "q"} must not leave "x" behind as a partly
	// applied setting.
	for (const auto& bad : std::vector<std::vector<std::string>>{{"xy"}, {""}, {"w"}, {"x", "q"}})
	{
		EXPECT_FALSE(op.configure(axesProperties(bad)));
		EXPECT_EQ(op.p_axes.value(), (std::vector<std::string>{"X", "z"}));
	}
	EXPECT_FALSE(op.configure(Properties()));
	Properties single;
	single.setParam("axes", "y");
	// A plain string is taken as a list of one axis.
	EXPECT_TRUE(op.configure(single));
	EXPECT_EQ(op.p_axes.value(), std::vector<std::string>{"y"});
	EXPECT_FALSE(op.doesNotModifyInput());
	// The constructor does not check its axes, so the error only appears when the matrix is asked
	// for. The message names the axis in lower case.
	EXPECT_EQ(operationError([&] { AxisFlipOperation({"W"}).opMatrix(0); }), "[ML.AxisFlipOperation] Wrong axis 'w'");
}

TEST(AxisFlipOperation, PixelsMirrorOnTheGridAndAnnotationsStayOnTheirAnatomy)
{
	// An oblique, anisotropic volume: annotations must follow the grid axes, not the world axes.
	for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::GPUIfOpenGl})
	{
		// Three different extents, so that a mix-up of axes cannot give the right pixels by
		// chance.
		auto set = makeRampSet(6, 5, 4);
		placeObliquely(*set->get(0));
		const Eigen::Matrix4d matrix = set->get(0)->matrix();
		const SharedImage original(set->get(0)->mem()->clone());
		const Eigen::Vector3i q(1, 2, 3);
		DataItem item = annotatedItem(set, {set->get(0)->pixelToWorld(q.cast<double>())});

		// The two "y" entries cancel, which leaves x and z: new voxel (x, y, z) reads old voxel (5
		// - x, y, 3 - z). For q = (1, 2, 3) the mirror voxel is (4, 2, 0).
		AxisFlipOperation op({"x", "Z", "y", "y"});
		op.setComputingDevice(device);
		op.process(item);

		const SharedImage& flipped = *imagesOf(item)->get(0);
		EXPECT_EQ(flipped.matrix(), matrix);
		for (int z = 0; z < 4; ++z)
			for (int y = 0; y < 5; ++y)
				for (int x = 0; x < 6; ++x)
					ASSERT_EQ(stored(flipped, x, y, z), stored(original, 5 - x, y, 3 - z)) << int(device);
		// The content of q now lies at its mirror voxel, and so do the keypoint and the box around it.
		const Eigen::Vector3d mirror = flipped.pixelToWorld(Eigen::Vector3d(5 - q.x(), q.y(), 3 - q.z()));
		// The keypoint is stored in world coordinates, hence a tolerance here, while the pixels
		// above must match exactly.
		EXPECT_LT((keypoint(item) - mirror).norm(), 1e-9);
		EXPECT_LT((boxOf(item).center - mirror).norm(), 1e-9);
		EXPECT_EQ(stored(flipped, 5 - q.x(), q.y(), 3 - q.z()), rampValue(q.x(), q.y(), q.z()));
	}
}

TEST(AxisFlipOperation, ChannelsOfAPixelMoveTogether)
{
	auto labels = makeLabelSet(7, 3, 1, 2);
	auto* px = static_cast<uint8_t*>(labels->get(0)->mem()->data());
	// 42 = 7 · 3 · 2 elements: width, height and two interleaved channels.
	for (int i = 0; i < 42; ++i)
		px[i] = uint8_t(i % 5);
	AxisFlipOperation op({"x", "y"});
	op.process(labels);
	// Pixel (0, 0) now holds pixel (6, 2): element ((2 · 7 + 6) · 2 + c).
	for (int c = 0; c < 2; ++c)
		EXPECT_EQ(stored(*labels->get(0), 0, 0, 0, c), double((2 * (2 * 7 + 6) + c) % 5));
}

TEST(AxisFlipOperation, NothingMovesWhereNoAxisIsMirrored)
{
	struct Case
	{
		std::vector<std::string> axes;
		int slices;
	};
	// An axis named twice mirrors back; a 2-D frame has no z to mirror, so its annotations stay too.
	for (const Case& c : {Case{{}, 3}, Case{{"x", "x"}, 3}, Case{{"z"}, 1}, Case{{"Z", "y", "y"}, 1}})
	{
		auto set = makeRampSet(4, 3, c.slices);
		const SharedImage original(set->get(0)->mem()->clone());
		// Off the centre in x and y, so a mirror along either axis would move the point by 1 and
		// be noticed.
		const Eigen::Vector3d p(0.5, -0.5, 0.0);
		DataItem item = annotatedItem(set, {p});
		AxisFlipOperation op(c.axes);
		op.process(item);
		EXPECT_TRUE(sameBytes(*imagesOf(item)->get(0), original));
		EXPECT_LT((keypoint(item) - p).norm(), 1e-12) << c.axes.size() << " " << c.slices;
	}
	EXPECT_TRUE(AxisFlipOperation({"x", "x"}).opMatrix(0).isIdentity());
}

TEST(AxisFlipOperation, AWrongAxisLeavesTheImagesAsTheyWere)
{
	auto set = makeRampSet(4, 3, 2);
	const SharedImage original(set->get(0)->mem()->clone());
	// The valid "x" comes first on purpose: unchanged bytes show that the whole list is checked
	// before the first axis is mirrored.
	AxisFlipOperation op({"x", "w"});
	EXPECT_EQ(operationError([&] { op.processImages(set); }), "[ML.AxisFlipOperation] Wrong axis 'w'");
	EXPECT_TRUE(sameBytes(*set->get(0), original));
	// Null comes back as null although the axis list is still wrong, so the null check precedes
	// the axis check.
	EXPECT_EQ(op.processImages(nullptr), nullptr);
}

TEST(ApplyTopDownFlagOperation, MirrorsATwoDimensionalSetOnceAndMarksIt)
{
	auto set = makeRampSet(4, 3);
	const SharedImage original(set->get(0)->mem()->clone());
	DataItem item = annotatedItem(set, {set->get(0)->pixelToWorld(Eigen::Vector3d(1, 0, 0))});
	ApplyTopDownFlagOperation op;
	EXPECT_EQ(op.name(), "ApplyTopDownFlagOperation");
	EXPECT_TRUE(op.configure(axesProperties({"x"}))); // any axes: y it is
	EXPECT_EQ(op.p_axes.value(), std::vector<std::string>{"y"});
	op.process(item);
	// With three rows, row 0 now holds old row 2. The item shares this set, so the result can be
	// read through it.
	EXPECT_EQ(stored(*set->get(0), 1, 0), stored(original, 1, 2));
	bool topDown = false;
	// param() reports whether the property exists and fills in its value; both have to be true.
	EXPECT_TRUE(set->properties().param("topDown", topDown) && topDown);
	const Eigen::Vector3d moved = set->get(0)->pixelToWorld(Eigen::Vector3d(1, 2, 0));
	EXPECT_LT((keypoint(item) - moved).norm(), 1e-12);

	// A second run finds the mark: neither pixels nor annotations move again.
	op.process(item);
	EXPECT_EQ(stored(*set->get(0), 1, 0), stored(original, 1, 2));
	EXPECT_LT((keypoint(item) - moved).norm(), 1e-12);
}

TEST(ApplyTopDownFlagOperation, VolumesAndEmptySetsStayAsTheyAre)
{
	auto volume = makeRampSet(3, 3, 2);
	const SharedImage original(volume->get(0)->mem()->clone());
	const Eigen::Vector3d p(1.0, 1.0, 0.5);
	DataItem item = annotatedItem(volume, {p});
	ApplyTopDownFlagOperation op;
	op.process(item);
	EXPECT_TRUE(sameBytes(*volume->get(0), original));
	// The mark is set only where pixels were mirrored; a volume stays without it.
	EXPECT_FALSE(volume->properties().contains("topDown"));
	EXPECT_EQ(keypoint(item), p);

	Log::ScopedCapture log;
	const auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_TRUE(log->contains("Input SharedImageSet is empty."));
	EXPECT_EQ(countOf(log.sink(), "Input SharedImageSet is empty.", Log::Warning), 1);
}
