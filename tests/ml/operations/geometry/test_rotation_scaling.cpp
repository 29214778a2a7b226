// Rotation, Scaling and RectifyRotation: where every voxel and every annotation lies in the world afterwards,
// computed here from the frame matrices with rotations written out independently of the host's conversions.
#include "host/gl/GlTest.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/operations/geometry/AxisRotationOperation.h"
#include "ml/operations/geometry/RectifyRotationOperation.h"
#include "ml/operations/geometry/RotationOperation.h"
#include "ml/operations/geometry/ScalingOperation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	const Eigen::Vector3d kRampSlope(0.5, -0.75, 1.25);
	const double kRampOffset = 2.0;

	/// Rz(γ)·Ry(β)·Rx(α) of angles in degrees, right-handed.
	Eigen::Matrix3d euler(const Eigen::Vector3d& degrees)
	{
		const Eigen::Vector3d r = degrees * M_PI / 180.0;
		return (Eigen::AngleAxisd(r.z(), Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(r.y(), Eigen::Vector3d::UnitY()) *
		        Eigen::AngleAxisd(r.x(), Eigen::Vector3d::UnitX()))
		    .toRotationMatrix();
	}

	std::shared_ptr<SharedImageSet> placedRamp(const Eigen::Vector3i& dims = {7, 6, 5}, const Eigen::Vector3d& axis = {1, -2, 3})
	{
		return std::make_shared<SharedImageSet>(
		    GeometryTest::worldRamp(dims, {0.8, 1.2, 1.5}, GeometryTest::placement(25, axis, {4, -6, 9}), kRampSlope, kRampOffset));
	}

	/// World position of every voxel of the frame.
	std::vector<Eigen::Vector3d> voxelPositions(const SharedImage& frame)
	{
		std::vector<Eigen::Vector3d> out;
		const Eigen::Vector3i d = frame.descriptor().dimensions();
		for (int z = 0; z < d.z(); ++z)
			for (int y = 0; y < d.y(); ++y)
				for (int x = 0; x < d.x(); ++x)
					out.push_back(frame.pixelToWorld(Eigen::Vector3d(x, y, z)));
		return out;
	}

	/// The frame's centre: the world point its matrix sends to the origin of image coordinates.
	Eigen::Vector3d centreOf(const Eigen::Matrix4d& worldToImage)
	{
		return -worldToImage.topLeftCorner<3, 3>().inverse() * worldToImage.topRightCorner<3, 1>();
	}

	/// Every voxel lies at map(its old world position); the keypoint and box that stood on voxel (1, 2, 3) moved with it.
	template <typename Map> void expectVoxelsAndAnnotationsAt(const std::vector<Eigen::Vector3d>& before, const DataItem& item, Map map)
	{
		const std::vector<Eigen::Vector3d> after = voxelPositions(*imagesOf(item)->get(0));
		ASSERT_EQ(after.size(), before.size());
		for (size_t i = 0; i < before.size(); ++i)
			EXPECT_TRUE(after[i].isApprox(map(before[i]), 1e-9)) << i << ": " << after[i].transpose() << " / " << map(before[i]).transpose();
		const size_t onVoxel = (3 * 6 + 2) * 7 + 1;
		EXPECT_TRUE(keypoint(item).isApprox(map(before[onVoxel]), 1e-9)) << keypoint(item).transpose();
		EXPECT_TRUE(boxOf(item).center.isApprox(map(before[onVoxel]), 1e-9));
	}
} // namespace

TEST(RotationOperation, FramesAndAnnotationsTurnAboutTheFrameCentre)
{
	const Eigen::Vector3d angles(10, -20, 30);
	auto images = placedRamp();
	const std::vector<Eigen::Vector3d> before = voxelPositions(*images->get(0));
	const Eigen::Vector3d c = centreOf(images->get(0)->matrix());
	DataItem item = annotatedItem(images, {before[(3 * 6 + 2) * 7 + 1]});
	const SharedImage original(images->get(0)->mem()->clone());
	RotationOperation op(angles, false, false);
	EXPECT_FALSE(op.doesNotModifyInput());
	op.process(item);
	EXPECT_EQ(imagesOf(item), images) << "without apply_now the set itself changes";
	EXPECT_TRUE(sameBytes(*images->get(0), original));
	// The frame matrix becomes W·R with the centre kept: image coordinates R·W·x, so x moves to c + Rᵀ(x − c).
	const Eigen::Matrix3d r = euler(angles);
	expectVoxelsAndAnnotationsAt(before, item, [&](const Eigen::Vector3d& x) { return Eigen::Vector3d(c + r.transpose() * (x - c)); });

	RotationOperation none(Eigen::Vector3d::Zero(), false, false);
	const Eigen::Matrix4d w = images->get(0)->matrix();
	none.process(images);
	EXPECT_TRUE(images->get(0)->matrix().isApprox(w, 1e-12));
}

