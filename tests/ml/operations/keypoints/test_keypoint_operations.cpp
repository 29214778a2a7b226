/*
 * Runs three keypoint operations on small synthetic image sets: one draws blobs at keypoints, one
 * extracts keypoints from blobs and one draws keypoints at random. Helpers put an image set and
 * keypoints in world coordinates into a DataItem; the operation under test writes a named field,
 * which is read back and compared. Positions are mostly compared in pixel coordinates through the
 * frame's own worldToPixel, so that tolerances are in voxels whatever the spacing. Error cases
 * compare the complete message and check that no result field was added.
 */
#include "common/ImageTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"

#include "host/core/Log.h"
#include "host/imaging/DisplayOptions.h"
#include "ml/DataItem.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/keypoints/BlobsFromKeypointsOperation.h"
#include "ml/operations/keypoints/GenerateRandomKeypointsOperation.h"
#include "ml/operations/keypoints/KeypointsFromBlobsOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::TestSupport;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// A placed (rotated, shifted, anisotropic) set of `frames` empty float volumes.
	std::shared_ptr<SharedImageSet> placedSet(int frames, int w, int h, int s)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < frames; ++f)
		{
			auto frame = makeFrame<float>(w, h, s, 1, [](int, int, int, int) { return 0.0; });
			// The oblique placement makes pixel and world coordinates differ, so code that mixes
			// them up gives a wrong position.
			placeObliquely(*frame);
			set->add(frame);
		}
		return set;
	}

	/// Keypoints at the given pixel positions of the frames of the set, in world coordinates.
	KeypointSet keypointsAt(const SharedImageSet& set, const std::vector<std::vector<Eigen::Vector3d>>& pixelsPerChannel)
	{
		// The result is indexed as points[frame][channel][point]. Each frame of the set gets the
		// same channels, so the set's size alone decides how many keypoint frames there are.
		KeypointSet out;
		for (int f = 0; f < set.size(); ++f)
		{
			KeypointSet::Frame frame;
			for (const auto& channel : pixelsPerChannel)
			{
				KeypointSet::Channel points;
				// Frame f is shifted by 0.3 f pixels along x: pixel x = 16.2 stays 16.2 in frame 0
				// and becomes 16.5 in frame 1. The two frames thus hold different points.
				for (const Eigen::Vector3d& p : channel)
					points.push_back(set.get(f)->pixelToWorld(p + Eigen::Vector3d(0.3 * f, 0, 0)));
				frame.push_back(points);
			}
			out.points.push_back(frame);
		}
		return out;
	}

	// The keypoints are taken by value, so a caller's set survives for later comparison, while the
	// image set is shared with the item.
	DataItem imageAndKeypoints(std::shared_ptr<SharedImageSet> images, KeypointSet keypoints, const std::string& imageName = "data",
	                           const std::string& keypointsName = "keypoints")
	{
		DataItem item;
		item.set(imageName, std::move(images));
		item.set(keypointsName, std::move(keypoints));
		return item;
	}
} // namespace

