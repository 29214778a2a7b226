/*
 * Checks DeformationOperation, which warps images, labels and annotations with one displacement
 * per control point of a lattice. Most cases move all control points by the same whole number of
 * voxels, so the expected value is simply that of another input voxel. Configuration checks the
 * lattice itself, while the fit between lattice and image is checked only when a frame arrives. In
 * process() the annotations follow the deformation of their item's images, which is why they
 * cannot be processed on their own. The item receives new sets, and the input sets stay as they
 * were.
 */
#include "host/imaging/FreeFormDeformation.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/geometry/DeformationOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::vector<Eigen::Vector3f> constantDisplacements(int n, const Eigen::Vector3f& d)
	{
		return std::vector<Eigen::Vector3f>(size_t(n), d);
	}

	// All displacements are zero because only their number matters to the configuration checks.
	Properties lattice(const Eigen::Vector3i& subdivisions, int displacements)
	{
		Properties p;
		p.setParam("num_subdivisions", subdivisions);
		p.setParam("displacements", constantDisplacements(displacements, Eigen::Vector3f::Zero()));
		return p;
	}

	// Reports thrown errors only. A configure() that returns false is not visible here, so the
	// padding mode case below checks the return value and the log.
	std::string configureError(const Properties& p)
	{
		DeformationOperation op;
		return operationError([&] { op.configure(p); });
	}
} // namespace

TEST(DeformationOperation, TheLatticeIsCheckedAtConfiguration)
{
	DeformationOperation factoryDefault;
	EXPECT_EQ(factoryDefault.numControlPoints(), 8);
	EXPECT_NO_THROW(factoryDefault.checkConfiguration());
	// An axis with n subdivisions has n + 1 control points, so (2, 3, 1) needs 3 · 4 · 2 = 24
	// displacements.
	EXPECT_TRUE(DeformationOperation().configure(lattice({2, 3, 1}, 24)));
	struct Case
	{
		Eigen::Vector3i subdivisions;
		int displacements;
		std::string message;
	};
	// Apart from the first and last row, the number of displacements fits the lattice, so that the
	// intended check is the one to fail: (0, 1, 1) has 1 · 2 · 2 = 4 points and (1, 1, -1) has 2 ·
	// 2 · 0 = 0. In the last row the product, about 10^15, is beyond a 32-bit integer.
	const Case cases[] = {
	    {{2, 3, 1}, 23, "[ML.DeformationOperation] Number of control points and displacements does not match"},
	    {{0, 1, 1}, 4, "[ML.DeformationOperation] The number of subdivisions of any of x and y cannot be 0."},
	    {{1, 0, 1}, 4, "[ML.DeformationOperation] The number of subdivisions of any of x and y cannot be 0."},
	    {{1, 1, -1}, 0, "[ML.DeformationOperation] Number of subdivisions must be positive or zero."},
	    {{100000, 100000, 100000}, 0, "[ML.DeformationOperation] Number of subdivisions is too large."},
	};
	for (const Case& c : cases)
		EXPECT_EQ(configureError(lattice(c.subdivisions, c.displacements)), c.message);

	Properties unknown = lattice({1, 1, 1}, 8);
	unknown.setParam("padding_mode", "sideways");
	Log::ScopedCapture log;
	EXPECT_FALSE(DeformationOperation().configure(unknown));
	EXPECT_TRUE(log->contains("Parameter 'padding_mode': Unknown padding mode 'sideways'", Log::Error));
	Properties clamp = lattice({1, 1, 1}, 8);
	clamp.setParam("padding_mode", "clamp");
	DeformationOperation op;
	EXPECT_TRUE(op.configure(clamp));
	EXPECT_EQ(op.p_paddingMode.value(), PaddingMode::Clamp);
}

