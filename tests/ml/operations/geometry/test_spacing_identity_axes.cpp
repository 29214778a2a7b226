// SetSpacing, SetMatrixToIdentity and StandardizeImageAxes: every voxel against the world point computed from
// its index, the spacing and the matrix (image coordinates in millimetres from the centre of the extent).
#include "host/imaging/ClosestAlignment.h"
#include "ml/DataItem.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/SetMatrixToIdentityOperation.h"
#include "ml/operations/geometry/SetSpacingOperation.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/operations/geometry/StandardizeImageAxesOperation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// The world point of voxel p: M · (spacing ∘ (p + ½ − dims / 2)).
	Eigen::Vector3d worldOf(const SharedImage& image, const Eigen::Vector3d& p)
	{
		// Dimensions and spacing come from the image passed in, so the same call gives the old or
		// the new geometry depending on whether it runs before or after an operation.
		const ImageDescriptor& d = image.descriptor();
		const Eigen::Vector3d dims(d.width, d.height, d.slices);
		// The extent is measured from its centre, and voxel centres sit at half indices. For a 4 x
		// 3 x 2 volume with spacing (1, 2, 3), voxel (3, 1, 0) gives (1.5, 0, -0.5) voxels and so
		// (1.5, 0, -1.5) mm.
		const Eigen::Vector3d local = d.spacing.cwiseProduct(p + Eigen::Vector3d::Constant(0.5) - dims / 2.0);
		const Eigen::Matrix4d m = image.matrixToWorld();
		return m.topLeftCorner<3, 3>() * local + m.topRightCorner<3, 1>();
	}

	/// A volume whose voxel (x, y, z) holds x + 10 y + 100 z, placed by the rotation and translation.
	std::shared_ptr<SharedImage> placedVolume(int w, int h, int d, const Eigen::Vector3d& spacing, const Eigen::Matrix3d& rotation,
	                                          const Eigen::Vector3d& translation, PixelType type = PixelType::Float)
	{
		std::vector<double> values;
		// x runs fastest, then y, then z, the order in which the axes test indexes the stored
		// values. Each value names one voxel as long as w and h are at most 10, and the largest
		// for 4 x 3 x 2 is 123, which UByte still holds.
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					values.push_back(x + 10 * y + 100 * z);
		auto image = makeImage(type, w, h, d, 1, values);
		image->setSpacing(spacing);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = rotation;
		m.topRightCorner<3, 1>() = translation;
		image->setMatrixToWorld(m);
		return image;
	}

	/// Value of voxel x + 10 y + 100 z of placedVolume at the world point, found by inverting the placement.
	double originalValueAt(const Eigen::Vector3d& world, const Eigen::Matrix4d& m, const Eigen::Vector3d& spacing, const Eigen::Vector3d& dims)
	{
		// The general inverse undoes the linear part after the translation is taken off; the next
		// line then reverses the spacing and centre shift of worldOf.
		const Eigen::Vector3d local = m.topLeftCorner<3, 3>().inverse() * (world - m.topRightCorner<3, 1>());
		const Eigen::Vector3d p = local.cwiseQuotient(spacing) + dims / 2.0 - Eigen::Vector3d::Constant(0.5);
		const Eigen::Vector3d r = p.array().round();
		// Without this check the rounding would hide a point that lies between the original
		// voxels. EXPECT is used because ASSERT cannot return from a function that yields a
		// double.
		EXPECT_LT((p - r).norm(), 1e-9);
		return r.x() + 10 * r.y() + 100 * r.z();
	}

	// An oblique turn of 0.3 rad, so no image axis runs along a world axis and mixing up the order
	// of spacing and rotation changes the result. AngleAxisd needs a unit axis, hence the
	// normalisation.
	Eigen::Matrix3d turned()
	{
		return Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	}
} // namespace

