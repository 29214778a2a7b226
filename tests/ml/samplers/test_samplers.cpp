/*
 * Exercises the center, random, label and default region samplers on small synthetic images and
 * compares sizes, offsets, voxel values and message texts with numbers worked out by hand. A
 * sampler first places a region with computeROI and then cuts it with extractROI, which places the
 * region itself when it is given none. process does the same for the image fields of a data item.
 * Parameters are mostly assigned directly to the sampler, so configure runs just where the reading
 * of properties is under test. Random placements are either seeded or checked against bounds wide
 * enough for chance.
 */
#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/samplers/CenterROISampler.h"
#include "ml/samplers/DefaultROISampler.h"
#include "ml/samplers/LabelROISampler.h"
#include "ml/samplers/RandomROISampler.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <map>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// A center sampler placing a region of the given size.
	std::unique_ptr<CenterROISampler> center(const Eigen::Vector3i& size)
	{
		// The size goes straight into the parameter and configure never runs, so the other
		// parameters keep their defaults.
		auto sampler = std::make_unique<CenterROISampler>();
		sampler->p_roiSize = size;
		return sampler;
	}

	// Turns an extraction into its error text so that a test can compare it in one line; an empty
	// string means that nothing was thrown. Only ImageSamplersException is caught, so another
	// exception type escapes and fails the calling test.
	std::string samplerError(const ImageROISampler& sampler, const SharedImageSet& set, const Eigen::Vector3i& size)
	{
		// The offset stays as RegionOfInterest constructs it, since the callers vary just the
		// size.
		RegionOfInterest roi;
		roi.size = size;
		try
		{
			sampler.extractROI(&set, roi);
		}
		catch (const ImageSamplersException& e)
		{
			return e.what();
		}
		return "";
	}

	// Keeps the order of op.parameters(), so comparing two results also compares the order of
	// declaration. A temporary operation may be passed because the names are copied out before it
	// dies.
	std::vector<std::string> parameterNames(const Operation& op)
	{
		std::vector<std::string> names;
		for (const ParameterBase* p : op.parameters())
			names.push_back(p->name());
		return names;
	}

	RegionOfInterest roiOf(const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
	{
		RegionOfInterest roi;
		roi.offset = offset;
		roi.size = size;
		return roi;
	}
} // namespace

TEST(ImageROISampler, ConstructionDeclaresTheParametersInOrder)
{
	// Passing std::nullopt creates the operation without any configuration, so the checks that
	// follow see the declared defaults.
	const auto label = makeUniqueOperation<LabelROISampler>(std::nullopt);
	EXPECT_EQ(parameterNames(*label), (std::vector<std::string>{"padding_mode", "label_padding_mode", "roi_size", "labels_values",
	                                                            "sample_boundaries_only", "fallback_to_random"}));
	EXPECT_EQ(parameterNames(RandomROISampler()), parameterNames(CenterROISampler()));
	EXPECT_EQ(RandomROISampler().name(), "RandomROISampler");
	EXPECT_EQ(label->paddingMode(), PaddingMode::Clamp);
	EXPECT_EQ(label->labelPaddingMode(), PaddingMode::Clamp);
	EXPECT_TRUE(label->p_fallbackToRandom.value());
	EXPECT_EQ(makeUniqueOperation<DefaultROISampler>(std::nullopt)->p_dimensionDivisor.value(), 1);
	// The constructor argument takes the place of the default divisor of 1 seen in the line
	// before.
	EXPECT_EQ(DefaultROISampler(8).p_dimensionDivisor.value(), 8);

	// Padding modes read from numbers and texts and are written as texts with their allowed values.
	RandomROISampler random;
	Properties p;
	// These properties are reused below. After the first configure succeeds, just "padding_mode"
	// is changed to an unknown text, so the later refusal can come from that entry alone.
	p.setParam("roi_size", Eigen::Vector3i(2, 2, 1));
	p.setParam("padding_mode", 1);
	p.setParam("label_padding_mode", "zero");
	ASSERT_TRUE(random.configure(p));
	// The number 1 reads as Mirror and the lower-case "zero" as Zero, while writing back gives the
	// capitalised "Mirror".
	EXPECT_EQ(random.paddingMode(), PaddingMode::Mirror);
	EXPECT_EQ(random.labelPaddingMode(), PaddingMode::Zero);
	const Properties written = random.configuration();
	EXPECT_EQ(written.paramText("padding_mode"), "Mirror");
	p.setParam("padding_mode", "sideways");
	EXPECT_FALSE(random.configure(p));
}

