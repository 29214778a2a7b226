/*
 * Checks how an image is cut into a grid of patches, both by SplitROISampler itself and through
 * SplitIntoPatchesOperation, which passes its settings on to a sampler of its own. computeROIs()
 * lays out the grid, processImages() cuts its patches and extractROI() cuts a single one;
 * process() does the same for a whole data item and replaces its fields. Each patch carries a
 * record of its region and of the image it came from. The images are mostly ramps, so a patch
 * voxel can be compared with rampValue() at the image position it should have come from.
 */
#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/components/PatchesFromImageDataComponent.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"
#include "ml/samplers/SplitROISampler.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Drops a repeat only when it directly follows its equal, which is enough because x is the
	// outermost axis of the grid: x offsets 0, 0, 4, 4 give 0, 4. Two regions at the same place
	// are therefore not noticed here. An empty grid gives an empty list.
	std::vector<int> xOffsets(const std::vector<RegionOfInterest>& grid)
	{
		std::vector<int> xs;
		for (const auto& roi : grid)
			if (xs.empty() || xs.back() != roi.offset[0])
				xs.push_back(roi.offset[0]);
		return xs;
	}
} // namespace

TEST(SplitROISampler, GridPositionsSpreadEvenly)
{
	struct Case
	{
		int width, patch;
		double step;
		std::vector<int> xs;
	};
	// With d = width - patch and a step of patch * share, the expected counts are ceil(d / step) +
	// 1, spread evenly from 0 to d and rounded. For 200 / 64 / 0.8, d is 136 and the step 51.2, so
	// 4 positions lie 45.33 apart: 0, 45, 91, 136. A width of 60 is 4 short of the patch, less
	// than the step of 32, and keeps one position; 31 is 33 short and has none.
	const Case cases[] = {
	    {200, 64, 0.8, {0, 45, 91, 136}},
	    {128, 64, 1.0, {0, 64}},
	    {130, 64, 1.0, {0, 33, 66}},
	    {64, 64, 0.5, {0}},
	    {60, 64, 0.5, {0}},
	    {31, 64, 0.5, {}},
	};
	for (const Case& c : cases)
	{
		// The first flag asks for the whole grid instead of a random patch, the second keeps the
		// patch size as given even if the image has fewer dimensions.
		SplitROISampler sampler(Eigen::Vector2i(c.patch, 1), c.step, true, true);
		EXPECT_EQ(xOffsets(sampler.computeROIs(makeRampSet(c.width, 1).get())), c.xs) << c.width << " / " << c.patch << " / " << c.step;
	}

	// x outermost, z fastest, each patch of the patch size.
	SplitROISampler sampler(Eigen::Vector3i(4, 4, 4), 1.0, true, true);
	const auto grid = sampler.computeROIs(makeRampSet(8, 8, 8).get());
	ASSERT_EQ(grid.size(), 8u);
	// Two positions per axis make the index 4 * ix + 2 * iy + iz, so entries 1, 2 and 4 each move
	// along a single axis.
	EXPECT_EQ(grid[1].offset, Eigen::Vector3i(0, 0, 4));
	EXPECT_EQ(grid[2].offset, Eigen::Vector3i(0, 4, 0));
	EXPECT_EQ(grid[4].offset, Eigen::Vector3i(4, 0, 0));
	EXPECT_EQ(grid[7].size, Eigen::Vector3i(4, 4, 4));
	EXPECT_THROW(sampler.computeROIs(nullptr), ImageSamplersException);
}