TEST(SetSpacingOperation, NewSpacingAboutTheCentreAndKeypointsStayOnTheirVoxels)
{
	auto image = placedVolume(4, 3, 2, {1, 2, 3}, turned(), {5, -1, 2});
	auto label = placedVolume(4, 3, 2, {1, 2, 3}, turned(), {5, -1, 2}, PixelType::UByte);
	// Taken as a copy before the operation runs, because the matrix must come out the same
	// although the spacing changes.
	const Eigen::Matrix4d before = image->matrixToWorld();
	// A voxel away from the centre, so its keypoint has to move: its offset along the image axes
	// goes from (1.5, 0, -1.5) to (0.75, 0, -1) mm under the new spacing.
	const Eigen::Vector3d voxel(3, 1, 0);
	KeypointSet points(KeypointSet::Points{{{worldOf(*image, voxel)}}});
	DataItem item;
	item.set("image", setOf(image));
	item.set("label", setOf(label));
	// A target image must receive the new spacing just like the input image; the loop below checks
	// both.
	item.get("label")->tagAsTarget();
	item.set("points", points);

	Properties p;
	p.setParam("spacing", Eigen::Vector3d(0.5, 0.5, 2.0));
	auto op = operationByName<SetSpacingOperation>("SetSpacing", p);
	op->process(item);
	for (const char* field : {"image", "label"})
	{
		const SharedImage& frame = *sisOf(item, field)->get(0);
		EXPECT_TRUE(frame.descriptor().spacing.isApprox(Eigen::Vector3d(0.5, 0.5, 2.0))) << field;
		EXPECT_TRUE(frame.matrixToWorld().isApprox(before)) << field;
	}
	const auto* moved = item.get<KeypointsElement>("points");
	ASSERT_NE(moved, nullptr);
	// The outermost index of the points is the frame; this set holds a single point.
	const Eigen::Vector3d q = moved->keypoints()->points[0][0][0];
	EXPECT_LT((q - worldOf(*sisOf(item, "image")->get(0), voxel)).norm(), 1e-9);
	// Index (1.5, 1, 0.5) is the middle of a 4 x 3 x 2 extent, where the offset is zero and the
	// world point equals the matrix translation.
	EXPECT_LT((worldOf(*sisOf(item, "image")->get(0), Eigen::Vector3d(1.5, 1, 0.5)) - before.topRightCorner<3, 1>()).norm(), 1e-9)
	    << "the centre stays in place";
}

TEST(SetSpacingOperation, RefusesWithoutChangingAnything)
{
	struct Case
	{
		std::string what;
		// A factory, so that each case builds its own item when its turn comes. The lambdas that
		// capture by reference use volume and plane, which outlive the list.
		std::function<DataItem()> item;
		Eigen::Vector3d spacing;
		std::string error;
	};
	// Each call makes a new image with spacing 1, the value that the check after a refusal
	// compares with.
	auto volume = [] { return setOf(placedVolume(4, 3, 2, {1, 1, 1}, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero())); };
	auto plane = [] { return setOf(placedVolume(4, 3, 1, {1, 1, 1}, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero())); };
	const std::vector<Case> cases = {
	    {"only keypoints",
	     [] {
		     DataItem i;
		     i.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
		     return i;
	     },
	     {1, 1, 1}, "SetSpacingOperation requires at least one image element"},
	    {"2-D with z spacing 2", [&] { DataItem i; i.set("image", plane()); return i; }, {0.5, 0.5, 2}, "SetSpacingOperation requires z scaling of 1 for 2D images."},
	    {"different geometry",
	     [&] {
		     DataItem i;
		     i.set("image", volume());
		     i.set("label", setOf(placedVolume(5, 3, 2, {1, 1, 1}, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero())));
		     return i;
	     },
	     {2, 2, 2}, "SetSpacingOperation requires all image elements to have the same descriptor world"},
	    {"two frames",
	     [&] {
		     DataItem i;
		     auto two = volume();
		     two->add(placedVolume(4, 3, 2, {1, 1, 1}, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()));
		     i.set("image", two);
		     return i;
	     },
	     {2, 2, 2}, "SetSpacingOperation requires batch size 1 for image element"},
	    {"keypoints of two frames",
	     [&] {
		     DataItem i;
		     i.set("image", volume());
		     i.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}, {{Eigen::Vector3d(1, 2, 3)}}}));
		     return i;
	     },
	     {2, 2, 2}, "SetSpacingOperation requires all active data elements to have the same batch size"},
	};
	for (const Case& c : cases)
	{
		DataItem item = c.item();
		Log::ScopedCapture quiet;
		SetSpacingOperation op(c.spacing);
		EXPECT_EQ(thrown([&] { op.process(item); }), "[ML.SetSpacingOperation] " + c.error) << c.what;
		// The case with only keypoints has no image to look at.
		if (auto set = sisOf(item, "image"))
		{
			EXPECT_EQ(set->get(0)->descriptor().spacing, Eigen::Vector3d(1, 1, 1)) << c.what;
		}
	}
	// The counterpart of the refused 2-D case: in-plane spacing may change on a single slice as
	// long as z stays 1.
	DataItem plain;
	plain.set("image", plane());
	SetSpacingOperation({0.5, 0.5, 1}).process(plain);
	EXPECT_EQ(sisOf(plain, "image")->get(0)->descriptor().spacing, Eigen::Vector3d(0.5, 0.5, 1));
}