TEST(RotationOperation, ApplyNowResamplesTheTurnedContentOntoTheImagesOwnGrid)
{
	const Eigen::Vector3d angles(10, -20, 30);
	auto images = placedRamp({9, 8, 7});
	const Eigen::Matrix4d w = images->get(0)->matrix();
	const Eigen::Vector3d c = centreOf(w);
	const SharedImage original(images->get(0)->mem()->clone());
	const Eigen::Vector3d onVoxel = images->get(0)->pixelToWorld(Eigen::Vector3d(3, 2, 1));
	DataItem item = annotatedItem(images, {onVoxel});
	RotationOperation op(angles, false, true);
	EXPECT_TRUE(op.doesNotModifyInput());
	op.process(item);
	const auto out = imagesOf(item);
	ASSERT_TRUE(out && out != images);
	EXPECT_EQ(images->get(0)->matrix(), w) << "only the copy turned";
	EXPECT_TRUE(sameBytes(*images->get(0), original));
	const SharedImage& turned = *out->get(0);
	EXPECT_EQ(turned.descriptor().dimensions(), Eigen::Vector3i(9, 8, 7));
	EXPECT_EQ(turned.descriptor().spacing, images->get(0)->descriptor().spacing);
	EXPECT_TRUE(turned.matrix().isApprox(w, 1e-12)) << "the image's own grid, turned as it is";

	// At world y the turned image shows what the image showed at c + R(y − c): the ramp, exactly, wherever that
	// lies among the source's voxel centres; 0 where it lies beyond the reach of interpolation.
	const Eigen::Matrix3d r = euler(angles);
	const SharedImage& source = *images->get(0);
	int inside = 0, outside = 0;
	for (int z = 0; z < 7; ++z)
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 9; ++x)
			{
				const Eigen::Vector3d world = turned.pixelToWorld(Eigen::Vector3d(x, y, z));
				const Eigen::Vector3d from = c + r * (world - c);
				const Eigen::Vector3d p = source.worldToPixel(from);
				if ((p.array() >= -1e-9).all() && (p.array() <= Eigen::Array3d(8, 7, 6) + 1e-9).all())
				{
					++inside;
					EXPECT_NEAR(GeometryTest::stored(turned, x, y, z), kRampSlope.dot(from) + kRampOffset, 1e-9)
					    << x << " " << y << " " << z;
				}
				else if ((p.array() < -1.0).any() || (p.array() > Eigen::Array3d(9, 8, 7)).any())
				{
					++outside;
					EXPECT_EQ(GeometryTest::stored(turned, x, y, z), 0.0) << x << " " << y << " " << z;
				}
			}
	EXPECT_GT(inside, 100);
	EXPECT_GT(outside, 0);
	// The keypoint and the box turned with the content, as without apply_now.
	EXPECT_TRUE(keypoint(item).isApprox(c + r.transpose() * (onVoxel - c), 1e-9)) << keypoint(item).transpose();
	EXPECT_TRUE(boxOf(item).center.isApprox(c + r.transpose() * (onVoxel - c), 1e-9));
}