TEST(KeypointRoundTrip, ComesBackWithinAVoxelInMillimetresAndVoxels)
{
	const auto images = placedSet(2, 40, 36, 24);
	// Far enough from the borders that no blob is cut (three radii: 15 pixels along x, 4 along y, 5 along z).
	const std::vector<std::vector<Eigen::Vector3d>> pixels = {{{16.2, 11.7, 8.4}}, {{23.6, 20.1, 13.5}}, {{20.0, 25.0, 16.0}}};
	const KeypointSet original = keypointsAt(*images, pixels);
	struct Units
	{
		ParamUnit unit;
		double radius;
	} units[] = {{ParamUnit::MM, 2.5}, {ParamUnit::Voxel, 2.0}};
	// Two units times three extraction modes give six round trips. Each starts from a new item, so
	// no label or found field is left over from the one before.
	for (const Units& u : units)
		for (int mode : {0, 1, 2})
		{
			DataItem item = imageAndKeypoints(images, original);
			// The first flag chooses a label map over one channel per landmark, the second sharp
			// blobs over soft ones. Both are false here, because a position between voxels can
			// only be recovered from graded values.
			BlobsFromKeypointsOperation blobs(u.radius, "data", "label", false, false, u.unit);
			blobs.process(item);
			ASSERT_TRUE(item.contains("label"));
			// The heat map of one channel per landmark; extract into a field of its own.
			KeypointsFromBlobsOperation keypoints("found", mode, 0.02, 10.0, 0.1, 1000, false, 2, mode == 2, {"label"});
			keypoints.process(item);
			const auto found = item.get<KeypointsElement>("found")->keypoints();
			// Fatal, since the loops below index both frames.
			ASSERT_EQ(found->points.size(), 2u);
			for (int f = 0; f < 2; ++f)
				for (size_t c = 0; c < pixels.size(); ++c)
				{
					// One point per channel is required before index 0 is read; a blob split into
					// two detections fails here.
					ASSERT_EQ(found->points[size_t(f)][c].size(), 1u) << int(u.unit) << " mode " << mode;
					const Eigen::Vector3d expected = images->get(f)->worldToPixel(original.points[size_t(f)][c][0]);
					const Eigen::Vector3d got = images->get(f)->worldToPixel(found->points[size_t(f)][c][0]);
					// Mode 0 may be off by half a voxel along an axis, as for an answer at a voxel
					// centre: z = 13.5 is exactly 0.5 from both 13 and 14, hence the extra 1e-9
					// for rounding. The other modes must come within a quarter of a voxel.
					EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), mode == 0 ? 0.5 + 1e-9 : 0.25)
					    << "unit " << int(u.unit) << " mode " << mode << " frame " << f << " channel " << c;
				}
		}
}