TEST(ImageROISampler, RegionChecksReportTheSizes)
{
	const auto volume = makeRampSet(40, 40, 10);
	const auto flat = makeRampSet(80, 70);
	// The sampler's own 1x1x1 size plays no part in the messages, because samplerError hands over
	// an explicit region each time.
	const auto sampler = center({1, 1, 1});
	EXPECT_EQ(samplerError(*sampler, *volume, {32, 0, 8}),
	          "ML.CenterROISampler.extractROI: Got empty ROI. Did you forget to call computeROI?");
	EXPECT_EQ(samplerError(*sampler, *volume, {32, -2, 8}), "ROI size 32x-2x8 must be positive.");
	// With a zero and a negative extent together the message about positive sizes wins, so the
	// negative check has to come before the empty one.
	EXPECT_EQ(samplerError(*sampler, *volume, {0, -2, 8}), "ROI size 0x-2x8 must be positive.");
	// 64x64 fits into 80x70, so the depth alone is at fault: 4 slices are asked of an image that
	// has 1. The same region with depth 1 passes in the next check.
	EXPECT_EQ(samplerError(*sampler, *flat, {64, 64, 4}), "ROI size 64x64x4 is invalid for image of size 80x70x1");
	EXPECT_EQ(samplerError(*sampler, *flat, {64, 64, 1}), "");
	try
	{
		// A null image has to be reported as an exception even when no region is given, that is,
		// before a region is computed from the image.
		sampler->extractROI(nullptr, std::nullopt);
		FAIL();
	}
	catch (const ImageSamplersException& e)
	{
		EXPECT_STREQ(e.what(), "ML.CenterROISampler.extractROI: Got empty image.");
	}
}

TEST(ImageROISampler, OneRegionCutsEveryImageFieldAndPadsWhereItReachesBeyond)
{
	DataItem item;
	item.set("image", makeRampSet(100, 100));
	auto labels = makeLabelSet(100, 100);
	item.set("label", labels);
	item.get("label")->tagAsTarget();
	item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));

	// The region is wider but lower than the 100x100 image. In x, 128 - 100 = 28 columns are
	// missing and 14 go on each side; in y, (100 - 64) / 2 = 18 rows are skipped.
	auto sampler = center({128, 64, 1});
	sampler->setPaddingMode(PaddingMode::Mirror);
	// The capture has to exist before process runs, because the keypoint warning checked further
	// down is logged during that call.
	Log::ScopedCapture capture;
	sampler->process(item);

	const SharedImageSet& image = *item.get<ImageElement>("image")->sis();
	ASSERT_EQ(image.img()->descriptor().dimensions(), Eigen::Vector3i(128, 64, 1));
	// 14 columns are mirrored in before the image; the region starts 18 rows down.
	EXPECT_EQ(voxelOf<float>(*image.img(), 14, 0), rampValue(0, 18, 0));
	// Column 14 holds source column 0 and column 13 holds source column 1, so mirroring does not
	// repeat the edge pixel.
	EXPECT_EQ(voxelOf<float>(*image.img(), 13, 0), rampValue(1, 18, 0));
	// Column 127 stands for source column 127 - 14 = 113, which lies 14 past the last column 99
	// and reflects to 99 - 14 = 85. Row 63 is source row 18 + 63 = 81.
	EXPECT_EQ(voxelOf<float>(*image.img(), 127, 63), rampValue(85, 81, 0));
	EXPECT_EQ(item.get<ImageElement>("label")->sis()->img()->descriptor().dimensions(), Eigen::Vector3i(128, 64, 1));

	const auto* record = image.components().get<ProcessingRecordComponent>();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->records().back().back().name, "CenterROISampler");

	// Keypoints keep their coordinates, and the mismatch is reported.
	EXPECT_EQ(item.get<KeypointsElement>("points")->keypoints()->points[0][0][0], Eigen::Vector3d(1, 2, 3));
	EXPECT_TRUE(capture->contains("KeypointSet are not properly supported by samplers (they are not cropped)", Log::Warning));

	// A keypoint set on its own comes back unchanged and without a warning.
	Log::ScopedCapture quiet;
	auto points = std::make_shared<KeypointSet>(KeypointSet::Points{{{Eigen::Vector3d(4, 5, 6)}}});
	// This overload takes a keypoint set directly and returns one; there is no image beside it
	// that could get out of step with the points.
	EXPECT_EQ(sampler->process(points)->points[0][0][0], Eigen::Vector3d(4, 5, 6));
	EXPECT_FALSE(quiet->contains("not properly supported"));
}