TEST(SetMatrixToIdentityOperation, IdentityMatricesAndKeypointsOnTheirVoxels)
{
	auto image = placedVolume(4, 3, 2, {1, 2, 3}, turned(), {5, -1, 2});
	// Its offset along the image axes is (-1.5, 2, 1.5) mm. With an identity matrix and the
	// spacing kept, that offset is itself the world point the keypoint must move to.
	const Eigen::Vector3d voxel(0, 2, 1);
	DataItem item;
	item.set("image", setOf(image));
	item.set("points", KeypointSet(KeypointSet::Points{{{worldOf(*image, voxel)}}}));
	auto op = operationByName<SetMatrixToIdentityOperation>("SetMatrixToIdentity");
	op->process(item);
	EXPECT_EQ(sisOf(item, "image")->get(0)->matrix(), Eigen::Matrix4d::Identity());
	const Eigen::Vector3d q = item.get<KeypointsElement>("points")->keypoints()->points[0][0][0];
	EXPECT_LT((q - worldOf(*sisOf(item, "image")->get(0), voxel)).norm(), 1e-9);
}

TEST(StandardizeImageAxesOperation, EveryVoxelKeepsItsWorldPoint)
{
	struct Case
	{
		std::string system;
		Eigen::Matrix3d rotation;
		// The linear part of the image-to-world matrix after the operation: column a is the world
		// direction of image axis a.
		Eigen::Matrix3d expectedRotation;
	};
	Eigen::Matrix3d quarter;
	// Filled row by row, so the columns say that image x runs along world +y and image y along
	// world -x.
	quarter << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	Eigen::Matrix3d swapped;
	// Image x runs along world +z, y along -y and z along +x, so the first and last dimensions
	// trade places.
	swapped << 0, 0, 1, 0, -1, 0, 1, 0, 0;
	const Eigen::Matrix3d ras = Eigen::Vector3d(-1, -1, 1).asDiagonal();
	// The identity stands for LPS. Each letter that differs from it flips one world axis: RAS
	// flips x and y, RPI flips x and z. The lower-case entry also checks that case is ignored.
	const std::vector<Case> cases = {
	    {"RAS", Eigen::Matrix3d::Identity(), ras},
	    {"LPS", quarter, Eigen::Matrix3d::Identity()},
	    {"LPS", swapped, Eigen::Matrix3d::Identity()},
	    {"rpi", quarter, Eigen::Matrix3d(Eigen::Vector3d(-1, 1, -1).asDiagonal())},
	};
	for (const Case& c : cases)
	{
		// These describe the original grid and are needed for the look-up later, since the
		// standardized image may have its dimensions and spacing reordered.
		const Eigen::Vector3d spacing(1, 2, 3), dims(4, 3, 2);
		auto image = placedVolume(4, 3, 2, spacing, c.rotation, {5, -1, 2});
		const Eigen::Matrix4d before = image->matrixToWorld();
		auto set = setOf(image);
		Properties p;
		p.setParam("coordinate_system", c.system);
		auto op = operationByName<StandardizeImageAxesOperation>("StandardizeImageAxes", p);
		EXPECT_EQ(op->processImages(set), set);
		const SharedImage& out = *set->get(0);
		EXPECT_TRUE((out.matrixToWorld().topLeftCorner<3, 3>().isApprox(c.expectedRotation))) << c.system << "\n" << out.matrixToWorld();
		// Permuting or flipping axes leaves the centre of the extent where it is, and the
		// translation is the world position of that centre.
		EXPECT_TRUE((out.matrixToWorld().topRightCorner<3, 1>().isApprox(before.topRightCorner<3, 1>()))) << c.system;
		const ImageDescriptor& d = out.descriptor();
		const std::vector<double> values = stored(out);
		// Loops over the output's own dimensions. In the quarter-turn case these are 3 x 4 x 2
		// with spacing (2, 1, 3): output voxel (0, 0, 0) lies at offset (-2, -1.5, -1.5) from the
		// centre, which is original voxel (0, 2, 0), value 20.
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					EXPECT_EQ(values[size_t((z * d.height + y) * d.width + x)],
					          originalValueAt(worldOf(out, Eigen::Vector3d(x, y, z)), before, spacing, dims))
					    << c.system << " voxel " << x << " " << y << " " << z;
	}
}