TEST(SplitROISampler, StepsBelowOnePixelGiveEveryPositionOnce)
{
	// Positions along an axis are distinct and at most one per pixel: a step shorter than a pixel gives every
	// offset from 0 to width - patch (136 here) once, whatever its size; a step of one pixel already did.
	const auto every = [](int pixels)
	{
		std::vector<int> xs;
		for (int x = 0; x <= 136; x += pixels)
			xs.push_back(x);
		return xs;
	};
	// The step as a share of the 64-pixel patch: tiny ones, half a pixel and one pixel, then two pixels.
	const std::pair<double, int> cases[] = {{1e-9, 1},     {1e-300, 1},   {std::numeric_limits<double>::denorm_min(), 1},
	                                        {0.5 / 64, 1}, {1.0 / 64, 1}, {2.0 / 64, 2}};
	// The tiny steps would ask for more positions than an integer can count: 136 / (64 *
	// denorm_min) is infinite even as a double. Half a pixel would give 273 positions, of which
	// 137 are distinct. Two pixels stay as they are and give the 69 even offsets.
	for (const auto& [step, pixels] : cases)
	{
		SplitROISampler sampler(Eigen::Vector2i(64, 1), step, true, true);
		EXPECT_EQ(xOffsets(sampler.computeROIs(makeRampSet(200, 1).get())), every(pixels)) << step;
	}

	// Every axis of a volume: 33 x 23 x 17 distinct regions, none beyond the image.
	SplitROISampler volume(Eigen::Vector3i(8, 8, 4), 1e-9, true, true);
	const auto grid = volume.computeROIs(makeRampSet(40, 30, 20).get());
	// Each axis has image - patch + 1 positions: 40 - 8 + 1 = 33, 30 - 8 + 1 = 23 and 20 - 4 + 1 =
	// 17.
	ASSERT_EQ(grid.size(), 33u * 23u * 17u);
	std::set<std::array<int, 3>> distinct;
	for (const RegionOfInterest& roi : grid)
	{
		EXPECT_TRUE((roi.offset.array() >= 0).all() && (roi.offset + roi.size).x() <= 40 && (roi.offset + roi.size).y() <= 30 &&
		            (roi.offset + roi.size).z() <= 20);
		distinct.insert({roi.offset[0], roi.offset[1], roi.offset[2]});
	}
	// The number of regions alone would not reveal one position given twice and another left out.
	EXPECT_EQ(distinct.size(), grid.size());

	// An image shorter than the patch by more than a step has no position, as with any step.
	SplitROISampler shorter(Eigen::Vector2i(64, 1), 1e-9, true, true);
	// The same 60 pixels got one position above with a step of 32. Here the step is far below a
	// pixel, so being 4 short is already too much.
	EXPECT_TRUE(shorter.computeROIs(makeRampSet(60, 1).get()).empty());
}

