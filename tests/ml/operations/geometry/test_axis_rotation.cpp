/*
 * Turns images in quarter steps about their grid axes, with a list of axes and an equally long
 * list of angles applied as one combined rotation. Width, height and slices may swap, while the
 * image matrix stays the same and annotations turn with the content. The pixel tests recompute
 * where each new voxel came from and compare it with a ramp whose value identifies the voxel. Both
 * device settings run through the same expectations.
 */
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/AxisRotationOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	Properties rotationProperties(const std::vector<std::string>& axes, const std::vector<int>& angles)
	{
		Properties p;
		p.setParam("axes", axes);
		p.setParam("angles", angles);
		return p;
	}
} // namespace

TEST(AxisRotationOperation, ConfigurationChecksAxesAndMatchingLengths)
{
	AxisRotationOperation op;
	EXPECT_TRUE(op.configure(rotationProperties({"X", "z"}, {90, -90})));
	EXPECT_FALSE(op.configure(rotationProperties({"xy"}, {90})));
	EXPECT_FALSE(op.configure(rotationProperties({"x", "y"}, {90})));
	// Marking "angles" as not required lets configure() accept lists of different lengths. The
	// mismatch is then caught when images are processed or the matrix is built, as the next test
	// checks.
	Properties optional = rotationProperties({"x", "y"}, {90});
	optional.setParamAttributes("angles", "required: false");
	EXPECT_TRUE(op.configure(optional));
	EXPECT_FALSE(op.doesNotModifyInput());
}

TEST(AxisRotationOperation, StepsAreCheckedBeforeAnyPixelMoves)
{
	auto volume = makeRampSet(4, 3, 2);
	auto plane = makeRampSet(4, 3);
	struct Case
	{
		std::vector<std::string> axes;
		std::vector<int> angles;
		std::shared_ptr<SharedImageSet> set;
		std::string message;
	};
	// In the cases with "Q" and with 360 the first step is valid and the second is not, so
	// unchanged pixels prove that every step is checked before the first one runs. The volume is
	// shared by several cases and has to survive each of them.
	const Case cases[] = {
	    {{"z", "Q"}, {90, 90}, volume, "[ML.AxisRotationOperation] Wrong axis 'Q'"},
	    {{"z"},
	     {-45},
	     volume,
	     "[ML.AxisRotationOperation] Unsupported angle '-45'. Only rotations with 0, 90, 180 and 270 (+ and -) "
	     "degrees are supported"},
	    {{"z", "y"},
	     {90, 360},
	     volume,
	     "[ML.AxisRotationOperation] Unsupported angle '360'. Only rotations with 0, 90, 180 and 270 (+ "
	     "and -) degrees are supported"},
	    {{"z", "x"}, {90, 90}, plane, "[ML.AxisRotationOperation] 2D images only support rotations around 'z'"},
	    {{"z", "y"}, {90}, volume, "[ML.AxisRotationOperation] Axes and angles vectors must have the same size"},
	};
	for (const Case& c : cases)
	{
		const SharedImage original(c.set->get(0)->mem()->clone());
		AxisRotationOperation op(c.axes, c.angles);
		EXPECT_EQ(operationError([&] { op.processImages(c.set); }), c.message);
		EXPECT_TRUE(sameBytes(*c.set->get(0), original)) << c.message;
	}
	EXPECT_EQ(operationError(
	              [] {
		              AxisRotationOperation({"z", "y"}, {90}).opMatrix(0);
	              }),
	          "[ML.AxisRotationOperation] Angles vector does not match axes vector");
	// An empty string means that nothing was thrown. A turn about x is valid here because
	// opMatrix() sees no image; the limit to z applies only once a 2-D image is processed.
	EXPECT_EQ(operationError([] { AxisRotationOperation({"x"}, {90}).opMatrix(0); }), "");
}

