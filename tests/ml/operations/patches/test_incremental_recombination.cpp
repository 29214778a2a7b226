/*
 * Exercises the incremental use of RecombinePatchesOperation: a set-up from a first prediction
 * item and a reference frame, then one call per patch and region, then a finalise that hands out
 * the blended fields. The order is binding, and calls made out of turn are expected to raise an
 * exact error text. The set-up may also receive the list of regions to come; the later tests hold
 * that planned path against the general one, and `weightsOnGrid` tells which of the two is in use.
 * Expected values come from hand-worked averages, from the image the patches were cut from, or
 * from the other path.
 */
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/fixtures/ImageSetTestUtils.h"
#include "ml/fixtures/RecombinationTestUtils.h"
#include "ml/fixtures/RegionTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/patches/RecombinePatchesOperation.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// The reference points into the set held by the item, so the item has to outlive it. Callers
	// keep the finalised item in a local variable, or use the result within the same full
	// expression, where the temporary item is still alive.
	const SharedImage& imageOfField(const DataItem& item, const std::string& field)
	{
		return *item.get<ImageElement>(field)->sis()->img();
	}

	DataItem itemWith(const std::string& field, std::shared_ptr<SharedImage> img)
	{
		DataItem item;
		item.set(field, setOf(std::move(img)));
		return item;
	}
} // namespace

TEST(IncrementalRecombination, PatchesSideBySideFillTheFrame)
{
	const Eigen::Vector3i patch(2, 2, 1);
	auto reference = setOf(filled(PixelType::Float, {4, 2, 1}, 0.0));
	// The two patterns share no value: left holds 1 to 4, right 10 to 13. A swapped or shifted
	// patch therefore shows, for example as 10 instead of 1 at pixel (0, 0).
	DataItem left = itemWith("pred", imageOf(PixelType::Float, patch, 1, [](int x, int y, int, int) { return 1 + x + 2 * y; }));
	DataItem right = itemWith("pred", imageOf(PixelType::Float, patch, 1, [](int x, int y, int, int) { return 10 + x + 2 * y; }));
	RecombinePatchesOperation op(RecombineMode::Default);
	op.setupRecombinationOutput(left, reference.get());
	// The regions cover x 0 to 1 and x 2 to 3 of the 4-pixel frame. Each pixel gets one hit, so
	// averaging must give back the patch values unchanged.
	op.recombineSinglePatch(left, region({0, 0, 0}, patch));
	op.recombineSinglePatch(right, region({2, 0, 0}, patch));
	DataItem out = op.finalizeRecombinationOutput();
	const SharedImage& img = imageOfField(out, "pred");
	EXPECT_EQ(img.descriptor().dimensions(), Eigen::Vector3i(4, 2, 1));
	EXPECT_EQ(img.descriptor().pixelType, PixelType::Float);
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 2; ++x)
		{
			EXPECT_EQ(storedAt(img, x, y), 1 + x + 2 * y);
			EXPECT_EQ(storedAt(img, x + 2, y), 10 + x + 2 * y);
		}
}