TEST(SplitROISampler, PatchesAreFramesWithTheirRecords)
{
	auto set = makeRampSet(10, 8, 6);
	// With an oblique placement, a frame that ignores the image's rotation fails the world
	// position check below.
	placeObliquely(*set->img());
	SplitROISampler sampler(Eigen::Vector3i(6, 8, 4), 0.5, true, true);
	auto out = sampler.processImages(set);
	ASSERT_NE(out, nullptr);
	// Along x the room is 4 and the step 3, which gives offsets 0, 2, 4; y has one position and z
	// has two, so six patches. processImages() must return them in the order of this grid, as the
	// loop pairs them by index.
	const auto grid = sampler.computeROIs(set.get());
	ASSERT_EQ(out->size(), int(grid.size()));
	const auto* patches = out->components().get<PatchesFromImageDataComponent>();
	ASSERT_NE(patches, nullptr);
	ASSERT_EQ(patches->patchInfos.size(), grid.size());
	for (size_t i = 0; i < grid.size(); ++i)
	{
		const RegionOfInterest& roi = grid[i];
		EXPECT_EQ(patches->patchInfos[i].roi, roi);
		// The record holds the placement of the whole image, not that of the patch, so the patch
		// can be put back from its region.
		EXPECT_TRUE(patches->patchInfos[i].originalDescriptor.matrixToWorld.isApprox(set->img()->matrixToWorld()));
		const SharedImage& frame = *out->img(int(i));
		EXPECT_EQ(voxelOf<float>(frame, 1, 2, 3), rampValue(roi.offset[0] + 1, roi.offset[1] + 2, roi.offset[2] + 3));
		EXPECT_TRUE(
		    frame.pixelToWorld({1, 2, 3}).isApprox(set->img()->pixelToWorld((roi.offset + Eigen::Vector3i(1, 2, 3)).cast<double>()), 1e-9));
	}

	// A patch larger than the image is padded with the configured mode; the record names the padded image.
	SplitROISampler larger(Eigen::Vector3i(12, 8, 6), 0.5, true, true);
	larger.setPaddingMode(PaddingMode::Zero);
	auto padded = larger.processImages(set);
	// The patch is 2 wider than the image, less than the step of 6, so one position remains. The
	// padding is split between both sides: columns 0 and 11 are zero and column 1 is image column
	// 0.
	ASSERT_EQ(padded->size(), 1);
	EXPECT_EQ(voxelOf<float>(*padded->img(), 0, 1, 0), 0.0f);
	EXPECT_EQ(voxelOf<float>(*padded->img(), 1, 1, 0), rampValue(0, 1, 0));
	EXPECT_EQ(voxelOf<float>(*padded->img(), 11, 1, 0), 0.0f);
	EXPECT_EQ(padded->components().get<PatchesFromImageDataComponent>()->patchInfos[0].originalDescriptor.descriptor.width, 12);

	// All patches at once (the image padded once, patches cut side by side) equal the patches cut one by one.
	SplitROISampler wide(Eigen::Vector3i(4, 10, 3), 0.5, true, true);
	wide.setPaddingMode(PaddingMode::Mirror);
	auto all = wide.processImages(set);
	const auto wideGrid = wide.computeROIs(set.get());
	ASSERT_EQ(all->size(), int(wideGrid.size()));
	for (size_t i = 0; i < wideGrid.size(); ++i)
	{
		// extractROI() returns a set with one frame and one record, hence index 0 on this side and
		// i on the other.
		const auto one = wide.extractROI(set.get(), wideGrid[i]);
		const SharedImage& a = *all->img(int(i));
		ASSERT_EQ(a.descriptor().dimensions(), one->img()->descriptor().dimensions());
		EXPECT_EQ(std::memcmp(a.mem()->data(), one->img()->mem()->data(), a.descriptor().byteSize()), 0) << i;
		EXPECT_TRUE(a.matrix().isApprox(one->img()->matrix()));
		EXPECT_EQ(all->components().get<PatchesFromImageDataComponent>()->patchInfos[i],
		          one->components().get<PatchesFromImageDataComponent>()->patchInfos[0]);
	}

	// Too short by a whole step: no grid, no patches, and the item keeps its field, said in a warning.
	SplitROISampler tooBig(Eigen::Vector3i(32, 8, 6), 0.5, true, true);
	// The image is 22 shorter than the patch along x and the step is 16, so the grid is empty.
	// processImages() reports that with a null pointer and computeROI() with an empty optional;
	// callers must check for both.
	EXPECT_EQ(tooBig.processImages(set), nullptr);
	EXPECT_FALSE(tooBig.computeROI(set.get()).has_value());
	DataItem item;
	item.set("image", set);
	Log::ScopedCapture capture;
	tooBig.process(item);
	// Compares pointers: the field still holds the very same set, not a copy.
	EXPECT_EQ(item.get<ImageElement>("image")->sis(), set);
	EXPECT_TRUE(capture->contains("No patch is cut from field 'image': its image (10x8x6) is shorter than a patch (32x8x6) by a "
	                              "step (roi_size times patch_step_size) or more on an axis, so it is left as it is",
	                              Log::Warning))
	    << "the field kept its size unasked";
}