TEST(RotationOperation, ApplyNowWithAnglesOfZeroChangesNothing)
{
	// Whatever the placement (an ordinary NIfTI file's is mirrored in x and y in the host's world), a turn by 0
	// gives the same pixels on the same grid; label maps too.
	Eigen::Matrix4d nifti = Eigen::Matrix4d::Identity();
	nifti.diagonal().head<3>() = Eigen::Vector3d(-1, -1, 1);
	nifti.topRightCorner<3, 1>() = Eigen::Vector3d(10, 20, 30);
	const struct
	{
		const char* what;
		Eigen::Matrix4d toWorld;
	} placements[] = {
	    {"identity", Eigen::Matrix4d::Identity()},
	    {"mirrored in x and y", nifti},
	    {"oblique", GeometryTest::placement(25, {1, -2, 3}, {4, -6, 9})},
	};
	for (const auto& placed : placements)
		for (PixelType type : {PixelType::Float, PixelType::UByte})
		{
			SCOPED_TRACE(std::string(placed.what) + " " + pixelTypeName(type));
			auto images = std::make_shared<SharedImageSet>(GeometryTest::indexImage(type, {5, 4, 3}, 1, {0.5, 1.0, 2.0}));
			images->get(0)->setMatrixToWorld(placed.toWorld);
			if (type == PixelType::UByte)
				images->setModality(Data::LABEL);
			const Eigen::Matrix4d w = images->get(0)->matrix();
			RotationOperation op(Eigen::Vector3d::Zero(), false, true);
			const auto out = op.process(images);
			ASSERT_TRUE(out && out != images);
			EXPECT_TRUE(sameBytes(*out->get(0), *images->get(0)));
			EXPECT_EQ(out->get(0)->descriptor().spacing, Eigen::Vector3d(0.5, 1.0, 2.0));
			EXPECT_TRUE(out->get(0)->matrix().isApprox(w, 1e-12));
		}
}

TEST(RotationOperation, AQuarterTurnGivesTheArrayOfAnAxisRotation)
{
	// A square grid placed as an ordinary NIfTI file: a quarter turn about z by Rotation and by AxisRotation
	// moves the same voxels to the same places.
	Eigen::Matrix4d nifti = Eigen::Matrix4d::Identity();
	nifti.diagonal().head<3>() = Eigen::Vector3d(-1, -1, 1);
	nifti.topRightCorner<3, 1>() = Eigen::Vector3d(-3, 7, 2);
	for (int angle : {90, -90, 180})
		for (PixelType type : {PixelType::Float, PixelType::UByte})
		{
			SCOPED_TRACE(std::to_string(angle) + " " + pixelTypeName(type));
			auto images = std::make_shared<SharedImageSet>(GeometryTest::indexImage(type, {5, 5, 3}, 1, {0.8, 0.8, 2.0}));
			images->get(0)->setMatrixToWorld(nifti);
			if (type == PixelType::UByte)
				images->setModality(Data::LABEL);
			const auto turned = RotationOperation(Eigen::Vector3d(0, 0, angle), false, true).process(images);
			const auto axis = AxisRotationOperation({"z"}, {angle}).process(std::shared_ptr<SharedImageSet>(images->clone()));
			ASSERT_TRUE(turned && axis);
			EXPECT_EQ(GlTest::stored(*turned->get(0)), GlTest::stored(*axis->get(0)));
			EXPECT_TRUE(turned->get(0)->matrix().isApprox(images->get(0)->matrix(), 1e-12));
		}
}

TEST(RotationOperation, AdjustSizeGivesTheImagesAxesAGridThatHoldsTheTurnedImage)
{
	// 8 x 3 pixels of 1 x 2 mm, turned by 90° about z: 6 mm along x (6 pixels), 8 mm along y (4 pixels).
	auto images = std::make_shared<SharedImageSet>(
	    GeometryTest::worldRamp({8, 3, 1}, {1, 2, 1}, GeometryTest::placement(0, {0, 0, 1}, {5, 5, 0}), kRampSlope, kRampOffset));
	const Eigen::Matrix4d w = images->get(0)->matrix();
	const auto out = RotationOperation(Eigen::Vector3d(0, 0, 90), true, true).process(images);
	ASSERT_TRUE(out);
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(6, 4, 1));
	EXPECT_EQ(out->get(0)->descriptor().spacing, Eigen::Vector3d(1, 2, 1));
	EXPECT_TRUE(out->get(0)->matrix().isApprox(w, 1e-12));
	// Every voxel of the image lands on the new grid: the turned content is all there.
	const Eigen::Matrix3d r = euler(Eigen::Vector3d(0, 0, 90));
	const Eigen::Vector3d c = centreOf(w);
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 8; ++x)
		{
			const Eigen::Vector3d to = c + r.transpose() * (images->get(0)->pixelToWorld(Eigen::Vector3d(x, y, 0)) - c);
			const Eigen::Vector3d p = out->get(0)->worldToPixel(to);
			EXPECT_TRUE((p.array() >= -0.5).all() && (p.array() <= Eigen::Array3d(5.5, 3.5, 0.5)).all()) << x << " " << y;
		}
}