TEST(IncrementalRecombination, SplitPredictionsComeBackOnTheFrame)
{
	// The driver's road: regions from SplitIntoPatches, one prediction item per region, added one at a time.
	const Eigen::Vector3i dims(21, 17, 9);
	auto ramp = imageOf(PixelType::Float, dims, 2, [](int x, int y, int z, int c) { return 0.5 * x - 1.5 * y + 2.0 * z + 7.0 * c; });
	// Shift, scale, the oblique placement and the "topDown" property belong to the reference
	// frame, and the checks on the finalised image expect them back.
	ImageDescriptor d = ramp->descriptor();
	d.shift = 2.0;
	d.scale = 3.0;
	ramp->setDescriptor(d);
	placeObliquely(*ramp);
	// Overlapping patches agree on the label of a pixel, so the blend must return exactly that
	// integer; three hits of label 4 sum to 12 and give 4 again. A patch written one pixel off
	// would mix neighbouring labels.
	auto labels = imageOf(PixelType::UByte, dims, 1, [](int x, int y, int z, int) { return (x + y + z) % 5; });
	labels->setSpacing(ramp->descriptor().spacing);
	auto reference = setOf(ramp);
	reference->properties().setParam("topDown", true);

	DataItem input;
	input.set("image", reference);
	input.set("label", setOf(labels));
	input.get("label")->tagAsTarget();
	input.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));

	SplitIntoPatchesOperation split(Eigen::Vector3i(8, 8, 4), 0.5, PaddingMode::Mirror);
	const std::vector<RegionOfInterest> regions = split.computeROIs(reference.get());
	// Covering 21 x 17 x 9 with patches of 8 x 8 x 4 takes 3 per axis, 27 in all, even without
	// overlap. The bound stops the test if the split yields too few regions to prove anything.
	ASSERT_GT(regions.size(), 20u);
	for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
	{
		RecombinePatchesOperation op(mode, ComputingDevice::ForceCPU);
		std::shared_ptr<DataElement> firstPoints;
		for (size_t i = 0; i < regions.size(); ++i)
		{
			DataItem prediction = split.sampleFromROI(input, regions[i]);
			if (i == 0)
			{
				// The set-up takes the first prediction as the template for the fields but does
				// not add its pixels, which is why the same item is also passed to
				// `recombineSinglePatch` below.
				op.setupRecombinationOutput(prediction, reference.get());
				// The shared pointer is kept for a comparison by identity at the end: the output
				// must carry this very element, not a copy and not the one of a later prediction.
				firstPoints = prediction.elements().at("points");
			}
			op.recombineSinglePatch(prediction, regions[i]);
		}
		DataItem out = op.finalizeRecombinationOutput();

		// Every field of the prediction, in its order; the non-image field is the first prediction's.
		std::vector<std::string> order;
		for (const auto& [name, element] : out.elements())
			order.push_back(name);
		EXPECT_EQ(order, (std::vector<std::string>{"image", "label", "points"}));
		EXPECT_EQ(out.elements().at("points"), firstPoints);

		const SharedImage& img = imageOfField(out, "image");
		EXPECT_EQ(img.descriptor().dimensions(), dims);
		EXPECT_EQ(img.descriptor().channels, 2);
		EXPECT_EQ(img.descriptor().shift, 2.0);
		EXPECT_EQ(img.descriptor().scale, 3.0);
		EXPECT_TRUE(img.matrixToWorld().isApprox(ramp->matrixToWorld()));
		EXPECT_TRUE(out.get<ImageElement>("image")->sis()->properties().contains("topDown"));
		const SharedImage& lab = imageOfField(out, "label");
		EXPECT_EQ(lab.descriptor().pixelType, PixelType::UByte);
		double worst = 0.0;
		for (int z = 0; z < dims[2]; ++z)
			for (int y = 0; y < dims[1]; ++y)
				for (int x = 0; x < dims[0]; ++x)
				{
					for (int c = 0; c < 2; ++c)
						worst = std::max(worst, std::abs(storedAt(img, x, y, z, c) - storedAt(*ramp, x, y, z, c)));
					ASSERT_EQ(storedAt(lab, x, y, z), storedAt(*labels, x, y, z));
				}
		// The ramp reaches 10 + 16 + 7 = 33 at its largest, where neighbouring floats lie about
		// 4e-6 apart. The bound thus leaves room for a few rounding steps of the sum and the
		// weights, but not for a misplaced voxel, which would be off by 0.5 or more.
		EXPECT_LT(worst, 2e-5) << int(mode);
	}
}

TEST(IncrementalRecombination, CountsManyPatchesOnOnePixel)
{
	// 300 hits on every pixel: the hit count widens before it could wrap or saturate.
	const Eigen::Vector3i dims(3, 2, 1);
	auto reference = setOf(filled(PixelType::Float, dims, 0.0));
	RecombinePatchesOperation op(RecombineMode::Default);
	double sum = 0.0;
	for (int i = 0; i < 300; ++i)
	{
		// The prediction is an integer image while the reference is float. The result takes the
		// prediction's type, so the mean is expected rounded.
		DataItem p = itemWith("pred", filled(PixelType::UShort, dims, double(i % 11)));
		if (i == 0)
			op.setupRecombinationOutput(p, reference.get());
		op.recombineSinglePatch(p, region({0, 0, 0}, dims));
		sum += i % 11;
	}
	DataItem out = op.finalizeRecombinationOutput();
	// The values 0 to 10 run through 27 times and then add 0, 1 and 2, so the sum is 1488 and the
	// mean 4.96, stored as 5. A count stuck at 255 would give 5.84, hence 6, and one wrapped at
	// 256 would divide by 44.
	EXPECT_EQ(storedAt(imageOfField(out, "pred"), 2, 1), std::round(sum / 300.0));
}

