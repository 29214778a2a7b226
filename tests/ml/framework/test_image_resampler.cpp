/*
 * These tests check that resampling keeps the values of label maps, interpolates other images, and
 * takes its target grid from fixed dimensions or from a reference set's frames. resample() returns
 * a new set or null, while process() puts the new frames into the given set and leaves it
 * unchanged on failure. Small byte images with four known values make interpolated pixels easy to
 * spot.
 */
#include "ml/fixtures/DataModelTestUtils.h"

#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ImageResampler.h"
#include "ml/components/TargetTag.h"

#include <gtest/gtest.h>

#include <set>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Collects the distinct values over all frames. Position is lost, so comparing two results
	// this way does not compare them pixel by pixel.
	std::set<int> values(const SharedImageSet& set)
	{
		std::set<int> out;
		for (int f = 0; f < set.size(); ++f)
			for (uint64_t i = 0; i < set.get(f)->descriptor().numberOfElements(); ++i)
				out.insert(pixels(set, f)[i]);
		return out;
	}

	/// A 4×4 byte image with values 0, 60, 120, ... (a label map when asked).
	std::shared_ptr<SharedImageSet> steppedSet(int frames, bool label)
	{
		auto set = makeSet(frames, 4, 4);
		// Each row holds 0, 60, 120, 180, so neighbours differ along x only.
		for (int f = 0; f < frames; ++f)
			for (int i = 0; i < 16; ++i)
				pixels(*set, f)[i] = static_cast<uint8_t>((i % 4) * 60);
		if (label)
			set->setModality(Data::LABEL);
		return set;
	}
} // namespace

TEST(ImageResampler, LabelMapsKeepTheirValuesImagesAreInterpolated)
{
	ImageResampler resampler;
	// The resampler holds two algorithms and picks by the kind of set, so both need the target
	// size.
	for (auto* algorithm : {resampler.algorithms().first, resampler.algorithms().second})
		algorithm->setTargetDimensions(8, 8, 1);

	const auto label = steppedSet(1, true);
	const auto labelOut = resampler.resample(*label, nullptr, ImageMath::CPU);
	ASSERT_NE(labelOut, nullptr);
	EXPECT_EQ(labelOut->get(0)->descriptor().width, 8);
	// A blend such as 90, between 60 and 120, would be a label that the input does not contain.
	EXPECT_EQ(values(*labelOut), (std::set<int>{0, 60, 120, 180}));
	EXPECT_EQ(labelOut->modality(), Data::LABEL);

	const auto image = steppedSet(1, false);
	const auto imageOut = resampler.resample(*image, nullptr, ImageMath::CPU);
	ASSERT_NE(imageOut, nullptr);
	EXPECT_GT(values(*imageOut).size(), 4u) << "linear interpolation makes values in between";
	// The GPU path (channel batches) gives the same result here.
	const auto batched = resampler.resample(*image, nullptr, ImageMath::GPU);
	ASSERT_NE(batched, nullptr);
	EXPECT_EQ(values(*batched), values(*imageOut));
}

TEST(ImageResampler, ReferenceFramesGiveTheTargetGrids)
{
	ImageResampler resampler;
	// The 6x5 grid differs from the 4x4 input and is not square, so swapped sides would be
	// noticed.
	auto reference = makeSet(3, 6, 5);
	const auto descriptors = ImageResampler::descriptorsOf(reference.get());
	ASSERT_EQ(descriptors.size(), 3u);
	EXPECT_TRUE(ImageResampler::descriptorsOf(nullptr).empty());

	const auto out = resampler.resample(*steppedSet(3, false), reference.get(), ImageMath::CPU);
	ASSERT_NE(out, nullptr);
	ASSERT_EQ(out->size(), 3);
	for (int f = 0; f < 3; ++f)
	{
		EXPECT_EQ(out->get(f)->descriptor().width, 6);
		EXPECT_EQ(out->get(f)->descriptor().height, 5);
	}
	// The reference's grids remain set on the algorithm after the call, one for each frame.
	EXPECT_EQ(resampler.algorithms().first->targetDescriptors().size(), 3u);
}

TEST(ImageResampler, ProcessReplacesFramesAndKeepsTheSet)
{
	ImageResampler resampler;
	auto set = steppedSet(2, true);
	// The tag and the property belong to the set and not to its frames, so they would be lost if
	// process() handed back a new set's state.
	set->components().getOrCreate<TargetTag>();
	set->properties().setParam("topDown", true);
	auto reference = makeSet(2, 8, 8);
	resampler.process(set.get(), reference.get(), ImageMath::CPU);
	ASSERT_EQ(set->size(), 2);
	EXPECT_EQ(set->get(1)->descriptor().width, 8);
	EXPECT_EQ(set->modality(), Data::LABEL);
	EXPECT_NE(set->components().get<TargetTag>(), nullptr);
	EXPECT_TRUE(set->properties().getParam<bool>("topDown"));

	// A null set must be accepted and simply do nothing.
	resampler.process(nullptr, reference.get(), ImageMath::CPU);
	// Two frames cannot go onto three grids: the resampling fails and the set stays as it was.
	auto two = steppedSet(2, false);
	resampler.process(two.get(), makeSet(3, 8, 8).get(), ImageMath::CPU);
	ASSERT_EQ(two->size(), 2);
	// Still the original width of 4, so no frame was replaced before the failure.
	EXPECT_EQ(two->get(0)->descriptor().width, 4);
}