TEST(RotationOperation, FailuresLeaveTheMatricesAsTheyWere)
{
	auto images = placedRamp({4, 4, 3});
	const Eigen::Matrix4d w = images->get(0)->matrix();
	RotationOperation forcedCpu(Eigen::Vector3d(0, 0, 30), false, true);
	forcedCpu.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_EQ(operationError([&] { forcedCpu.processImages(images); }),
	          "[ML.RotationOperation] was forced to run on CPU but is not yet implemented. Please change the computing device or set "
	          "apply_now to False.");
	EXPECT_EQ(images->get(0)->matrix(), w);
	forcedCpu.p_applyNow = false;
	EXPECT_EQ(forcedCpu.processImages(images), images) << "no baking, no restriction";

	// A singular matrix cannot be baked: the error comes before any change reaches the caller's set.
	auto singular = placedRamp({4, 4, 3});
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	flat(2, 2) = 0.0;
	singular->setMatrix(flat, 0);
	RotationOperation op(Eigen::Vector3d(0, 0, 30), false, true);
	EXPECT_EQ(operationError([&] { op.process(singular); }), "[ML.RotationOperation] Impossible to apply the rotation to this input image.");
	EXPECT_EQ(singular->get(0)->matrix(), flat);
	EXPECT_EQ(op.processImages(nullptr), nullptr);
}

TEST(RotationOperation, AnglesAreConfiguredAsThreeNumbersOrOne)
{
	Log::ScopedCapture capture;
	RotationOperation op;
	Properties single;
	single.setParam("angles", 30.0);
	EXPECT_TRUE(op.configure(single));
	EXPECT_EQ(op.p_angles.value(), Eigen::Vector3d(0, 0, 30));
	Properties three;
	three.setParam("angles", Eigen::Vector3d(1, 2, 3));
	three.setParam("apply_now", false);
	EXPECT_TRUE(op.configure(three));
	EXPECT_EQ(op.configuration().getParam<Eigen::Vector3d>("angles"), Eigen::Vector3d(1, 2, 3));
	EXPECT_FALSE(op.p_applyNow.value());
	Properties missing;
	missing.setParam("apply_now", true);
	EXPECT_FALSE(op.configure(missing));
	EXPECT_FALSE(op.p_applyNow.value()) << "nothing else is read";
	EXPECT_TRUE(capture->contains("Wrong value for parameter 'angles' - either it was missing while required, or it was present but "
	                              "wrongly formatted."));

	std::unique_ptr<Operation> made = registeredOperations().create("Rotation", std::nullopt);
	auto* rotation = dynamic_cast<RotationOperation*>(made.get());
	ASSERT_TRUE(rotation);
	EXPECT_EQ(rotation->p_angles.value(), Eigen::Vector3d::Zero());
	EXPECT_FALSE(rotation->p_adjustSize.value());
	EXPECT_TRUE(rotation->p_applyNow.value());
}

TEST(ScalingOperation, FramesAndAnnotationsScaleAboutTheFrameCentre)
{
	const Eigen::Vector3d s(2.0, 0.5, 1.5);
	auto images = placedRamp();
	const Eigen::Matrix4d w = images->get(0)->matrix();
	const std::vector<Eigen::Vector3d> before = voxelPositions(*images->get(0));
	DataItem item = annotatedItem(images, {before[(3 * 6 + 2) * 7 + 1]});
	ScalingOperation op(s, false);
	op.process(item);
	EXPECT_EQ(imagesOf(item), images);
	const Eigen::Matrix4d scale = Eigen::Vector4d(1 / s.x(), 1 / s.y(), 1 / s.z(), 1).asDiagonal();
	EXPECT_TRUE(images->get(0)->matrix().isApprox(scale * w, 1e-12));
	// Along the frame's own axes A, about its centre c: x moves to c + A⁻¹·diag(s)·A·(x − c).
	const Eigen::Matrix3d a = w.topLeftCorner<3, 3>();
	const Eigen::Vector3d c = centreOf(w);
	expectVoxelsAndAnnotationsAt(before, item,
	                             [&](const Eigen::Vector3d& x) { return Eigen::Vector3d(c + a.inverse() * s.asDiagonal() * a * (x - c)); });
}