TEST(BlobsFromKeypointsOperation, FindsItsFields)
{
	const auto images = placedSet(1, 8, 8, 4);
	const KeypointSet points = keypointsAt(*images, {{{4, 4, 2}}});
	// Exactly two fields of any names.
	DataItem two = imageAndKeypoints(images, points, "img", "pts");
	// Only the radius is given. With two fields in the item the image and the keypoints are told
	// apart by type, and the result goes to "label" by default.
	BlobsFromKeypointsOperation(2.0).process(two);
	EXPECT_TRUE(two.contains("label"));
	// "data" and "keypoints" among other fields.
	DataItem named = imageAndKeypoints(images, points);
	// With a third field, a second image, types no longer decide, so the default names have to.
	named.set("other", placedSet(1, 2, 2, 2));
	BlobsFromKeypointsOperation(2.0).process(named);
	EXPECT_TRUE(named.contains("label"));

	struct Case
	{
		// Changes a fresh item with the fields "img" and "pts", or the operation, just before
		// process() runs. A third field is an error in this setting because the default names are
		// not there to fall back on.
		std::function<void(DataItem&, BlobsFromKeypointsOperation&)> setup;
		std::string error;
	} cases[] = {
	    {[&](DataItem& item, auto&) { item.set("other", placedSet(1, 2, 2, 2)); },
	     "[ML.BlobsFromKeypointsOperation] Data item should have only two items: one image and one keypoints"},
	    {[&](DataItem&, auto& op) { op.setActiveFields(std::set<std::string>{"img"}); },
	     "[ML.BlobsFromKeypointsOperation] Active fields should have only two items: one image and one keypoints"},
	    {[&](DataItem&, auto& op) {
		     // Two names pass the check on the count, so it is the lookup of the second that
		     // fails.
		     op.setActiveFields(std::set<std::string>{"img", "nope"});
	     },
	     "[ML.BlobsFromKeypointsOperation] Field 'nope' not found in DataItem."},
	    {[&](DataItem& item, auto& op)
	     {
		     // This field exists but is of a type that is neither image nor keypoints, which
		     // separates the type check from the lookup.
		     item.set("boxes", BoundingBoxSet());
		     op.setActiveFields(std::set<std::string>{"img", "boxes"});
	     },
	     "[ML.BlobsFromKeypointsOperation] Field 'boxes' should be an ImageElement or KeypointsElement"},
	    {[&](DataItem&, auto& op) { op.p_blobRadiusUnits = ParamUnit::Fraction; },
	     "[ML.BlobsFromKeypointsOperation] BlobsFromKeypointsOperation only supports blob radius units of Voxel or MM"},
	    {[&](DataItem& item, auto&) {
		     // keypointsAt makes one keypoint frame per image frame, so a set of two frames gives
		     // two against the single image frame of the item.
		     item.set("pts", keypointsAt(*placedSet(2, 8, 8, 4), {{{4, 4, 2}}}));
	     },
	     "[ML.BlobsFromKeypointsOperation] ImageElement and KeypointsElement batch index must be the same. Found 1 images and 2 keypoint "
	     "sets"},
	    {[&](DataItem&, auto& op) { op.p_blobRadius = -1.0; }, "[ML.BlobsFromKeypointsOperation] Blob image generation failed"},
	};
	for (const Case& c : cases)
	{
		DataItem item = imageAndKeypoints(images, points, "img", "pts");
		BlobsFromKeypointsOperation op(2.0);
		c.setup(item, op);
		EXPECT_EQ(operationError([&] { op.process(item); }), c.error);
		// A refused run must not leave an output field behind.
		EXPECT_FALSE(item.contains("label"));
	}
	// Handing over an image set directly, without a DataItem, is refused, as there would be no
	// keypoints to draw.
	EXPECT_EQ(operationError([&] { BlobsFromKeypointsOperation(2.0).process(images); }),
	          "[ML.BlobsFromKeypointsOperation] Only top level `void process(DataItem&)` is supported");
	// The radius has no fallback when configured from properties: without it no operation is
	// created.
	Properties noRadius;
	EXPECT_EQ(makeUniqueOperation<BlobsFromKeypointsOperation>(noRadius), nullptr);

	// The units it cannot draw in are refused when configured, by name or by number; those it can are taken.
	for (const auto& [units, taken] : {std::pair<std::string, bool>{"Fraction", false}, {"1", false}, {"MM", true}, {"voxel", true}})
	{
		SCOPED_TRACE(units);
		// A capture per round keeps the error logged for one unit from being found when the next
		// unit is checked.
		Log::ScopedCapture log;
		Properties p;
		p.setParam("blob_radius", 2.0);
		p.setParam("blob_radius_units", units);
		EXPECT_EQ(makeUniqueOperation<BlobsFromKeypointsOperation>(p) != nullptr, taken);
		// The message gives the unit's name even when a number was configured: "1" is reported as
		// Fraction too. The lower-case "voxel" is accepted, so names are not case-sensitive here.
		EXPECT_EQ(
		    log->contains("Parameter 'blob_radius_units': BlobsFromKeypointsOperation only supports blob radius units of Voxel or MM, "
		                  "got Fraction",
		                  Log::Error),
		    !taken);
	}
}