TEST(ImageROISampler, FieldSelectionReferenceAndBatchChecks)
{
	// With "apply_to" naming only the label, only it is cut, and it is the reference.
	DataItem item;
	item.set("image", makeRampSet(10, 10));
	item.set("label", makeRampSet(20, 20));
	auto sampler = center({4, 4, 1});
	sampler->setActiveFields(std::set<std::string>{"label"});
	sampler->process(item);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->img()->descriptor().width, 10);
	// The crop starts at (20 - 4) / 2 = 8 on both axes. Had the 10x10 image been the reference,
	// the offset would have been 3.
	EXPECT_EQ(voxelOf<float>(*item.get<ImageElement>("label")->sis()->img(), 0, 0), rampValue(8, 8, 0));

	// The reference is the first field in item order: a random sampler draws on it once and cuts both alike.
	for (int run = 0; run < 5; ++run)
	{
		DataItem pair;
		pair.set("b", makeRampSet(30, 30));
		pair.set("a", makeRampSet(30, 30));
		RandomROISampler random;
		random.p_roiSize = Eigen::Vector3i(5, 5, 1);
		// Both fields hold the same ramp, so equal first voxels point to equal offsets. Along each
		// axis 30 - 5 + 1 = 26 offsets are possible, so separate draws for the two fields would
		// hardly agree under five seeds in a row.
		random.seedRandomEngine(unsigned(run));
		random.process(pair);
		EXPECT_EQ(voxelOf<float>(*pair.get<ImageElement>("a")->sis()->img(), 0, 0),
		          voxelOf<float>(*pair.get<ImageElement>("b")->sis()->img(), 0, 0));
	}

	DataItem batch;
	batch.set("image", std::make_shared<SharedImageSet>(makeRamp(8, 8)));
	// A second frame turns the set into a batch, which process and processImages both refuse with
	// an OperationException.
	batch.get<ImageElement>("image")->sis()->add(makeRamp(8, 8));
	try
	{
		sampler->process(batch);
		FAIL();
	}
	catch (const OperationException& e)
	{
		EXPECT_STREQ(e.what(),
		             "[ML.CenterROISampler] Samplers only work for single-frame image sets, please split the data item beforehand.");
	}
	EXPECT_THROW(sampler->processImages(batch.get<ImageElement>("image")->sis()), OperationException);

	// A label-requiring sampler without a target field places the region on every field's own image.
	LabelROISampler label;
	// The fallback to a random region is on by default, so a region is still found if no listed
	// label occurs in the map.
	label.p_roiSize = Eigen::Vector3i(2, 2, 1);
	DataItem noTarget;
	auto map = makeLabelSet(6, 6);
	noTarget.set("image", map);
	label.process(noTarget);
	EXPECT_EQ(noTarget.get<ImageElement>("image")->sis()->img()->descriptor().width, 2);
}