TEST(ScalingOperation, ApplyNowMagnifiesTheContentOnTheInputGrid)
{
	const Eigen::Vector3d s(2, 2, 2);
	auto images = placedRamp({9, 9, 9});
	const Eigen::Matrix4d w = images->get(0)->matrix();
	ScalingOperation op(s, true);
	const auto out = op.process(images);
	ASSERT_TRUE(out && out != images);
	EXPECT_EQ(images->get(0)->matrix(), w);
	const SharedImage& frame = *out->get(0);
	EXPECT_TRUE(frame.descriptorWorld().isSpatiallyCompatible(images->get(0)->descriptorWorld(), 1e-12));
	// The content at y came from c + A⁻¹·diag(1/s)·A·(y − c).
	const Eigen::Matrix3d a = w.topLeftCorner<3, 3>();
	const Eigen::Vector3d c = centreOf(w);
	int checked = 0;
	for (int z = 0; z < 9; ++z)
		for (int y = 0; y < 9; ++y)
			for (int x = 0; x < 9; ++x)
			{
				const Eigen::Vector3d world = frame.pixelToWorld(Eigen::Vector3d(x, y, z));
				const Eigen::Vector3d from = c + a.inverse() * s.cwiseInverse().asDiagonal() * a * (world - c);
				++checked;
				EXPECT_NEAR(GeometryTest::stored(frame, x, y, z), kRampSlope.dot(from) + kRampOffset, 1e-9) << x << " " << y << " " << z;
			}
	EXPECT_EQ(checked, 729);
}

TEST(ScalingOperation, PlanesAreScaledWithinThemselvesWhereverTheyLie)
{
	// A turned plane away from z = 0: its slice axis takes no factor, and it stays in its own plane. A plane moved
	// to z = 0 was left without its content by apply_now and its keypoints off it.
	const Eigen::Vector3d factors(2, 2, 5);
	auto plane = placedRamp({5, 4, 1});
	const Eigen::Matrix4d w = plane->get(0)->matrix();
	const Eigen::Matrix3d a = w.topLeftCorner<3, 3>();
	const Eigen::Vector3d c = centreOf(w);
	const auto scaledBy = [&](const Eigen::Vector3d& s, const Eigen::Vector3d& x)
	{ return Eigen::Vector3d(c + a.inverse() * s.asDiagonal() * a * (x - c)); };
	const Eigen::Vector3d inPlane(2, 2, 1);
	const std::vector<Eigen::Vector3d> before = voxelPositions(*plane->get(0));
	DataItem item = annotatedItem(plane, {before[7]});
	ScalingOperation(factors, false).process(item);
	const std::vector<Eigen::Vector3d> after = voxelPositions(*imagesOf(item)->get(0));
	ASSERT_EQ(after.size(), before.size());
	for (size_t i = 0; i < before.size(); ++i)
		EXPECT_TRUE(after[i].isApprox(scaledBy(inPlane, before[i]), 1e-9)) << i << ": " << after[i].transpose();
	EXPECT_TRUE(keypoint(item).isApprox(scaledBy(inPlane, before[7]), 1e-9)) << keypoint(item).transpose();
	EXPECT_TRUE(boxOf(item).center.isApprox(scaledBy(inPlane, before[7]), 1e-9));

	// With apply_now the plane shows its content magnified on its own grid: at y what it showed at the scaled-back
	// point, the ramp exactly (every such point lies among the plane's voxel centres).
	auto again = placedRamp({5, 4, 1});
	const auto out = ScalingOperation(factors, true).process(again);
	ASSERT_TRUE(out && out != again);
	const SharedImage& frame = *out->get(0);
	EXPECT_TRUE(frame.descriptorWorld().isSpatiallyCompatible(again->get(0)->descriptorWorld(), 1e-12));
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 5; ++x)
		{
			const Eigen::Vector3d from = scaledBy(inPlane.cwiseInverse(), frame.pixelToWorld(Eigen::Vector3d(x, y, 0)));
			EXPECT_NEAR(GeometryTest::stored(frame, x, y, 0), kRampSlope.dot(from) + kRampOffset, 1e-9) << x << " " << y;
		}
}