TEST(BlobsFromKeypointsOperation, OutputFramesKeepTheGeometry)
{
	const auto images = placedSet(2, 12, 10, 6);
	DataItem item = imageAndKeypoints(images, keypointsAt(*images, {{{6, 5, 3}}, {{2, 2, 2}, {9, 7, 3}}}));
	// An existing "label" makes three fields, which is why the active fields are named below. It
	// has one frame only, so a result of two frames proves that the content was replaced.
	item.set("label", placedSet(1, 2, 2, 2));
	Log::ScopedCapture log;
	BlobsFromKeypointsOperation blobs(1.5);
	blobs.setActiveFields(std::set<std::string>{"data", "keypoints"});
	blobs.process(item);
	EXPECT_TRUE(log->contains("Field 'label' already present, replacing content.", Log::Warning));
	const auto out = item.get<ImageElement>("label")->sis();
	ASSERT_EQ(out->size(), 2);
	for (int f = 0; f < 2; ++f)
	{
		EXPECT_EQ(out->get(f)->descriptor().dimensions(), images->get(f)->descriptor().dimensions());
		// Channels follow the keypoint channels and not the points: three points in two channels
		// give two.
		EXPECT_EQ(out->get(f)->descriptor().channels, 2);
		EXPECT_TRUE(out->get(f)->descriptor().spacing.isApprox(images->get(f)->descriptor().spacing));
		EXPECT_TRUE(out->get(f)->matrix().isApprox(images->get(f)->matrix()));
	}
	ASSERT_NE(out->components().get<DisplayOptions2d>(), nullptr);
	// A window of 1 around level 0.5 shows the range from 0 to 1.
	EXPECT_EQ(out->components().get<DisplayOptions2d>()->window(), 1.0);
	EXPECT_EQ(out->components().get<DisplayOptions3d>()->level(), 0.5);
	ASSERT_NE(out->components().get<ProcessingRecordComponent>(), nullptr);
	// The last entry of the last record list must be this operation's own.
	EXPECT_EQ(out->components().get<ProcessingRecordComponent>()->records().back().back().name, "BlobsFromKeypointsOperation");

	// Label-map mode: one label per keypoint channel, modality LABEL, no window.
	DataItem labels = imageAndKeypoints(images, keypointsAt(*images, {{{6, 5, 3}}, {{2, 2, 2}}}));
	BlobsFromKeypointsOperation(1.0, "data", "label", true).process(labels);
	const auto map = labels.get<ImageElement>("label")->sis();
	EXPECT_EQ(map->modality(), Data::LABEL);
	EXPECT_EQ(map->components().get<DisplayOptions2d>(), nullptr);
	// The point at pixel (2, 2, 2) is in the second keypoint channel, index 1, and is drawn with
	// label value 2.
	EXPECT_EQ((voxel<uint8_t>(*map, 2, 2, 2, 0, 0)), 2);
}

TEST(BlobsFromKeypointsOperation, VoxelRadiusIgnoresTheSpacing)
{
	// Sharp blobs of radius 2 cover 33 voxels of a 3-D grid, whatever the spacing; in millimetres it varies.
	const auto count = [](ParamUnit unit, double spacing)
	{
		// With the point at the middle pixel 5 of 11, a radius of 2 voxels reaches pixels 3 to 7,
		// so no border cuts the blob.
		auto frame = makeFrame<float>(11, 11, 11, 1, [](int, int, int, int) { return 0.0; });
		// The spacing must be set before keypointsAt, which computes the world position from the
		// frame as it is then.
		frame->setSpacing(Eigen::Vector3d::Constant(spacing));
		auto set = std::make_shared<SharedImageSet>(frame);
		DataItem item = imageAndKeypoints(set, keypointsAt(*set, {{{5, 5, 5}}}));
		// Sharp blobs are needed for the count: a voxel is compared with exactly 1 below, which
		// soft values would not meet.
		BlobsFromKeypointsOperation(2.0, "data", "label", false, true, unit).process(item);
		const auto out = item.get<ImageElement>("label")->sis();
		int n = 0;
		for (uint64_t i = 0; i < out->mem(0)->numberOfElements(); ++i)
			n += static_cast<const float*>(out->mem(0)->data())[i] == 1.0f;
		return n;
	};
	// Integer offsets with a squared length up to 4 are 1 + 6 + 12 + 8 + 6 = 33, for squared
	// lengths 0 to 4.
	EXPECT_EQ(count(ParamUnit::Voxel, 1.0), 33);
	EXPECT_EQ(count(ParamUnit::Voxel, 2.0), 33);
	EXPECT_EQ(count(ParamUnit::MM, 1.0), 33);
	// Here 2 mm is only one voxel, which leaves the centre and its 6 face neighbours.
	EXPECT_EQ(count(ParamUnit::MM, 2.0), 7);
}