TEST(SplitROISampler, ItemsAreSplitAndOtherFieldsRepeated)
{
	DataItem item;
	item.set("image", makeRampSet(8, 8));
	item.set("label", makeLabelSet(8, 8));
	item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 0)}}}));
	// A single voxel with three channels, which the item holds as a VectorElement. It has no area
	// to cut, so it is repeated for each patch.
	auto vector = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1, 1, 3)));
	item.set("vector", vector);
	SplitROISampler sampler(Eigen::Vector2i(4, 4), 1.0, true, true);
	Log::ScopedCapture capture;
	sampler.process(item);
	EXPECT_EQ(item.batchSize(), std::optional<std::size_t>(4));
	EXPECT_EQ(item.get<ImageElement>("label")->sis()->size(), 4);
	const auto& frames = item.get<KeypointsElement>("points")->keypoints()->points;
	ASSERT_EQ(frames.size(), 4u);
	// The point is repeated as it was and not moved into the patch: the last patch starts at (4,
	// 4), yet its point is still (1, 2, 0). That is what the warning checked below is about.
	EXPECT_EQ(frames[3][0][0], Eigen::Vector3d(1, 2, 0));
	EXPECT_EQ(item.get<VectorElement>("vector")->sis()->size(), 4);
	EXPECT_EQ(item.get<VectorElement>("vector")->sis()->img()->descriptor().width, 1);
	EXPECT_TRUE(capture->contains("KeypointSet are not properly supported by samplers", Log::Warning));

	// Each item breaks one precondition of process(): fields with one and two frames, a single
	// field with two frames, and images of 8x8 and 8x9.
	const struct
	{
		std::function<void(DataItem&)> make;
		std::string message;
	} failures[] = {
	    {[](DataItem& i)
	     {
		     i.set("a", makeRampSet(8, 8));
		     i.set("b", std::make_shared<SharedImageSet>(makeRamp(8, 8)));
		     i.get<ImageElement>("b")->sis()->add(makeRamp(8, 8));
	     },
	     "SplitROISampler needs an input item with consistent batch size."},
	    {[](DataItem& i)
	     {
		     // Being the only field, its batch size of 2 is consistent, so the item passes the
		     // check that stops the one before and fails on the number of frames.
		     auto two = makeRampSet(8, 8);
		     two->add(makeRamp(8, 8));
		     i.set("a", two);
	     },
	     "Samplers only work for single-frame image sets, please split the data item beforehand."},
	    {[](DataItem& i)
	     {
		     i.set("a", makeRampSet(8, 8));
		     i.set("b", makeRampSet(8, 9));
	     },
	     "Input item contains image elements with spatially incompatible images"},
	};
	for (const auto& f : failures)
	{
		DataItem bad;
		f.make(bad);
		EXPECT_EQ(operationError([&] { sampler.process(bad); }), f.message);
	}
}

TEST(SplitROISampler, RandomPatchesAndStepChecks)
{
	const auto set = makeRampSet(64, 64);
	const auto draw = [&](unsigned seed)
	{
		// A new sampler for each draw starts the random engine from the seed alone, so equal seeds
		// must give the same five regions in the same order.
		SplitROISampler sampler(Eigen::Vector2i(8, 8), 0.5, false, true);
		sampler.seedRandomEngine(seed);
		std::vector<RegionOfInterest> regions;
		for (int i = 0; i < 5; ++i)
			regions.push_back(*sampler.computeROI(set.get()));
		return regions;
	};
	EXPECT_EQ(draw(3), draw(3));
	EXPECT_NE(draw(3), draw(4));

	SplitROISampler one(Eigen::Vector2i(8, 8), 0.5, false, true);
	DataItem item;
	item.set("image", makeRampSet(64, 64));
	one.process(item);
	const SharedImageSet& patch = *item.get<ImageElement>("image")->sis();
	EXPECT_EQ(patch.size(), 1);
	EXPECT_EQ(patch.components().get<PatchesFromImageDataComponent>()->patchInfos.size(), 1u);

	// NaN compares false with everything, so a check for step <= 0 or step > 1 would let it
	// through; the range has to be tested so that NaN fails. The upper end 1 belongs to the range,
	// as the next check shows.
	for (const double step : {0.0, -0.5, 1.5, std::nan("")})
		EXPECT_EQ(operationError([&] { SplitROISampler(step, true, true); }),
		          "[ML.SplitROISampler] `patch_step_size` value must be in range (0, 1].");
	EXPECT_NO_THROW(SplitROISampler(1.0, true, true));
	Properties bad;
	bad.setParam("roi_size", Eigen::Vector3i(4, 4, 1));
	bad.setParam("patch_step_size", 1.5);
	Log::ScopedCapture capture;
	// The factory turns the sampler's exception into a null pointer and a log entry, so its
	// callers must test the pointer.
	EXPECT_EQ(makeUniqueOperation<SplitROISampler>(bad), nullptr);
	EXPECT_TRUE(capture->contains("`patch_step_size` value must be in range (0, 1].", Log::Error));

	// Allowing dimension changes keeps a cubic patch, which a one-slice image rejects.
	SplitROISampler cubic(Eigen::Vector3i(8, 8, 8), 0.5, true, true);
	EXPECT_THROW(cubic.computeROIs(set.get()), ImageSamplersException);
}