TEST(ScalingOperation, FactorsMustBePositive)
{
	const std::string positive = "[ML.ScalingOperation] Scales must all be strictly positive.";
	EXPECT_EQ(operationError([] { ScalingOperation(Eigen::Vector3d(1, 0, 1), true); }), positive);
	ScalingOperation configured;
	Properties p;
	p.setParam("scales", Eigen::Vector3d(1, -1, 1));
	EXPECT_EQ(operationError([&] { configured.configure(p); }), positive);
	EXPECT_FALSE(registeredOperations().create("Scaling", p));

	DataItem onlyPoints;
	onlyPoints.set("kpts", KeypointSet(KeypointSet::Points(1, KeypointSet::Frame(1, {Eigen::Vector3d(1, 2, 3)}))));
	EXPECT_EQ(operationError([&] { ScalingOperation(Eigen::Vector3d(2, 2, 2), false).process(onlyPoints); }),
	          "[ML.ScalingOperation] Invalid frame index");
}

TEST(RectifyRotationOperation, OrientationsSnapToTheClosestAxesAndAnnotationsFollow)
{
	// A frame turned by 80° about z and 5° about x: its closest axis-aligned orientation is the quarter turn
	// about z, written out here as a world-to-image block.
	auto images = std::make_shared<SharedImageSet>(GeometryTest::worldRamp(
	    {7, 6, 5}, {0.8, 1.2, 1.5},
	    (Eigen::Translation3d(4, -6, 9) * Eigen::AngleAxisd(80 * M_PI / 180, Eigen::Vector3d::UnitZ()) *
	     Eigen::AngleAxisd(5 * M_PI / 180, Eigen::Vector3d::UnitX()))
	        .matrix(),
	    kRampSlope, kRampOffset));
	const Eigen::Matrix4d w = images->get(0)->matrix();
	const std::vector<Eigen::Vector3d> before = voxelPositions(*images->get(0));
	DataItem item = annotatedItem(images, {before[(3 * 6 + 2) * 7 + 1]});
	auto labels = std::shared_ptr<SharedImageSet>(images->clone());
	labels->setModality(Data::LABEL);
	item.set("label", labels);
	item.get("label")->tagAsTarget();
	const SharedImage original(images->get(0)->mem()->clone());

	RectifyRotationOperation op;
	op.process(item);
	Eigen::Matrix3d quarter;
	quarter << 0, 1, 0, -1, 0, 0, 0, 0, 1;
	// The frame turns about its centre c = (4, -6, 9): the new world-to-image matrix is quarter·(x − c).
	const Eigen::Vector3d c(4, -6, 9);
	Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
	expected.topLeftCorner<3, 3>() = quarter;
	expected.topRightCorner<3, 1>() = -quarter * c;
	EXPECT_TRUE(images->get(0)->matrix().isApprox(expected, 1e-12)) << images->get(0)->matrix();
	EXPECT_TRUE(labels->get(0)->matrix().isApprox(expected, 1e-12));
	EXPECT_TRUE(centreOf(images->get(0)->matrix()).isApprox(c, 1e-12));
	EXPECT_TRUE(sameBytes(*images->get(0), original));
	// Voxel at old image coordinates W·x now lies at c + quarterᵀ·W_A·(x − c), W_A the old rotation block.
	const Eigen::Matrix3d a = w.topLeftCorner<3, 3>();
	expectVoxelsAndAnnotationsAt(before, item,
	                             [&](const Eigen::Vector3d& x) { return Eigen::Vector3d(c + quarter.transpose() * a * (x - c)); });
}

TEST(RectifyRotationOperation, AFrameFarFromTheOriginKeepsItsCentre)
{
	// Turned 30° about z, centred at (10, 20, 30): snapping the turn away must not swing the frame about the
	// world origin (which would move its centre by 2·sin(15°)·|c| ≈ 19.4 mm).
	const Eigen::Vector3d c(10, 20, 30);
	auto images = std::make_shared<SharedImageSet>(
	    GeometryTest::worldRamp({4, 4, 4}, {1, 1, 1}, GeometryTest::placement(30, {0, 0, 1}, c), kRampSlope, kRampOffset));
	RectifyRotationOperation op;
	op.process(images);
	EXPECT_TRUE(
	    images->get(0)->matrix().isApprox((Eigen::Matrix4d() << 1, 0, 0, -10, 0, 1, 0, -20, 0, 0, 1, -30, 0, 0, 0, 1).finished(), 1e-12))
	    << images->get(0)->matrix();
	// Voxel (0, 0, 0) sat 1.5 mm from the centre along the turned axes; now along the world axes.
	EXPECT_TRUE(images->get(0)->pixelToWorld(Eigen::Vector3d(0, 0, 0)).isApprox(Eigen::Vector3d(8.5, 18.5, 28.5), 1e-12));
}