TEST(KeypointsFromBlobsOperation, ChoosesItsInputAndChecksIt)
{
	// Channel c has its single bright pixel at (1 + c, 2), so a mix-up of channels moves the point
	// by one pixel.
	auto blobs = std::make_shared<SharedImageSet>(
	    makeFrame<float>(5, 5, 1, 2, [](int x, int y, int, int c) { return x == 1 + c && y == 2 ? 1.0 : 0.0; }));
	auto bytes = std::make_shared<SharedImageSet>(makeFrame<uint8_t>(5, 5, 1, 1, [](int x, int, int, int) { return x == 3 ? 9 : 0; }));
	DataItem two;
	two.set("blobs", blobs);
	two.set("bytes", bytes);
	EXPECT_EQ(operationError([&] { KeypointsFromBlobsOperation().process(two); }),
	          "[ML.KeypointsFromBlobsOperation] If no 'apply_to' is specified, DataItem should contain exactly one image element.");
	// The type check depends on the mode: mode 0 refuses these bytes, while mode 1 takes the same
	// field further down.
	EXPECT_EQ(
	    operationError([&] { KeypointsFromBlobsOperation("keypoints", 0, 0.02, 10, 0.1, 1000, false, 2, false, {"bytes"}).process(two); }),
	    "[ML.KeypointsFromBlobsOperation] Input image must be float or double.");
	// Neither name exists in the item, yet the count is what is reported, so it is checked before
	// the fields are looked up.
	EXPECT_EQ(operationError(
	              [&] {
		              KeypointsFromBlobsOperation("keypoints", 0, 0.02, 10, 0.1, 1000, false, 2, false, {"a", "b"}).process(two);
	              }),
	          "[ML.KeypointsFromBlobsOperation] This operations accepts at most one input field.");
	EXPECT_EQ(
	    operationError([&] { KeypointsFromBlobsOperation("keypoints", 0, 0.02, 10, 0.1, 1000, false, 2, false, {"nope"}).process(two); }),
	    "[ML.KeypointsFromBlobsOperation] Field 'nope' not found in DataItem.");
	// An unknown mode is only noticed during extraction, so the message names the frame instead of
	// the parameter.
	EXPECT_EQ(
	    operationError([&] { KeypointsFromBlobsOperation("keypoints", 7, 0.02, 10, 0.1, 1000, false, 2, false, {"blobs"}).process(two); }),
	    "[ML.KeypointsFromBlobsOperation] Could not extract keypoints from frame 0");

	// Mean takes integer blobs.
	KeypointsFromBlobsOperation mean("keypoints", 1, 0.02, 10, 0.1, 1000, false, 2, false, {"bytes"});
	// This run also creates the "keypoints" field that the next one has to replace.
	mean.process(two);
	ASSERT_TRUE(two.contains("keypoints"));

	// An existing field is replaced in place; the other fields stay.
	Log::ScopedCapture log;
	KeypointsFromBlobsOperation max("keypoints", 0, 0.02, 10, 0.1, 1000, false, 2, false, {"blobs"});
	max.process(two);
	EXPECT_TRUE(log->contains("Field 'keypoints' already present, replacing content.", Log::Warning));
	EXPECT_EQ(std::prev(two.elements().end())->first, "keypoints");
	const auto points = two.get<KeypointsElement>("keypoints")->keypoints();
	ASSERT_EQ(points->points.size(), 1u);
	ASSERT_EQ(points->points[0].size(), 2u);
	// The blob of channel 1 is the one pixel (1 + 1, 2), so its maximum is exactly that pixel's
	// centre, expressed in world coordinates.
	EXPECT_TRUE(points->points[0][1][0].isApprox(blobs->get(0)->pixelToWorld(Eigen::Vector3d(2, 2, 0))));
	EXPECT_EQ(two.get<ImageElement>("blobs")->sis(), blobs);
}