TEST(SplitIntoPatchesOperation, SplitsForTheModelDriver)
{
	// Created without properties, so these are the defaults.
	const auto created = makeUniqueOperation<SplitIntoPatchesOperation>(std::nullopt);
	EXPECT_EQ(created->p_patchSize.value(), Eigen::Vector3i::Ones());
	EXPECT_DOUBLE_EQ(created->p_patchStepSize.value(), 0.8);
	EXPECT_EQ(created->p_paddingMode.value(), PaddingMode::Mirror);

	SplitIntoPatchesOperation split;
	Properties p;
	p.setParam("patch_size", Eigen::Vector3i(64, 64, 64));
	p.setParam("patch_step_size", 0.5);
	ASSERT_TRUE(split.configure(p));
	EXPECT_EQ(split.sampler().p_roiSize.value(), Eigen::Vector3i(64, 64, 64));
	EXPECT_EQ(split.sampler().paddingMode(), PaddingMode::Mirror) << "the operation's padding applies unless configured";

	// A one-slice image gives one-slice patches; patches reaching beyond it are mirrored.
	DataItem item;
	item.set("image", makeRampSet(100, 60));
	item.set("label", makeLabelSet(100, 60));
	const auto grid = split.computeROIs(item.get<ImageElement>("image")->sis().get());
	// Along x the room is 36 and the step 32, so there are three positions, 0, 18 and 36. The
	// height of 60 is 4 short of the patch, which leaves one position in y.
	ASSERT_EQ(grid.size(), 3u * 1u);
	EXPECT_EQ(grid[0].size, Eigen::Vector3i(64, 64, 1));
	DataItem patch = split.sampleFromROI(item, grid[1]);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->img()->descriptor().width, 100) << "the input stays";
	const SharedImageSet& image = *patch.get<ImageElement>("image")->sis();
	EXPECT_EQ(image.img()->descriptor().dimensions(), Eigen::Vector3i(64, 64, 1));
	// The 4 missing rows are split 2 and 2, so patch row 2 is image row 0. Row 1 stands for image
	// row -1 and reads row 1: this mirroring does not repeat the edge row, unlike the mirrored
	// texture of the oriented sampler.
	EXPECT_EQ(voxelOf<float>(*image.img(), 0, 2), rampValue(grid[1].offset[0], 0, 0));
	EXPECT_EQ(voxelOf<float>(*image.img(), 0, 1), rampValue(grid[1].offset[0], 1, 0));
	EXPECT_EQ(image.components().get<PatchesFromImageDataComponent>()->patchInfos[0].roi, grid[1]);
	// The label is cut with the region computed from the image, so both stay aligned.
	EXPECT_EQ(patch.get<ImageElement>("label")->sis()->img()->descriptor().dimensions(), Eigen::Vector3i(64, 64, 1));

	split.process(item);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->size(), 3);

	// A depth of 0 (or -1) on a one-slice image becomes 1 like any other depth: one position in z, never a
	// step of length 0. Where the image is deeper, or dimension changes are allowed, it is refused.
	for (const int depth : {0, -1})
	{
		SplitIntoPatchesOperation flat(Eigen::Vector3i(40, 40, depth), 0.5);
		DataItem one;
		one.set("image", makeRampSet(100, 60));
		flat.process(one);
		const SharedImageSet& patches = *one.get<ImageElement>("image")->sis();
		// x: 0, 20, 40, 60; y: 0, 20 (d = 20 in steps of 20).
		ASSERT_EQ(patches.size(), 8) << depth;
		// Index 7 is the last of 4 x 2 positions, at x = 60 and y = 20.
		EXPECT_EQ(patches.img(7)->descriptor().dimensions(), Eigen::Vector3i(40, 40, 1));
		EXPECT_EQ(voxelOf<float>(*patches.img(7), 0, 0), rampValue(60, 20, 0));
		EXPECT_THROW(flat.computeROIs(makeRampSet(100, 60, 3).get()), ImageSamplersException) << depth;
		EXPECT_THROW(SplitROISampler(Eigen::Vector3i(40, 40, depth), 0.5, true, true).computeROIs(makeRampSet(100, 60).get()),
		             ImageSamplersException);
	}

	Properties clamp(p);
	// A copy of the first settings plus one key; configuring the same operation again replaces the
	// padding mode its sampler had.
	clamp.setParam("padding_mode", "clamp");
	ASSERT_TRUE(split.configure(clamp));
	EXPECT_EQ(split.sampler().paddingMode(), PaddingMode::Clamp);
	Properties missing;
	missing.setParam("patch_step_size", 0.5);
	Log::ScopedCapture capture;
	EXPECT_FALSE(split.configure(missing));
}