TEST(RectifyRotationOperation, ItemsWithOtherImageMixesAreRefused)
{
	struct Case
	{
		int images, labels;
	};
	const Case cases[] = {{0, 0}, {2, 0}, {2, 2}, {3, 1}};
	for (const Case& c : cases)
	{
		DataItem item;
		std::vector<Eigen::Matrix4d> matrices;
		for (int i = 0; i < c.images; ++i)
		{
			const std::string name = "field" + std::to_string(i);
			item.set(name, placedRamp({3, 3, 3}));
			if (i < c.labels)
				item.get(name)->tagAsTarget();
			matrices.push_back(imagesOf(item, name)->get(0)->matrix());
		}
		RectifyRotationOperation op;
		EXPECT_EQ(operationError([&] { op.process(item); }),
		          "[ML.RectifyRotationOperation] RectifyRotationOperations requires exactly one non-label ImageElement and at most one "
		          "label ImageElement to be present in the DataItem.Found the number of images to be " +
		              std::to_string(c.images) + ", " + std::to_string(c.labels) + " of which are labels");
		for (int i = 0; i < c.images; ++i)
			EXPECT_EQ(imagesOf(item, "field" + std::to_string(i))->get(0)->matrix(), matrices[size_t(i)]);
	}
	// A single label map is accepted; "apply_to" chooses what changes, the count covers the whole item.
	DataItem pair;
	pair.set("image", placedRamp({3, 3, 3}));
	pair.set("label", placedRamp({3, 3, 3}));
	pair.get("label")->tagAsTarget();
	const Eigen::Matrix4d w = imagesOf(pair)->get(0)->matrix();
	RectifyRotationOperation onlyLabel;
	onlyLabel.setActiveFields(std::set<std::string>{"label"});
	onlyLabel.process(pair);
	EXPECT_EQ(imagesOf(pair)->get(0)->matrix(), w);
	EXPECT_NE(imagesOf(pair, "label")->get(0)->matrix(), w);
}

class RotationOnGpu : public GlTest::GlFixture
{
};

TEST_F(RotationOnGpu, BakingOnTheGpuGivesTheCpuValues)
{
	auto images = std::make_shared<SharedImageSet>(GeometryTest::indexImage(PixelType::Float, {9, 8, 5}, 1, {0.5, 1.0, 2.0}));
	placeObliquely(*images->get(0));
	auto labels = std::make_shared<SharedImageSet>(GeometryTest::indexImage(PixelType::UByte, {6, 5, 4}, 1));
	labels->setModality(Data::LABEL);
	for (const auto& set : {images, labels})
	{
		RotationOperation gpu(Eigen::Vector3d(15, 0, 40), true, true);
		gpu.setComputingDevice(ComputingDevice::ForceGPU);
		const auto onGpu = gpu.process(std::shared_ptr<SharedImageSet>(set->clone()));
		EXPECT_TRUE(onGpu->get(0)->isGlNewer()) << "the GPU path did not run";
		// A thread without a current context takes the CPU path of the default device choice.
		std::shared_ptr<SharedImageSet> onCpu;
		std::thread([&] { onCpu = RotationOperation(Eigen::Vector3d(15, 0, 40), true, true).process(std::shared_ptr<SharedImageSet>(set->clone())); })
		    .join();
		ASSERT_TRUE(onGpu && onCpu);
		EXPECT_FALSE(onCpu->get(0)->isGlNewer());
		EXPECT_EQ(onGpu->get(0)->descriptor(), onCpu->get(0)->descriptor());
		EXPECT_TRUE(onGpu->get(0)->matrix().isApprox(onCpu->get(0)->matrix(), 1e-12));
		const std::vector<double> a = GlTest::stored(*onGpu->get(0)), b = GlTest::stored(*onCpu->get(0));
		ASSERT_EQ(a.size(), b.size());
		for (size_t i = 0; i < a.size(); ++i)
			EXPECT_NEAR(a[i], b[i], 1e-3 * (1 + std::abs(b[i]))) << i;
	}
}