TEST(ImageROISampler, NoRegionGivesAnEmptySet)
{
	LabelROISampler label;
	// With the fallback off and the value 9 absent from the map, no region can be placed.
	// extractROI then returns a set without frames rather than null, so callers have to test the
	// size.
	label.p_fallbackToRandom = false;
	label.p_labelsValues = std::vector<int>{9};
	label.p_roiSize = Eigen::Vector3i(2, 2, 1);
	Log::ScopedCapture capture;
	// The label set is a temporary that lives until the end of this statement, while the result is
	// used after it.
	auto out = label.extractROI(makeLabelSet(5, 5).get(), std::nullopt);
	EXPECT_EQ(out->size(), 0);
	EXPECT_TRUE(capture->contains("extractROI function received an empty ROI - will return an empty SharedImageSet", Log::Warning));
}

TEST(DefaultROISampler, PadsToTheNextMultipleOfTheDivisor)
{
	const auto set = makeRampSet(100, 60);
	// Sizes round up to multiples of 16: 100 becomes 112 and 60 becomes 64, while the single slice
	// stays single. Half of the added pixels go in front, 12 / 2 = 6 columns and 4 / 2 = 2 rows,
	// which puts source pixel (0, 0) at (6, 2).
	DefaultROISampler sampler(16);
	auto out = sampler.extractROI(set.get(), std::nullopt);
	EXPECT_EQ(out->img()->descriptor().dimensions(), Eigen::Vector3i(112, 64, 1));
	EXPECT_EQ(voxelOf<float>(*out->img(), 6, 2), rampValue(0, 0, 0));

	// With divisor 1 there is nothing to pad, yet the result must be a separate image that carries
	// its own processing record, so that changing it leaves the input alone.
	auto copy = DefaultROISampler(1).extractROI(set.get(), std::nullopt);
	EXPECT_EQ(copy->img()->descriptor().dimensions(), Eigen::Vector3i(100, 60, 1));
	EXPECT_NE(copy->img(), set->img());
	EXPECT_NE(copy->components().get<ProcessingRecordComponent>(), nullptr);

	// Fields of different sizes are padded each to its own multiples.
	DataItem item;
	item.set("a", makeRampSet(17, 16));
	item.set("b", makeRampSet(5, 40));
	// No shared region is used here: 17x16 grows to 32x16 and 5x40 to 16x48. An extent that is
	// already a multiple, such as 16, does not grow.
	sampler.process(item);
	EXPECT_EQ(item.get<ImageElement>("a")->sis()->img()->descriptor().dimensions(), Eigen::Vector3i(32, 16, 1));
	EXPECT_EQ(item.get<ImageElement>("b")->sis()->img()->descriptor().dimensions(), Eigen::Vector3i(16, 48, 1));

	// A divisor below one is refused instead of being divided by.
	Properties zero;
	zero.setParam("dimension_divisor", 0);
	Log::ScopedCapture capture;
	// A configured zero is logged and makes configure return false, whereas the same value given
	// to the constructor throws.
	EXPECT_FALSE(DefaultROISampler().configure(zero));
	EXPECT_TRUE(capture->contains("Dimension divisor must be strictly positive.", Log::Error));
	EXPECT_THROW(DefaultROISampler(0), OperationException);
}