TEST(IncrementalRecombination, StateAcrossCalls)
{
	const Eigen::Vector3i dims(4, 4, 1), patch(2, 2, 1);
	auto reference = setOf(filled(PixelType::Float, dims, 0.0));
	DataItem both;
	both.set("a", setOf(filled(PixelType::Float, patch, 4.0)));
	both.set("b", setOf(filled(PixelType::Short, patch, 6.0)));
	DataItem onlyA = itemWith("a", filled(PixelType::Float, patch, 8.0));

	RecombinePatchesOperation op(RecombineMode::Default);
	op.setupRecombinationOutput(both, reference.get());
	op.recombineSinglePatch(both, region({0, 0, 0}, patch));
	op.recombineSinglePatch(onlyA, region({2, 2, 0}, patch)); // leaves "b" alone
	DataItem out = op.finalizeRecombinationOutput();
	EXPECT_EQ(storedAt(imageOfField(out, "a"), 3, 3), 8.0);
	// Pixel (3, 3) of "b" was never hit, as the second item had no such field. Pixels without a
	// hit come out as 0 instead of the result of a division by zero.
	EXPECT_EQ(storedAt(imageOfField(out, "b"), 3, 3), 0.0);
	EXPECT_EQ(storedAt(imageOfField(out, "b"), 1, 1), 6.0);
	// The pixel type follows the set-up item's field, not the float reference.
	EXPECT_EQ(imageOfField(out, "b").descriptor().pixelType, PixelType::Short);

	// Finalised: nothing more to add or hand out, until a new set-up starts over.
	EXPECT_TRUE(op.finalizeRecombinationOutput().empty());
	// After finalising, the internal item is empty but the operation still counts as set up. The
	// error is therefore about the missing key, unlike the "not yet initialized" text that a fresh
	// operation gives.
	EXPECT_EQ(
	    operationError(
	        [&] {
		        op.recombineSinglePatch(onlyA, region({0, 0, 0}, patch));
	        }),
	    "[ML.RecombinePatchesOperation] The internal recombination item doesn't contain the key `a`. Please make sure that the DataItem "
	    "you used in `setupRecombinationOutput` contains the same keys as the one you used here.");
	op.setupRecombinationOutput(onlyA, reference.get());
	// The 2 x 2 region at (1, 1) ends at pixel (2, 2), the one read below.
	op.recombineSinglePatch(onlyA, region({1, 1, 0}, patch));
	EXPECT_EQ(storedAt(imageOfField(op.finalizeRecombinationOutput(), "a"), 2, 2), 8.0);

	// A set-up item without image fields hands out just its other fields.
	DataItem pointsOnly;
	pointsOnly.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
	op.setupRecombinationOutput(pointsOnly, reference.get());
	// A patch item without images adds nothing, but the call must be accepted and must not throw.
	op.recombineSinglePatch(pointsOnly, region({0, 0, 0}, patch));
	DataItem points = op.finalizeRecombinationOutput();
	EXPECT_EQ(points.size(), 1u);
	EXPECT_NE(points.get<KeypointsElement>("points"), nullptr);
}