TEST(KeypointsFromBlobsOperation, ReconfigurationReachesTheExtractor)
{
	// The only bright pixel has value 0.5, which lies above the default cutoff and below the 0.6
	// configured later.
	auto blobs =
	    std::make_shared<SharedImageSet>(makeFrame<float>(5, 5, 1, 1, [](int x, int y, int, int) { return x == 2 && y == 2 ? 0.5 : 0.0; }));
	DataItem item;
	item.set("blobs", blobs);
	auto op = makeUniqueOperation<KeypointsFromBlobsOperation>(Properties());
	op->process(item);
	EXPECT_EQ(item.get<KeypointsElement>("keypoints")->keypoints()->points[0][0].size(), 1u);
	Properties higher;
	higher.setParam("blob_intensity_cutoff", 0.6);
	// The same instance is configured again after it has already run. If it kept the extractor
	// settings of its first run, the 0.5 pixel would still be found.
	ASSERT_TRUE(op->configure(higher));
	op->process(item);
	// The channel remains in the result and is merely empty.
	EXPECT_TRUE(item.get<KeypointsElement>("keypoints")->keypoints()->points[0][0].empty());
}

TEST(GenerateRandomKeypointsOperation, UniformPointsLieInTheFramesTheirMatricesPlace)
{
	// One 3-D frame and one 2-D frame (placed and rotated): points stay inside the extents, and those of the
	// 2-D frame in its plane.
	auto volume = placedSet(1, 6, 5, 4);
	DataItem item;
	item.set("image", volume);
	GenerateRandomKeypointsOperation op(20, 3);
	// The seed has to be set before process(), since the draws at the end of the test are compared
	// with these.
	op.seedRandomEngine(5);
	op.process(item);
	const auto points = item.get<KeypointsElement>("keypoints")->keypoints();
	ASSERT_EQ(points->points.size(), 1u);
	ASSERT_EQ(points->points[0].size(), 3u);
	for (const auto& channel : points->points[0])
	{
		ASSERT_EQ(channel.size(), 20u);
		for (const Eigen::Vector3d& p : channel)
		{
			const Eigen::Vector3d pixel = volume->get(0)->worldToPixel(p);
			// Pixel centres are at whole numbers, so an extent of 6 pixels runs from -0.5 to 5.5;
			// 5 and 4 pixels end at 4.5 and 3.5 in the same way.
			EXPECT_TRUE((pixel.array() >= -0.5 - 1e-9).all() && (pixel.array() <= Eigen::Array3d(5.5, 4.5, 3.5) + 1e-9).all())
			    << pixel.transpose();
		}
	}

	auto plane = placedSet(1, 6, 5, 1);
	DataItem flat;
	flat.set("image", plane);
	op.process(flat);
	for (const Eigen::Vector3d& p : flat.get<KeypointsElement>("keypoints")->keypoints()->points[0][0])
	{
		const Eigen::Vector3d pixel = plane->get(0)->worldToPixel(p);
		// With a single slice the points must lie on its centre plane, not anywhere within its
		// thickness.
		EXPECT_NEAR(pixel.z(), 0.0, 1e-9);
		EXPECT_NE(p.z(), 0.0); // the placement moves the plane off z = 0
	}

	// The same seed draws the same points.
	GenerateRandomKeypointsOperation again(20, 3);
	again.seedRandomEngine(5);
	DataItem repeat;
	repeat.set("image", volume);
	again.process(repeat);
	EXPECT_TRUE(repeat.get<KeypointsElement>("keypoints")->keypoints()->isEqual(*points));
}