TEST(CenterAndRandomROISampler, PlaceTheRegion)
{
	// An odd remainder rounds down: (101 - 64) / 2 = 37 / 2 gives 18, the same as (100 - 64) / 2
	// for the even height.
	EXPECT_EQ(*center({64, 64, 1})->computeROI(makeRampSet(101, 100).get()), roiOf({18, 18, 0}, {64, 64, 1}));
	// A region wider than the image gets offset 0, not -14. The offset counts from the start of
	// the padded width, in which the 14 extra columns already stand before the image.
	EXPECT_EQ(*center({128, 64, 1})->computeROI(makeRampSet(100, 100).get()), roiOf({0, 18, 0}, {128, 64, 1}));

	RandomROISampler random;
	// An extent of -1 stands for the full extent of the image, so the region becomes 20x12x16 and
	// can move in z alone.
	random.p_roiSize = Eigen::Vector3i(-1, -1, 16);
	const auto volume = makeRampSet(20, 12, 40);
	std::set<int> zs;
	for (int i = 0; i < 200; ++i)
	{
		const RegionOfInterest roi = *random.computeROI(volume.get());
		EXPECT_EQ(roi.size, Eigen::Vector3i(20, 12, 16));
		EXPECT_EQ(roi.offset.head<2>(), Eigen::Vector2i(0, 0));
		ASSERT_GE(roi.offset[2], 0);
		// The last start that fits is 40 - 16 = 24, which leaves 25 possible offsets.
		ASSERT_LE(roi.offset[2], 24);
		zs.insert(roi.offset[2]);
	}
	// No seed is set, so the bound is loose: 200 draws over 25 offsets average 8 hits each, and
	// more than 15 different offsets are as good as certain.
	EXPECT_GT(zs.size(), 15u);
	random.p_roiSize = Eigen::Vector3i(20, 12, 40);
	EXPECT_EQ(random.computeROI(volume.get())->offset, Eigen::Vector3i::Zero());

	// Two samplers seeded alike repeat each other.
	RandomROISampler a, b;
	for (RandomROISampler* s : {&a, &b})
	{
		s->p_roiSize = Eigen::Vector3i(3, 4, 5);
		s->seedRandomEngine(77);
	}
	// The engines stay in step because both samplers make the same calls; one extra draw on either
	// side would part them for the rest of the loop.
	for (int i = 0; i < 20; ++i)
		EXPECT_EQ(*a.computeROI(volume.get()), *b.computeROI(volume.get()));

	// "roi_size" from two numbers gets depth 1; from one number it is cubic and fails on a flat image.
	Properties two;
	two.setParam("roi_size", std::vector<int>{64, 64});
	ASSERT_TRUE(random.configure(two));
	EXPECT_EQ(random.p_roiSize.value(), Eigen::Vector3i(64, 64, 1));
	Properties one;
	one.setParam("roi_size", 32);
	ASSERT_TRUE(random.configure(one));
	EXPECT_EQ(samplerError(random, *makeRampSet(50, 50), random.p_roiSize.value()),
	          "ROI size 32x32x32 is invalid for image of size 50x50x1");
	EXPECT_THROW(random.computeROI(nullptr), ImageSamplersException);
}