TEST(SplitIntoPatchesOperation, TheSamplerTakesTheGridTypedAndTheOtherKeysAsGiven)
{
	SplitIntoPatchesOperation split;
	Properties p;
	p.setParam("patch_size", Eigen::Vector3i(16, 8, 4));
	p.setParam("patch_step_size", 0.25);
	// Images and labels get different modes, so a mix-up of the two would show in the settings
	// read back below.
	p.setParam("padding_mode", std::string("Zero"));
	p.setParam("label_padding_mode", std::string("Mirror"));
	p.setParam("allow_dimension_change", true);
	ASSERT_TRUE(split.configure(p));
	const Patching::PatchGridSettings grid = split.sampler().gridSettings();
	EXPECT_EQ(grid.patchSize, Eigen::Vector3i(16, 8, 4));
	EXPECT_DOUBLE_EQ(grid.stepFraction, 0.25);
	EXPECT_EQ(grid.paddingMode, PaddingMode::Zero);
	EXPECT_EQ(grid.labelPaddingMode, PaddingMode::Mirror);
	EXPECT_TRUE(grid.allowDimensionChange);
	// The sampler on its own still reads its grid from its keys.
	Properties alone;
	alone.setParam("roi_size", Eigen::Vector3i(5, 6, 7));
	SplitROISampler sampler;
	ASSERT_TRUE(sampler.configure(alone));
	EXPECT_EQ(sampler.p_roiSize.value(), Eigen::Vector3i(5, 6, 7));

	// Without a patch size the entry is incomplete; a step outside (0, 1] is the sampler's error.
	Properties noSize;
	noSize.setParam("patch_step_size", 0.5);
	// A missing size makes configure() return false, whereas the bad step below makes it throw;
	// callers have to handle both.
	EXPECT_FALSE(SplitIntoPatchesOperation().configure(noSize));
	Properties badStep(p);
	badStep.setParam("patch_step_size", 1.5);
	// The exception is caught by hand because its text matters: the prefix names the sampler,
	// which shows that the range is checked there and the error passes through the operation
	// unchanged.
	try
	{
		SplitIntoPatchesOperation().configure(badStep);
		ADD_FAILURE() << "no exception";
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(), "[ML.SplitROISampler] `patch_step_size` value must be in range (0, 1].");
	}
}