TEST(AxisRotationOperation, ContentAndAnnotationsTurnTogetherOnTheGrid)
{
	// Steps z +90 then x -90: R = Rz(90)·Rx(-90), written out; new content at y = old content at R·y.
	Eigen::Matrix3d rz, rx;
	rz << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	rx << 1, 0, 0, 0, 0, 1, 0, -1, 0;
	// The product maps y to (-y.z, y.x, -y.y): the new x axis runs along old y, new y along old z
	// and new z along old x. A 5 × 4 × 3 volume therefore becomes 4 wide, 3 high and 5 deep.
	const Eigen::Matrix3d r = rz * rx;
	for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::GPUIfOpenGl})
	{
		auto set = makeRampSet(5, 4, 3);
		placeObliquely(*set->get(0));
		const Eigen::Matrix4d matrix = set->get(0)->matrix();
		const SharedImage original(set->get(0)->mem()->clone());
		const Eigen::Vector3i q(1, 3, 2);
		DataItem item = annotatedItem(set, {set->get(0)->pixelToWorld(q.cast<double>())});
		AxisRotationOperation op({"z", "X"}, {90, -90});
		op.setComputingDevice(device);
		op.process(item);

		const SharedImage& turned = *imagesOf(item)->get(0);
		EXPECT_EQ(turned.matrix(), matrix);
		const ImageDescriptor& d = turned.descriptor();
		ASSERT_EQ(d.numberOfPixels(), 60u);
		ImageDescriptor od = original.descriptor();
		// The old grid gets its spacing explicitly; it has to agree with what placeObliquely()
		// gives the image, or the back-mapped positions below miss the voxel centres.
		od.spacing = Eigen::Vector3d(0.5, 2.0, 1.5);
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
				{
					// Both conversions stay in the image's own centred coordinates and leave out
					// the world matrix, because the rotation acts on the grid and not on the
					// oblique world axes.
					const Eigen::Vector3d at = (pixelToImageMatrix(d) * Eigen::Vector4d(x, y, z, 1)).head<3>();
					const Eigen::Vector3d from = (pixelToImageMatrix(od).inverse() * (r * at).homogeneous()).head<3>();
					const Eigen::Vector3i j = from.array().round().cast<int>();
					// A quarter turn takes voxel centres to voxel centres. A fractional position
					// would mean that spacing and extents were not swapped together.
					ASSERT_LT((from - j.cast<double>()).norm(), 1e-9);
					ASSERT_EQ(stored(turned, x, y, z), rampValue(j.x(), j.y(), j.z())) << int(device);
				}
		// The keypoint lies on the voxel that now holds q's content.
		const Eigen::Vector3d now = turned.worldToPixel(keypoint(item));
		const Eigen::Vector3i v = now.array().round().cast<int>();
		EXPECT_LT((now - v.cast<double>()).norm(), 1e-9);
		EXPECT_EQ(stored(turned, v.x(), v.y(), v.z()), rampValue(q.x(), q.y(), q.z()));
		EXPECT_LT((boxOf(item).center - keypoint(item)).norm(), 1e-9);
	}
}

TEST(AxisRotationOperation, ZeroAnglesAndEmptyListsChangeNothing)
{
	auto set = makeRampSet(3, 2, 2);
	const SharedImage original(set->get(0)->mem()->clone());
	for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::GPUIfOpenGl})
	{
		AxisRotationOperation op({"z", "x"}, {0, 0});
		op.setComputingDevice(device);
		// Both runs work on the same set in place, so the comparison after them covers the zero
		// angles as well as the empty lists, on each device setting.
		op.processImages(set);
		AxisRotationOperation({}, {}).processImages(set);
		EXPECT_TRUE(sameBytes(*set->get(0), original));
	}
	EXPECT_TRUE(AxisRotationOperation({}, {}).opMatrix(0).isIdentity());
	const AxisRotationOperation turn({"y"}, {-90});
	// The argument has no influence here: one matrix serves index 0 and index 5 alike.
	EXPECT_EQ(turn.opMatrix(0), turn.opMatrix(5));
}

TEST(AxisRotationOperation, PlanesTurnAboutZ)
{
	auto labels = makeLabelSet(5, 2);
	auto* px = static_cast<uint8_t*>(labels->get(0)->mem()->data());
	// Each pixel holds its own index, 5 · y + x, so a value tells which old pixel it came from.
	for (int i = 0; i < 10; ++i)
		px[i] = uint8_t(i);
	AxisRotationOperation op({"z"}, {90});
	op.process(labels);
	ASSERT_EQ(labels->get(0)->descriptor().dimensions(), Eigen::Vector3i(2, 5, 1));
	// new(y) = old(Rz(90)·y): new pixel (0, 0) at (-0.5, -2) reads (2, -0.5), old pixel (4, 0); its neighbour old (4, 1).
	EXPECT_EQ(stored(*labels->get(0), 0, 0), 4.0);
	// New pixel (1, 0) lies at (0.5, -2) and reads (2, 0.5), which is old pixel (4, 1) with index
	// 5 + 4 = 9.
	EXPECT_EQ(stored(*labels->get(0), 1, 0), 9.0);
}