TEST(GenerateRandomKeypointsOperation, LabelSamplingTakesNonZeroVoxelCentres)
{
	auto image = placedSet(2, 6, 5, 3);
	auto label = makeLabelSet(6, 5, 3);
	// Adds a second label frame so that there is one for each image frame.
	label->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 6, 5, 3, 1)));
	// Image and label share their matrices, so a sampled world position maps back to the same
	// pixel in both.
	for (int f = 0; f < 2; ++f)
		label->get(f)->setMatrix(image->get(f)->matrix());
	// Two different non-zero values: sampling must accept any of them, not just 1.
	voxel<uint8_t>(*label, 1, 2, 0, 0, 0) = 3;
	voxel<uint8_t>(*label, 4, 3, 2, 0, 0) = 1;
	// Frame 1 stays zero: its points are drawn uniformly.
	DataItem item;
	item.set("image", image);
	item.set("label", label);
	GenerateRandomKeypointsOperation op(30, 1, true, "sampled");
	op.process(item);
	const auto points = item.get<KeypointsElement>("sampled")->keypoints();
	int first = 0;
	for (const Eigen::Vector3d& p : points->points[0][0])
	{
		const Eigen::Vector3d pixel = label->get(0)->worldToPixel(p);
		const bool a = (pixel - Eigen::Vector3d(1, 2, 0)).norm() < 1e-9;
		const bool b = (pixel - Eigen::Vector3d(4, 3, 2)).norm() < 1e-9;
		EXPECT_TRUE(a || b) << pixel.transpose();
		first += a;
	}
	// Both voxels must turn up. If they are equally likely, 30 draws all hitting the same one has
	// a chance of 2 in 2^30.
	EXPECT_GT(first, 0);
	EXPECT_LT(first, 30);
	// One point away from a voxel centre is enough: sampling from centres would put them all on
	// whole pixel positions.
	bool offGrid = false;
	for (const Eigen::Vector3d& p : points->points[1][0])
	{
		const Eigen::Vector3d pixel = label->get(1)->worldToPixel(p);
		offGrid = offGrid || (pixel - pixel.array().round().matrix()).norm() > 1e-6;
	}
	EXPECT_TRUE(offGrid);
}

TEST(GenerateRandomKeypointsOperation, Refusals)
{
	auto image = placedSet(1, 4, 4, 2);
	auto label = makeLabelSet(4, 4, 2);
	struct Case
	{
		// The first two cases leave the item empty and still expect a message about the counts, so
		// parameters are checked before an input is looked for.
		std::function<void(DataItem&, GenerateRandomKeypointsOperation&)> setup;
		std::string error;
	} cases[] = {
	    {[](DataItem&, auto& op) { op.p_numChannels = 0; }, "Number of channels must be positive"},
	    {[](DataItem&, auto& op) { op.p_numPoints = -1; }, "Number of points must not be negative"},
	    {[](DataItem&, auto&) {}, "No input image element found"},
	    {[&](DataItem& item, auto&)
	     {
		     // The same set under two names counts as two inputs, because fields are counted and
		     // not distinct images.
		     item.set("a", image);
		     item.set("b", image);
	     },
	     "Invalid number of input image elements, expected only one."},
	    {[&](DataItem& item, auto&)
	     {
		     item.set("a", label);
		     item.set("b", label);
	     },
	     "Invalid number of input label elements, expected only one."},
	    {[&](DataItem& item, auto& op)
	     {
		     item.set("a", image);
		     op.p_sampleFromLabel = true;
	     },
	     "No label element found but sample_from_label is true."},
	    {[&](DataItem& item, auto& op)
	     {
		     item.set("a", image);
		     // The LABEL modality makes this set a label element, so that it is refused for its
		     // 16-bit pixels and not for being an image.
		     auto wide = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UShort, 4, 4, 2, 1)));
		     wide->setModality(Data::LABEL);
		     item.set("b", wide);
		     op.p_sampleFromLabel = true;
	     },
	     "Label element must have pixel type UByte"},
	};
	for (size_t i = 0; i < std::size(cases); ++i)
	{
		DataItem item;
		GenerateRandomKeypointsOperation op;
		cases[i].setup(item, op);
		// Counted after setup, which may itself add fields, so that any difference comes from
		// process().
		const size_t fields = item.elements().size();
		EXPECT_EQ(operationError([&] { op.process(item); }), "[ML.GenerateRandomKeypointsOperation] " + cases[i].error);
		EXPECT_EQ(item.elements().size(), fields);
	}

	// No points: the frames and channels exist, empty.
	DataItem item;
	// A label alone can supply the frames when there is no image, even though nothing is sampled
	// from it.
	item.set("label", label);
	GenerateRandomKeypointsOperation none(0, 2);
	none.process(item);
	const auto points = item.get<KeypointsElement>("keypoints")->keypoints();
	ASSERT_EQ(points->points.size(), 1u);
	ASSERT_EQ(points->points[0].size(), 2u);
	EXPECT_TRUE(points->points[0][1].empty());
}