TEST(LabelROISampler, CentresOnListedLabels)
{
	auto labels = makeLabelSet(40, 30);
	voxel<uint8_t>(*labels, 20, 15) = 3;
	LabelROISampler sampler;
	sampler.p_roiSize = Eigen::Vector3i(8, 6, 1);
	sampler.p_labelsValues = std::vector<int>{3};
	// Half the region is subtracted from the labelled voxel: 20 - 8 / 2 = 16 and 15 - 6 / 2 = 12.
	EXPECT_EQ(*sampler.computeROI(labels.get()), roiOf({16, 12, 0}, {8, 6, 1}));

	// Corners clamp into the image.
	voxel<uint8_t>(*labels, 20, 15) = 0;
	// The previous voxel is cleared before another is set, so there is one candidate at a time and
	// the random choice has a single outcome.
	voxel<uint8_t>(*labels, 0, 0) = 3;
	EXPECT_EQ(sampler.computeROI(labels.get())->offset, Eigen::Vector3i(0, 0, 0));
	voxel<uint8_t>(*labels, 0, 0) = 0;
	voxel<uint8_t>(*labels, 39, 29) = 3;
	// Centring on (39, 29) would start at (35, 26); the last offsets that keep the region inside
	// are 40 - 8 = 32 and 30 - 6 = 24.
	EXPECT_EQ(sampler.computeROI(labels.get())->offset, Eigen::Vector3i(32, 24, 0));

	// A map smaller than the region is padded with zeros first.
	auto small = makeLabelSet(4, 30);
	voxel<uint8_t>(*small, 1, 10) = 3;
	// Padding widens the map from 4 to the 8 columns of the region, so x can only start at 0. In y
	// there is room, and 10 - 3 = 7.
	EXPECT_EQ(sampler.computeROI(small.get())->offset, Eigen::Vector3i(0, 7, 0));

	// Each listed value that occurs is equally likely, whatever its voxel count.
	auto halves = makeLabelSet(100, 100);
	for (int y = 0; y < 100; ++y)
		for (int x = 0; x < 100; ++x)
			voxel<uint8_t>(*halves, x, y) = 1;
	// One voxel holds 2 and the other 9999 hold 1. A draw by voxel count would find the single
	// voxel about once in 10000 tries.
	voxel<uint8_t>(*halves, 50, 50) = 2;
	sampler.p_labelsValues = std::vector<int>{1, 2, 300};
	sampler.seedRandomEngine(5);
	int rare = 0;
	// Just the voxel (50, 50) leads to offset (46, 47), so this counts how often value 2 was
	// chosen. The listed 300 does not occur and takes no share, which leaves about 200 of 400
	// draws; the bounds lie five standard deviations away.
	for (int i = 0; i < 400; ++i)
		rare += sampler.computeROI(halves.get())->offset == Eigen::Vector3i(46, 47, 0) ? 1 : 0;
	EXPECT_GT(rare, 150);
	EXPECT_LT(rare, 250);
}

TEST(LabelROISampler, BoundariesChannelsAndFallback)
{
	LabelROISampler sampler;
	sampler.p_roiSize = Eigen::Vector3i(3, 3, 1);
	sampler.p_sampleBoundariesOnly = true;
	sampler.p_labelsValues = std::vector<int>{1};

	auto island = makeLabelSet(9, 9);
	for (int y = 0; y < 9; ++y)
		for (int x = 0; x < 9; ++x)
			voxel<uint8_t>(*island, x, y) = 2;
	voxel<uint8_t>(*island, 4, 5) = 1;
	EXPECT_EQ(sampler.candidateCounts(*island), std::vector<uint64_t>{1});
	// An index is the position in x-fastest order, here row 5 of width 9 plus column 4, which is
	// 49.
	EXPECT_EQ(sampler.candidateIndex(*island, 0, 0), uint64_t(5 * 9 + 4));
	// Listed twice, a value has two entries with the same candidates; values outside a byte never match.
	sampler.p_labelsValues = std::vector<int>{2, 1, 1, 256};
	EXPECT_EQ(sampler.candidateCounts(*island), (std::vector<uint64_t>{8, 1, 1, 0}));
	// The eight neighbours of the island are the candidates of value 2. In ascending order the
	// last one, number 7, is pixel (5, 6).
	EXPECT_EQ(sampler.candidateIndex(*island, 0, 7), uint64_t(6 * 9 + 5));
	// Entry 1 has a single candidate, number 0, so number 1 is already past its end and must
	// throw.
	EXPECT_THROW(sampler.candidateIndex(*island, 1, 1), ImageSamplersException);

	// A value filling the whole image has no boundary: the fallback places the region.
	sampler.p_labelsValues = std::vector<int>{2};
	auto filled = makeLabelSet(9, 9);
	std::fill_n(static_cast<uint8_t*>(filled->mem()->data()), 81, uint8_t(2));
	EXPECT_EQ(sampler.candidateCounts(*filled), std::vector<uint64_t>{0});
	EXPECT_TRUE(sampler.computeROI(filled.get()).has_value()) << "the fallback exists before any configure";
	sampler.p_fallbackToRandom = false;
	EXPECT_FALSE(sampler.computeROI(filled.get()).has_value());

	// Two channels: the plain search counts both, the boundary search the first only.
	auto twoChannels = makeLabelSet(3, 1, 1, 2);
	// Channels lie next to each other, so channel 1 of pixel 1 is element 1 * 2 + 1 = 3. Candidate
	// indices count elements, not pixels.
	voxel<uint8_t>(*twoChannels, 1, 0, 0, 1) = 7;
	sampler.p_labelsValues = std::vector<int>{7};
	EXPECT_EQ(sampler.candidateCounts(*twoChannels), std::vector<uint64_t>{0});
	sampler.p_sampleBoundariesOnly = false;
	EXPECT_EQ(sampler.candidateCounts(*twoChannels), std::vector<uint64_t>{1});
	EXPECT_EQ(sampler.candidateIndex(*twoChannels, 0, 0), 3u);

	// The first case lacks the label modality. The second has it but holds float pixels, so it
	// passes that check and fails at the pixel type.
	const struct
	{
		std::shared_ptr<SharedImageSet> set;
		std::string message;
	} failures[] = {
	    {makeRampSet(5, 5),
	     "Input image to be used as Label has no Modality::LABEL set. You can set itusing SetLabelModalityOperation in your "
	     "processing pipeline."},
	    {[]
	     {
		     auto f = makeRampSet(5, 5);
		     f->setModality(Data::LABEL);
		     return f;
	     }(),
	     "Labels must be unsigned char in LabelROISampler."},
	};
	// The value 7 listed above has to stay in place here, because with an empty list neither check
	// is reached.
	for (const auto& f : failures)
	{
		try
		{
			sampler.computeROI(f.set.get());
			FAIL() << f.message;
		}
		catch (const ImageSamplersException& e)
		{
			// The message goes on to say what to add to the pipeline.
			EXPECT_EQ(std::string(e.what()).rfind(f.message + " ", 0), 0u) << e.what();
			EXPECT_NE(std::string(e.what()).find("Add SetLabelModality"), std::string::npos) << e.what();
		}
	}
	// Without listed values the pixels and their type are never looked at.
	sampler.p_labelsValues = std::vector<int>{};
	sampler.p_fallbackToRandom = true;
	EXPECT_TRUE(sampler.computeROI(failures[1].set.get()).has_value());
	EXPECT_THROW(sampler.computeROI(nullptr), ImageSamplersException);
}