TEST(IncrementalRecombination, MisuseIsRefusedWithoutChangingTheResult)
{
	const Eigen::Vector3i dims(4, 4, 1), patch(2, 2, 1);
	auto reference = setOf(filled(PixelType::Float, dims, 0.0));
	// This is the one patch that gets accepted. The refused items carry other values (1 and 9), so
	// that a partial write would shift the final mean away from 5.
	DataItem good = itemWith("pred", filled(PixelType::Float, patch, 5.0));
	DataItem twoImages = itemWith("pred", filled(PixelType::Float, patch, 1.0));
	twoImages.get<ImageElement>("pred")->sis()->add(filled(PixelType::Float, patch, 1.0));
	DataItem unknown = itemWith("other", filled(PixelType::Float, patch, 1.0));
	DataItem mixed;
	mixed.set("pred", setOf(filled(PixelType::Float, patch, 9.0)));
	// Besides having an unknown key, this image does not fit the 2 x 2 region either. The expected
	// message names the key, so that check comes before the one on size.
	mixed.set("z", setOf(filled(PixelType::Float, {3, 2, 1}, 9.0)));
	DataItem pointsAsPred;
	pointsAsPred.set("pred", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));

	// This operation never gets a successful set-up: two calls come too early and two set-ups are
	// refused because of their reference, first a null one and then one of a single pixel.
	RecombinePatchesOperation fresh;
	EXPECT_EQ(operationError(
	              [&] {
		              fresh.recombineSinglePatch(good, region({0, 0, 0}, patch));
	              }),
	          "[ML.RecombinePatchesOperation] Recombination image not yet initialized. Did you call `setupRecombinationOutput` before "
	          "calling `recombineSinglePatch`?");
	EXPECT_EQ(operationError([&] { fresh.finalizeRecombinationOutput(); }),
	          "[ML.RecombinePatchesOperation] Recombination image not yet initialized. Did you call `setupRecombinationOutput` before?");
	EXPECT_EQ(operationError([&] { fresh.setupRecombinationOutput(good, nullptr); }),
	          "[ML.RecombinePatchesOperation] The reference frame of the recombination holds no image.");
	auto tiny = setOf(filled(PixelType::Float, {1, 1, 1}, 0.0));
	EXPECT_EQ(operationError([&] { fresh.setupRecombinationOutput(good, tiny.get()); }),
	          "[ML.RecombinePatchesOperation] The reference frame of the recombination must be larger than one pixel.");

	RecombinePatchesOperation op(RecombineMode::Default);
	op.setupRecombinationOutput(good, reference.get());
	op.recombineSinglePatch(good, region({0, 0, 0}, patch));
	// The lambdas capture by reference and run later, in order, on the same `op`. Anything a
	// refused call left behind would pile up and show in the pixel read at the end.
	const struct
	{
		std::function<void()> call;
		std::string message;
	} cases[] = {
	    {[&] {
		     op.recombineSinglePatch(twoImages, region({0, 0, 0}, patch));
	     },
	     "[ML.RecombinePatchesOperation] Can recombine only a single image at a time, found 2 images in element `pred`"},
	    {[&] {
		     op.recombineSinglePatch(unknown, region({0, 0, 0}, patch));
	     },
	     "[ML.RecombinePatchesOperation] The internal recombination item doesn't contain the key `other`. Please make sure that the "
	     "DataItem you used in `setupRecombinationOutput` contains the same keys as the one you used here."},
	    {[&] {
		     // The texts are compared whole, prefix included; the one for a size mismatch starts
		     // without "ML.".
		     op.recombineSinglePatch(good, region({0, 0, 0}, {2, 3, 1}));
	     },
	     "[RecombinePatchesOperation] Cannot write patch image of size [2, 2, 1] into ROI of size [2, 3, 1]"},
	    // A bad field after a good one: the good one is not added either.
	    {[&] {
		     op.recombineSinglePatch(mixed, region({0, 0, 0}, patch));
	     },
	     "[ML.RecombinePatchesOperation] The internal recombination item doesn't contain the key `z`. Please make sure that the DataItem "
	     "you used in `setupRecombinationOutput` contains the same keys as the one you used here."},
	};
	for (const auto& c : cases)
		EXPECT_EQ(operationError(c.call), c.message);

	// The mode is fixed by the set-up: its weight images are made for it.
	op.p_mode = RecombineMode::Weighted;
	EXPECT_EQ(operationError(
	              [&] {
		              op.recombineSinglePatch(good, region({0, 0, 0}, patch));
	              }),
	          "[ML.RecombinePatchesOperation] The recombine mode changed after `setupRecombinationOutput`; call it again to start over.");
	op.p_mode = RecombineMode::Default;
	// Pixel (1, 1) got the single accepted patch of 5. Had "pred" of the mixed item been added
	// before its field "z" was refused, the mean would be (5 + 9) / 2 = 7.
	EXPECT_EQ(storedAt(imageOfField(op.finalizeRecombinationOutput(), "pred"), 1, 1), 5.0);

	// A field that held no image at the set-up cannot take one later.
	RecombinePatchesOperation points;
	// The key "pred" exists after this set-up, but as a point set. The later image is thus refused
	// with a message of its own, not with the one for an unknown key.
	points.setupRecombinationOutput(pointsAsPred, reference.get());
	EXPECT_EQ(operationError(
	              [&] {
		              points.recombineSinglePatch(good, region({0, 0, 0}, patch));
	              }),
	          "[ML.RecombinePatchesOperation] The field `pred` held no image in `setupRecombinationOutput`.");
}