TEST(DeformationOperation, ImagesLabelsAndAnnotationsMoveTogether)
{
	// Every control point moves by the same whole voxels: each voxel shows the content d further on, and the
	// annotations move by -d, onto that content.
	const Eigen::Vector3f d(2.0f, -1.0f, 1.0f);
	auto image = makeRampSet(8, 6, 5);
	auto labels = makeLabelSet(8, 6, 5);
	auto* lp = static_cast<uint8_t*>(labels->get(0)->mem()->data());
	for (int i = 0; i < 240; ++i)
		lp[i] = uint8_t(i % 7);
	// A copy of the label values from before the run, to compare the warped labels against.
	const SharedImage originalLabels(labels->get(0)->mem()->clone());
	// A deformation the label frame carried before stays with it: the input is only read.
	const auto own = std::make_shared<FreeFormDeformation>(*labels->get(0));
	labels->get(0)->setDeformation(own);
	const Eigen::Vector3d q(4, 2, 2);
	DataItem item = annotatedItem(image, {image->get(0)->pixelToWorld(q)});
	item.set("label", labels);
	// Being tagged as the target does not exempt the labels: they have to move with the image.
	item.get("label")->tagAsTarget();

	DeformationOperation op(Eigen::Vector3i::Ones(), constantDisplacements(8, d));
	op.process(item);
	// Fetched after process(), when the item holds the warped sets; image and labels still point
	// to the inputs.
	const SharedImage& warped = *imagesOf(item)->get(0);
	const SharedImage& warpedLabels = *imagesOf(item, "label")->get(0);
	// Output voxel (1, 3, 2) shows input voxel (1, 3, 2) + (2, -1, 1) = (3, 2, 3).
	EXPECT_EQ(stored(warped, 1, 3, 2), rampValue(3, 2, 3));
	EXPECT_EQ(stored(warpedLabels, 1, 3, 2), stored(originalLabels, 3, 2, 3));
	EXPECT_EQ(stored(warpedLabels, 7, 0, 0), 0.0); // beyond the image: zero padding
	// The content of q = (4, 2, 2) lands at (2, 3, 1), and the warped image must show the value of
	// q there.
	const Eigen::Vector3d moved = q - d.cast<double>();
	EXPECT_LT((keypoint(item) - warped.pixelToWorld(moved)).norm(), 1e-9);
	EXPECT_LT((boxOf(item).center - warped.pixelToWorld(moved)).norm(), 1e-9);
	EXPECT_EQ(stored(warped, int(moved.x()), int(moved.y()), int(moved.z())), rampValue(4, 2, 2));
	// The input sets were only read.
	EXPECT_FALSE(image->get(0)->deformation());
	EXPECT_EQ(labels->get(0)->deformation(), own);
	EXPECT_EQ(stored(*image->get(0), 1, 3, 2), rampValue(1, 3, 2));
}

TEST(DeformationOperation, PlanesUseTheFirstPlaneOfDisplacements)
{
	// (1, 1, 1) on a 2-D image: z is dropped, the first 2 · 2 entries apply without their z.
	std::vector<Eigen::Vector3f> displacements = constantDisplacements(4, {1, 0, 5});
	// The second plane holds clearly different entries, so using or blending them in would pull
	// the content away from the expected shift of +1 in x.
	const auto rest = constantDisplacements(4, {-3, -3, -3});
	displacements.insert(displacements.end(), rest.begin(), rest.end());
	DeformationOperation op(Eigen::Vector3i::Ones(), displacements);
	auto plane = makeRampSet(5, 4);
	Log::ScopedCapture log;
	const auto deformation = op.generateDeformation(*plane->get(0));
	EXPECT_EQ(deformation->subdivisions(), Eigen::Vector3i(1, 1, 0));
	EXPECT_EQ(deformation->displacement({1, 1, 0}), Eigen::Vector3d(1, 0, 0));
	const auto out = op.processImages(plane);
	EXPECT_TRUE(log->contains("Received 2D image but control points have been specified for z dimension - will ignore last entries."));
	EXPECT_EQ(stored(*out->get(0), 1, 2), rampValue(2, 2, 0));
}