TEST(LabelROISampler, CandidatesMatchAVoxelByVoxelSearch)
{
	auto labels = makeLabelSet(23, 17, 11, 2);
	Random::Generator fill(9);
	auto* px = static_cast<uint8_t*>(labels->mem()->data());
	const ImageDescriptor& d = labels->img()->descriptor();
	// The fill covers both channels, as numberOfElements counts 23 * 17 * 11 * 2 elements. Mostly
	// ones, with some other values between them, give dense areas as well as many boundaries.
	for (uint64_t i = 0; i < d.numberOfElements(); ++i)
		px[i] = uint8_t(fill.getUniformInteger(0, 9) < 7 ? 1 : fill.getUniformInteger(0, 3));

	// The candidates of a value by definition: every element holding it, or, on the boundary, every voxel
	// whose first channel holds it and differs from a neighbour inside the image within the reach.
	const auto expected = [&](int value, bool boundary, const Eigen::Vector3i& reach)
	{
		// Filled in z, y, x, channel order, which is ascending element order; candidateIndex must
		// number its candidates in the same way.
		std::vector<uint64_t> out;
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					for (int c = 0; c < (boundary ? 1 : d.channels); ++c)
					{
						const uint64_t e = d.index(x, y, z, c);
						if (px[e] != value)
							continue;
						// The plain search accepts an element at once. For the boundary search one
						// differing neighbour is enough, and the voxel itself, visited at zero
						// distance, never differs.
						bool differs = !boundary;
						for (int dz = -reach[2]; dz <= reach[2]; ++dz)
							for (int dy = -reach[1]; dy <= reach[1]; ++dy)
								for (int dx = -reach[0]; dx <= reach[0]; ++dx)
								{
									const int nx = x + dx, ny = y + dy, nz = z + dz;
									// Neighbours outside the image are skipped, so the image edge
									// on its own does not make a voxel a boundary.
									if (nx >= 0 && ny >= 0 && nz >= 0 && nx < d.width && ny < d.height && nz < d.slices)
										differs = differs || px[d.index(nx, ny, nz)] != value;
								}
						if (differs)
							out.push_back(e);
					}
		return out;
	};
	for (const bool boundary : {false, true})
		for (const Eigen::Vector3i& roi : {Eigen::Vector3i(5, 5, 5), Eigen::Vector3i(5, 1, 1), Eigen::Vector3i(4, 4, 1)})
		{
			LabelROISampler sampler;
			sampler.p_roiSize = roi;
			sampler.p_sampleBoundariesOnly = boundary;
			sampler.p_labelsValues = std::vector<int>{0, 1, 3};
			const std::vector<uint64_t> counts = sampler.candidateCounts(*labels);
			for (size_t entry = 0; entry < 3; ++entry)
			{
				// The reach is 1 along axes where the region is larger than 1 and 0 elsewhere: a
				// 5x1x1 region compares neighbours in x only, and 4x4x1 stays within the slice.
				const std::vector<uint64_t> all = expected(sampler.p_labelsValues.value()[entry], boundary, (roi.array() > 1).cast<int>());
				ASSERT_EQ(counts[entry], all.size()) << boundary << " " << roi.transpose() << " " << entry;
				for (const size_t k : {size_t(0), all.size() / 3, all.size() - 1})
				{
					// For an empty list size() - 1 wraps to the largest size_t; this test skips it
					// together with every other number past the end.
					if (k >= all.size())
						continue;
					EXPECT_EQ(sampler.candidateIndex(*labels, entry, k), all[k]) << boundary << " " << roi.transpose() << " " << k;
				}
			}
		}
}