namespace
{
	/// Recombines one patch per added region onto a frame of `dims`, each patch with a pattern of its own so that
	/// blending shows; with a plan the set-up names the regions. `onGrid` tells whether no weight image was made.
	std::shared_ptr<SharedImage> recombineRegions(RecombineMode mode, PixelType type, const Eigen::Vector3i& dims,
	                                              const std::vector<RegionOfInterest>& added, const std::vector<RegionOfInterest>* plan,
	                                              bool* onGrid = nullptr)
	{
		// `added` needs at least one region, because the set-up happens together with the first
		// patch; with none, finalising would raise the "not yet initialized" error.
		auto reference = setOf(filled(PixelType::Float, dims, 0.0));
		RecombinePatchesOperation op(mode, ComputingDevice::ForceCPU);
		for (size_t i = 0; i < added.size(); ++i)
		{
			// The bases run 0, 7, 3, 10, 6, 2 and so on, and repeat only after 11 patches, since 7
			// and 11 share no factor. Patches that follow each other always differ, so a wrong
			// weight in an overlap changes the result.
			const double base = double((i * 7) % 11);
			DataItem p = itemWith(
			    "pred", imageOf(type, added[i].size, 2, [&](int x, int y, int z, int c) { return base + 0.25 * x + 0.5 * y + z + 3 * c; }));
			if (i == 0)
			{
				if (plan)
					op.setupRecombinationOutput(p, reference.get(), *plan);
				else
					op.setupRecombinationOutput(p, reference.get());
			}
			op.recombineSinglePatch(p, added[i]);
		}
		// This has to be asked before finalising, which empties the internal item.
		if (onGrid)
			*onGrid = op.weightsOnGrid("pred");
		// The shared pointer keeps the image alive once the temporary item and the operation are
		// gone.
		return op.finalizeRecombinationOutput().get<ImageElement>("pred")->sis()->getShared(-1);
	}

	// Gives the largest absolute difference over all voxels and channels. The loops run over the
	// extents of `a`, so `b` must have the same size.
	double largestDifference(const SharedImage& a, const SharedImage& b)
	{
		EXPECT_EQ(a.descriptor().dimensions(), b.descriptor().dimensions());
		EXPECT_EQ(a.descriptor().pixelType, b.descriptor().pixelType);
		double worst = 0.0;
		const ImageDescriptor& d = a.descriptor();
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					for (int c = 0; c < d.channels; ++c)
						worst = std::max(worst, std::abs(storedAt(a, x, y, z, c) - storedAt(b, x, y, z, c)));
		return worst;
	}

	/// Patches on a grid that reach past the frame on both ends: x from -2 and to 14 on 11 pixels, y to 8 on 7.
	const Eigen::Vector3i kClippedFrame(11, 7, 3);
	// In x the patches cover -2 to 3, 3 to 8 and 8 to 13, so columns 3 and 8 get two hits; in y, 0
	// to 3 and 4 to 7 do not overlap. The order is part of the contract, with y running fastest:
	// index 2 is the patch at (3, 0) and the last one is at (8, 4), which the fallback test relies
	// on.
	std::vector<RegionOfInterest> clippedGrid()
	{
		std::vector<RegionOfInterest> regions;
		for (int x : {-2, 3, 8})
			for (int y : {0, 4})
				regions.push_back(region({x, y, 0}, {6, 4, 3}));
		return regions;
	}
} // namespace