TEST(DeformationOperation, FramesItCannotDeformLeaveTheItemAsItWas)
{
	// Four displacements match 2 · 2 · 1 control points, so construction succeeds and the error
	// comes only when a volume with 3 slices arrives.
	DeformationOperation flat(Eigen::Vector3i(1, 1, 0), constantDisplacements(4, {1, 1, 1}));
	auto volume = makeRampSet(4, 4, 3);
	const SharedImage original(volume->get(0)->mem()->clone());
	DataItem item = annotatedItem(volume, {Eigen::Vector3d(1, 1, 1)});
	EXPECT_EQ(operationError([&] { flat.process(item); }),
	          "[ML.DeformationOperation] Deformation for 3D inputs is not implemented for the z number of subdivisions being equal to 0.");
	// The item must still hold the very same set, not an equal copy, with unchanged bytes and an
	// unmoved keypoint: a failed run leaves nothing half done.
	EXPECT_EQ(imagesOf(item), volume);
	EXPECT_TRUE(sameBytes(*volume->get(0), original));
	EXPECT_EQ(keypoint(item), Eigen::Vector3d(1, 1, 1));

	// One row of 5 pixels counts as neither 2D nor 3D.
	auto line = makeRampSet(5, 1);
	EXPECT_EQ(operationError([&] { DeformationOperation().processImages(line); }),
	          "[ML.DeformationOperation] Deformation is only implemented for 2D or 3D inputs.");

	// Annotations without any image stay; reached without their item's images they are refused.
	DataItem onlyPoints;
	onlyPoints.set("kpts", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
	DeformationOperation op;
	op.process(onlyPoints);
	EXPECT_EQ(onlyPoints.get<KeypointsElement>("kpts")->keypoints()->points[0][0][0], Eigen::Vector3d(1, 2, 3));
	// Calling processPoints() or processBoxes() directly skips process(), so no deformation from
	// an image is at hand and both throw.
	EXPECT_EQ(operationError([&] { op.processPoints(std::make_shared<KeypointSet>(KeypointSet::Points{{{Eigen::Vector3d::Zero()}}})); }),
	          "[ML.DeformationOperation] Cannot apply deformation on points without image");
	EXPECT_EQ(operationError([&] { op.processBoxes(std::make_shared<BoundingBoxSet>(BoundingBoxSet::Boxes{{{Box{}}}})); }),
	          "[ML.DeformationOperation] Cannot apply deformation on points without image");
}

TEST(DeformationOperation, ExtraFramesAndZeroPaddingOfManyChannels)
{
	// The label field has two frames, the reference one: its second frame gets a deformation of its own.
	auto image = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 4, 4, 1, 4)));
	ImageProcessing::fill(*image->get(0)->mem(), 9.0);
	auto labels = makeLabelSet(4, 4);
	labels->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1)));
	ImageProcessing::fill(*labels->get(1)->mem(), 3.0);
	DataItem item;
	item.set("image", image);
	item.set("label", labels);
	// Output voxel x = 1 reads x = 3, still inside the 4 voxels, while x = 3 reads x = 5, beyond
	// the edge. The images have one slice, so the second plane of the 8 displacements is not used.
	DeformationOperation op(Eigen::Vector3i::Ones(), constantDisplacements(8, {2, 0, 0}));
	op.process(item);
	const SharedImage& warped = *imagesOf(item)->get(0);
	// Beyond the image the border colour (0, 0, 0, 1).
	for (int c = 0; c < 4; ++c)
		EXPECT_EQ(stored(warped, 3, 1, 0, c), c == 3 ? 1.0 : 0.0);
	EXPECT_EQ(stored(warped, 1, 1, 0, 2), 9.0);
	// Stops the test here if the second frame was dropped, since the next lines read it.
	ASSERT_EQ(imagesOf(item, "label")->size(), 2);
	EXPECT_EQ(stored(*imagesOf(item, "label")->get(1), 1, 1), 3.0);
	EXPECT_EQ(stored(*imagesOf(item, "label")->get(1), 3, 1), 0.0);
}