TEST(LabelROISampler, SeededRunsRepeatWithParallelSearch)
{
	// Enough slices for the parallel boundary search; the candidate lists are ordered as a serial pass.
	auto labels = makeLabelSet(32, 32, 24);
	Random::Generator fill(3);
	auto* px = static_cast<uint8_t*>(labels->mem()->data());
	for (uint64_t i = 0; i < labels->img()->descriptor().numberOfElements(); ++i)
		px[i] = uint8_t(fill.getUniformInteger(0, 3));

	// Builds a fresh sampler for each run, so ten regions in a row depend on nothing but the seed
	// and the label map.
	const auto run = [&](unsigned seed)
	{
		LabelROISampler sampler;
		Properties p;
		p.setParam("roi_size", Eigen::Vector3i(5, 5, 5));
		p.setParam("labels_values", std::vector<int>{1, 3});
		p.setParam("sample_boundaries_only", true);
		p.setParam("seed", int(seed));
		EXPECT_TRUE(sampler.configure(p));
		std::vector<RegionOfInterest> regions;
		for (int i = 0; i < 10; ++i)
			regions.push_back(*sampler.computeROI(labels.get()));
		return regions;
	};
	// Equal lists require that the candidate order does not depend on how the threads happened to
	// be scheduled, because a draw picks a candidate by its number.
	EXPECT_EQ(run(11), run(11));
	EXPECT_NE(run(11), run(12));

	LabelROISampler configured;
	Properties missing;
	missing.setParam("roi_size", Eigen::Vector3i(5, 5, 5));
	// "labels_values" is required and its absence makes configure fail; "sample_boundaries_only"
	// may be left out and then stays false.
	EXPECT_FALSE(configured.configure(missing));
	missing.setParam("labels_values", std::vector<int>{1});
	EXPECT_TRUE(configured.configure(missing));
	EXPECT_FALSE(configured.p_sampleBoundariesOnly.value());
	// configure hands the region size on to the sampler that serves as fallback, so both place
	// regions of the same size.
	EXPECT_EQ(configured.fallback().p_roiSize.value(), Eigen::Vector3i(5, 5, 5));
}