TEST(StandardizeImageAxesOperation, CoordinateSystemTexts)
{
	StandardizeImageAxesOperation op(" r a  s ");
	EXPECT_EQ(op.p_coordinateSystem.value(), "RAS");
	// The first four flip an odd number of axes relative to LPS, which would mirror the image and
	// cannot be reached by a rotation. The others have the wrong length or unknown letters.
	for (const std::string bad : {"LPI", "RAI", "LAS", "RPS", "LP", "LPSS", "XYZ"})
	{
		Properties p;
		p.setParam("coordinate_system", bad);
		Log::ScopedCapture quiet;
		EXPECT_FALSE(op.configure(p)) << bad;
		EXPECT_EQ(op.p_coordinateSystem.value(), "RAS") << bad << ": the previous value stays";
	}
	Properties lower;
	lower.setParam("coordinate_system", std::string("l p s"));
	EXPECT_TRUE(op.configure(lower));
	EXPECT_EQ(op.p_coordinateSystem.value(), "LPS");
	// The comma operator builds both objects in turn. The first must be accepted despite its
	// trailing space, or the message would not name abc.
	EXPECT_EQ(thrown([] { StandardizeImageAxesOperation("ras "), StandardizeImageAxesOperation("abc"); }),
	          "[ML.StandardizeImageAxesOperation] Invalid coordinate system: abc");
	Log::ScopedCapture quiet;
	Properties bad;
	bad.setParam("coordinate_system", std::string("LAS"));
	// Creating by name reports an invalid property with a null result, where the constructor
	// throws.
	EXPECT_EQ(registeredOperations().create("StandardizeImageAxes", bad), nullptr);
}

TEST(StandardizeImageAxesOperation, SkipsAlignedAnd2dFramesAndChecksAllBeforeBaking)
{
	auto aligned = placedVolume(3, 2, 2, {1, 1, 1}, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
	// Turned half way about z, so it would be changed if it were not skipped for having one slice.
	auto flat = placedVolume(3, 2, 1, {1, 1, 1}, Eigen::Matrix3d(Eigen::Vector3d(-1, -1, 1).asDiagonal()), Eigen::Vector3d::Zero());
	auto row = placedVolume(3, 1, 1, {1, 1, 1}, Eigen::Matrix3d(Eigen::Vector3d(-1, -1, 1).asDiagonal()), Eigen::Vector3d::Zero());
	auto set = setOf({aligned, flat, row});
	StandardizeImageAxesOperation op;
	Log::ScopedCapture log;
	op.processImages(set);
	// Pointers are compared because a baked frame is replaced in the set by a new image object,
	// while a skipped one stays the same object.
	EXPECT_EQ(set->get(0), aligned.get()) << "an aligned frame is not baked";
	EXPECT_EQ(set->get(1), flat.get()) << "a 2-D frame is left alone";
	EXPECT_NE(set->get(2), row.get()) << "a one-row frame counts as a volume";
	EXPECT_EQ(countOf(log.sink(), "Operation not supported on 2D inputs", Log::Warning), 1);

	// Under the error setting the 2-D frame stops the run before the volume after it is baked.
	auto turnedFirst = placedVolume(3, 2, 2, {1, 1, 1}, Eigen::Matrix3d(Eigen::Vector3d(-1, -1, 1).asDiagonal()), Eigen::Vector3d::Zero());
	auto strictSet = setOf({turnedFirst, flat});
	StandardizeImageAxesOperation strict;
	strict.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(thrown([&] { strict.processImages(strictSet); }), "[ML.StandardizeImageAxesOperation] Operation not supported on 2D inputs");
	EXPECT_EQ(strictSet->get(0), turnedFirst.get());
}

TEST(ClosestAlignment, PicksTheSignedPermutationNearestToTheTarget)
{
	Eigen::Matrix3d quarter;
	quarter << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	// quarter is not symmetric, so this fixes the direction of the result: result times target
	// gives the first argument. The transposed matrix would fail here.
	EXPECT_EQ(Math::findClosestAlignment(quarter, Eigen::Matrix3d::Identity()), quarter);
	// 0.2 rad is about 11.5 degrees, well below the 45 at which another permutation would be
	// nearer. The comparison is exact because the result holds only 0, 1 and -1.
	const Eigen::Matrix3d slightly = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()).toRotationMatrix() * quarter;
	EXPECT_EQ(Math::findClosestAlignment(slightly, Eigen::Matrix3d::Identity()), quarter);
	const Eigen::Matrix3d ras = Eigen::Vector3d(-1, -1, 1).asDiagonal();
	EXPECT_EQ(Math::findClosestAlignment(Eigen::Matrix3d::Identity(), ras), ras);
}