TEST(IncrementalRecombination, PlannedGridWorkedExample)
{
	// Two 4-pixel patches overlapping on pixels 2 and 3 of a 6-pixel frame. The weighted map of a 4-pixel patch is
	// 1 within a quarter of its length of the middle and exp(-((d - 1) / (4/6))^2) beyond: exp(-0.5625) at its ends.
	const Eigen::Vector3i dims(6, 1, 1), patch(4, 1, 1);
	const std::vector<RegionOfInterest> regions{region({0, 0, 0}, patch), region({2, 0, 0}, patch)};
	// The middle of the patch lies at 1.5, so its ends are at distance 1.5 and (0.5 / (4/6))^2 =
	// 0.5625, which makes w about 0.57. The two inner pixels are at distance 0.5 and weigh 1.
	const double w = std::exp(-0.5625);
	const struct
	{
		RecombineMode mode;
		std::vector<double> expected;
	} cases[] = {{RecombineMode::Default, {2, 2, 4, 4, 6, 6}},
	             {RecombineMode::Weighted, {2, 2, (2 + 6 * w) / (1 + w), (2 * w + 6) / (w + 1), 6, 6}}};
	// Pixel 2 is an inner pixel of the first patch and the end of the second: 2 with weight 1 and
	// 6 with weight w give about 3.45, and pixel 3 mirrors it with 4.55. Pixel 0 has weight w
	// alone, which cancels out to 2. In the default mode both shared pixels are (2 + 6) / 2 = 4.
	for (const auto& c : cases)
	{
		auto reference = setOf(filled(PixelType::Float, dims, 0.0));
		RecombinePatchesOperation op(c.mode, ComputingDevice::ForceCPU);
		DataItem a = itemWith("pred", filled(PixelType::Float, patch, 2.0));
		DataItem b = itemWith("pred", filled(PixelType::Float, patch, 6.0));
		op.setupRecombinationOutput(a, reference.get(), regions);
		op.recombineSinglePatch(a, regions[0]);
		op.recombineSinglePatch(b, regions[1]);
		EXPECT_TRUE(op.weightsOnGrid("pred"));
		const DataItem out = op.finalizeRecombinationOutput();
		const SharedImage& img = imageOfField(out, "pred");
		for (int x = 0; x < 6; ++x)
			EXPECT_NEAR(storedAt(img, x), c.expected[size_t(x)], 1e-6) << recombineModeToString(c.mode) << " x=" << x;
	}
}

TEST(IncrementalRecombination, BothPathsMultiplyByTheSinglePrecisionReciprocal)
{
	// Three 3-pixel patches of 1, 4 and 5 at offsets 0, 1 and 2 of a 5-pixel frame: pixel 2 sums 10 over 3 hits,
	// which is 10 · float(1/3) = 3.33333349f (a division would give 3.33333325f); the others divide exactly.
	const Eigen::Vector3i dims(5, 1, 1), patch(3, 1, 1);
	// The hits per pixel are 1, 2, 3, 2, 1. The reciprocals of 1 and 2 are exact in binary, so
	// pixel 2 is the one that can tell a multiplication from a division.
	const std::vector<RegionOfInterest> regions{region({0, 0, 0}, patch), region({1, 0, 0}, patch), region({2, 0, 0}, patch)};
	const std::vector<float> expected{1.0f, 2.5f, 3.33333349f, 4.5f, 5.0f};
	for (const bool planned : {true, false})
	{
		auto reference = setOf(filled(PixelType::Float, dims, 0.0));
		RecombinePatchesOperation op(RecombineMode::Default, ComputingDevice::ForceCPU);
		const double values[] = {1.0, 4.0, 5.0};
		for (size_t i = 0; i < regions.size(); ++i)
		{
			DataItem p = itemWith("pred", filled(PixelType::Float, patch, values[i]));
			if (i == 0)
			{
				if (planned)
					op.setupRecombinationOutput(p, reference.get(), regions);
				else
					op.setupRecombinationOutput(p, reference.get());
			}
			op.recombineSinglePatch(p, regions[i]);
		}
		EXPECT_EQ(op.weightsOnGrid("pred"), planned);
		const DataItem out = op.finalizeRecombinationOutput();
		const SharedImage& img = imageOfField(out, "pred");
		// The comparison is exact on purpose: the two candidates for pixel 2 are one float step
		// apart, about 2.4e-7, and a tolerance would accept either.
		for (int x = 0; x < 5; ++x)
			EXPECT_EQ(float(storedAt(img, x)), expected[size_t(x)]) << (planned ? "planned, x=" : "general, x=") << x;
	}
}

TEST(IncrementalRecombination, PlannedGridAgreesWithTheGeneralPath)
{
	// Overlapping patches from SplitIntoPatches (the last ones shifted back into the frame), and a grid whose
	// patches are cut by the frame on both ends; float sums within rounding, integer results exactly.
	const Eigen::Vector3i splitFrame(21, 17, 9);
	// Serves the split alone, which needs a frame to lay its regions on; `recombineRegions` makes
	// its own reference.
	auto reference = setOf(filled(PixelType::Float, splitFrame, 0.0));
	const std::vector<RegionOfInterest> split =
	    SplitIntoPatchesOperation(Eigen::Vector3i(8, 8, 4), 0.5, PaddingMode::Mirror).computeROIs(reference.get());
	const struct
	{
		const char* what;
		Eigen::Vector3i frame;
		std::vector<RegionOfInterest> regions;
		PixelType type;
		double tolerance[2]; // plain, weighted: a weighted sum may round to the other integer
	} cases[] = {{"split", splitFrame, split, PixelType::Float, {2e-5, 2e-5}},
	             {"clipped", kClippedFrame, clippedGrid(), PixelType::Float, {2e-5, 2e-5}},
	             {"clipped, integers", kClippedFrame, clippedGrid(), PixelType::Short, {0.0, 1.0}}};
	for (const auto& c : cases)
		for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
		{
			SCOPED_TRACE(std::string(c.what) + " " + recombineModeToString(mode));
			bool onGrid = false;
			auto planned = recombineRegions(mode, c.type, c.frame, c.regions, &c.regions, &onGrid);
			EXPECT_TRUE(onGrid);
			auto general = recombineRegions(mode, c.type, c.frame, c.regions, nullptr);
			// The comparison serves as the index: false picks the plain tolerance, true the
			// weighted one.
			EXPECT_LE(largestDifference(*planned, *general), c.tolerance[mode == RecombineMode::Weighted]);
		}
}

TEST(IncrementalRecombination, RegionsOffThePlanFallBackToTheGeneralPath)
{
	const std::vector<RegionOfInterest> plan = clippedGrid();
	// Adds the patch at (3, 0) a second time, after the whole plan is done. Its pixels then have
	// one hit more than the plan foresees, so weights derived from the plan would be too small.
	std::vector<RegionOfInterest> twice = plan;
	twice.push_back(plan[2]);
	std::vector<RegionOfInterest> offPlan = plan;
	// Inserted at index 3, the stray region arrives with three planned patches before it and three
	// after it. What was summed on the grid so far must survive the change of path.
	offPlan.insert(offPlan.begin() + 3, region({1, 1, 0}, {6, 4, 3}));
	// Leaves out the patch at (8, 4). Column 8 from y = 4 on then has one hit where the plan has
	// two, and columns 9 and 10 have none there, so the weights must follow the patches really
	// added.
	const std::vector<RegionOfInterest> missing(plan.begin(), plan.end() - 1);
	const struct
	{
		const char* what;
		std::vector<RegionOfInterest> added;
		bool onGrid; // at the end of the additions
	} cases[] = {{"a region twice", twice, false}, {"a region off the plan", offPlan, false}, {"a region missing", missing, true}};
	for (const auto& c : cases)
		for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
		{
			SCOPED_TRACE(std::string(c.what) + " " + recombineModeToString(mode));
			// Starts as the opposite of the expected value, so the check fails if the helper does
			// not write it.
			bool onGrid = !c.onGrid;
			auto planned = recombineRegions(mode, PixelType::Float, kClippedFrame, c.added, &plan, &onGrid);
			EXPECT_EQ(onGrid, c.onGrid);
			auto general = recombineRegions(mode, PixelType::Float, kClippedFrame, c.added, nullptr);
			EXPECT_LE(largestDifference(*planned, *general), 2e-5);
		}
}
