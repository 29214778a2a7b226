/*
 * Checks the sampler that cuts freely placed, turned and scaled patches from a volume. computeROI
 * draws the placements and keeps them as matrices from world to patch coordinates, and extractROI
 * then resamples one frame per stored matrix, so computeROI has to run first and again after a
 * placement parameter changes. process does both for a data item and replaces its fields by the
 * patches. The checks recover patch centres from the matrices, compare frames with single
 * resampling calls, and match error texts exactly where a wrong input must leave the item alone.
 */
#include "host/core/Log.h"
#include "host/gl/Sampler.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/samplers/OrientedROISampler.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Makes a sampler with fixed centres, unit spacing, zero ranges and both flags off. Its
	// placements are plain translations until a test changes a parameter, so a difference can be
	// traced to that parameter.
	std::unique_ptr<OrientedROISampler> withCentres(std::vector<Eigen::Vector3d> centres,
	                                                const Eigen::Vector3i& size = Eigen::Vector3i(5, 5, 5))
	{
		return std::make_unique<OrientedROISampler>(size, Eigen::Vector3d::Ones(), 1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
		                                            Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0.0, false,
		                                            false, std::move(centres));
	}

	// Placements map world to patch coordinates, so the matrix expected for a centre c is the
	// translation by -c.
	Eigen::Matrix4d translation(const Eigen::Vector3d& t)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.block<3, 1>(0, 3) = t;
		return m;
	}

	/// Image, target label map and target keypoints.
	DataItem makeTrainingItem()
	{
		DataItem item;
		item.set("image", makeRampSet(20, 20, 20));
		auto labels = makeLabelSet(20, 20, 20);
		// A single voxel carries a label, so a guided patch has just one place to go.
		voxel<uint8_t>(*labels, 5, 6, 7) = 1;
		item.set("label", labels);
		item.get("label")->tagAsTarget();
		item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
		return item;
	}
} // namespace

TEST(OrientedROISampler, DefaultsPlacePureTranslationsOnVoxelCentres)
{
	const auto created = makeUniqueOperation<OrientedROISampler>(std::nullopt);
	EXPECT_EQ(created->p_numSamples.value(), 1);
	EXPECT_EQ(created->paddingMode(), PaddingMode::Zero);
	EXPECT_EQ(created->labelPaddingMode(), PaddingMode::Zero);
	EXPECT_FLOAT_EQ(created->p_rotationProbability.value(), 1.0f);
	EXPECT_FALSE(created->centers().has_value());

	auto set = makeRampSet(30, 20, 10);
	placeObliquely(*set->img());
	OrientedROISampler sampler;
	sampler.p_numSamples = 6;
	sampler.computeROI(set.get());
	ASSERT_EQ(sampler.sampleMatrices().size(), 6u);
	for (const Eigen::Matrix4d& m : sampler.sampleMatrices())
	{
		EXPECT_TRUE(m.block(0, 0, 3, 3).isIdentity());
		// With an identity linear part, checked in the line before, the centre is the negated
		// translation. Going through worldToPixel is needed because the image has a pose of its
		// own.
		const Eigen::Vector3d pixel = set->img()->worldToPixel(-m.block<3, 1>(0, 3));
		EXPECT_TRUE((pixel.array().round().matrix() - pixel).isZero(1e-9)) << pixel.transpose();
	}

	// Fixed centres win over "num_samples" and the proportion.
	auto fixed = withCentres({{10, 20, 30}, {0, 0, 0}});
	fixed->p_numSamples = 5;
	// 7.0 is no valid proportion and is refused when centres are drawn. With fixed centres it is
	// not looked at, and the two centres give two placements although five samples are set.
	fixed->p_sampleFromLabelsProportion = 7.0;
	fixed->computeROI(set.get());
	ASSERT_EQ(fixed->sampleMatrices().size(), 2u);
	EXPECT_TRUE(fixed->sampleMatrices()[0].isApprox(translation({-10, -20, -30})));
	EXPECT_TRUE(fixed->sampleMatrices()[1].isApprox(Eigen::Matrix4d::Identity()));
	// An empty list is not the same as no list: it is an error, while a sampler without a list
	// draws its centres.
	auto none = withCentres({});
	EXPECT_EQ(operationError([&] { none->computeROI(set.get()); }), "Empty list of centers was given.");
}

TEST(OrientedROISampler, ProportionAndGuidedCentres)
{
	auto labels = makeLabelSet(12, 10, 8);
	placeObliquely(*labels->img());
	voxel<uint8_t>(*labels, 3, 4, 5) = 2;
	const Eigen::Vector3d target = labels->img()->pixelToWorld({3, 4, 5});
	OrientedROISampler sampler;
	sampler.p_numSamples = 5;
	// NaN compares false with both limits, so a test for "below 0 or above 1" would let it pass;
	// the check has to cover it as well.
	for (const double bad : {1.5, -0.1, std::numeric_limits<double>::quiet_NaN()})
	{
		sampler.p_sampleFromLabelsProportion = bad;
		EXPECT_EQ(operationError([&] { sampler.computeROI(labels.get()); }),
		          "Invalid value, m_sampleFromLabelsProportion should be a probability in the range of [0,1]");
	}
	sampler.p_sampleFromLabelsProportion = 1.0;
	// With proportion 1 all five centres are guided. The jitter is far below the tolerance used in
	// the loop, so each centre has to meet the one labelled voxel.
	sampler.p_jitterRange = Eigen::Vector3d(0, 0, 1e-13);
	sampler.computeROI(labels.get());
	for (const Eigen::Matrix4d& m : sampler.sampleMatrices())
		EXPECT_TRUE((-m.block<3, 1>(0, 3)).isApprox(target, 1e-12));

	// Jitter moves guided centres.
	sampler.p_jitterRange = Eigen::Vector3d(2, 2, 2);
	sampler.computeROI(labels.get());
	// The centre is drawn from a continuous range, so landing on the target within the tolerance
	// by chance is practically ruled out.
	EXPECT_FALSE((-sampler.sampleMatrices()[0].block<3, 1>(0, 3)).isApprox(target, 1e-6));

	// Nothing to follow: uniform centres, no error.
	auto empty = makeLabelSet(12, 10, 8);
	sampler.computeROI(empty.get());
	EXPECT_EQ(sampler.sampleMatrices().size(), 5u);

	// A mask (not a label map) is followed by weight: only its non-zero values, in ascending order.
	auto mask = makeLabelSet(6, 6);
	mask->setModality(Data::NA);
	for (const int x : {1, 4})
		voxel<uint8_t>(*mask, x, 2) = 5;
	// The value 5 stands at x = 1 and x = 4 of row 2 in a 6-wide image, hence the indices 2 * 6 +
	// 1 = 13 and 2 * 6 + 4 = 16. Fifty draws from two voxels have to repeat them.
	const auto indices = sampler.sampleIndices(*mask->img(), 50);
	ASSERT_EQ(indices.size(), 50u);
	EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
	for (uint64_t i : indices)
		EXPECT_TRUE(i == 13 || i == 16) << i;

	// Keypoints guide when given; an empty keypoint set guides nothing.
	const KeypointSet points(KeypointSet::Points{{{Eigen::Vector3d(7, 8, 9)}, {Eigen::Vector3d(-1, -2, -3)}}});
	// The centres are compared with == below, so the jitter of the earlier steps has to be
	// switched off.
	sampler.p_jitterRange = Eigen::Vector3d::Zero();
	for (const Eigen::Vector3d& c : sampler.sampleWeightedRandom(*labels->img(), 20, &points))
		EXPECT_TRUE(c == Eigen::Vector3d(7, 8, 9) || c == Eigen::Vector3d(-1, -2, -3));
	const KeypointSet noPoints;
	// An empty keypoint set still takes precedence over the labelled voxel in the image: the
	// result is empty instead of falling back to the label.
	EXPECT_TRUE(sampler.sampleWeightedRandom(*labels->img(), 3, &noPoints).empty());
}

TEST(OrientedROISampler, OrientationSteps)
{
	auto set = makeRampSet(10, 10, 10);
	const Eigen::Vector3d c(1, 2, 3);

	auto yDown = withCentres({c});
	yDown->p_yAxisDown = true;
	yDown->computeROI(set.get());
	// The flip comes after the translation, so it also negates the y shift: (-1, -2, -3) becomes
	// (-1, 2, -3), and the centre still maps to the patch origin.
	EXPECT_TRUE(yDown->sampleMatrices()[0].isApprox(Eigen::Vector4d(1, -1, 1, 1).asDiagonal() * translation(-c)));

	auto rotated = withCentres({c});
	// The angle is random within the range, so the checks test the structure instead of a value:
	// the matrix is orthonormal and leaves the z axis alone.
	rotated->p_rotationRange = Eigen::Vector3d(0, 0, 90);
	rotated->computeROI(set.get());
	const Eigen::Matrix3d r = rotated->sampleMatrices()[0].topLeftCorner<3, 3>();
	EXPECT_TRUE(r.isUnitary(1e-12));
	EXPECT_NEAR(r(2, 2), 1.0, 1e-12);
	EXPECT_NEAR(r.col(2).head<2>().norm() + r.row(2).head<2>().norm(), 0.0, 1e-12);

	auto logScale = withCentres({c});
	// In logarithmic mode a range of 1 means no scaling, as log 1 = 0. In linear mode the neutral
	// range is 0, which the y axis of the next sampler shows.
	logScale->p_scalingRange = Eigen::Vector3d(1, 1, 1);
	logScale->p_scalingLogarithmic = true;
	logScale->computeROI(set.get());
	EXPECT_TRUE(logScale->sampleMatrices()[0].isApprox(translation(-c)));

	auto scaled = withCentres({c});
	scaled->p_scalingRange = Eigen::Vector3d(0.5, 0, 0.5);
	for (int i = 0; i < 20; ++i)
	{
		scaled->computeROI(set.get());
		const Eigen::Matrix3d s = scaled->sampleMatrices()[0].topLeftCorner<3, 3>();
		EXPECT_TRUE(s.isDiagonal());
		// The scale must not reach zero or turn negative, or the placement could not be inverted
		// for resampling; 0.001 is the lowest factor accepted here.
		EXPECT_GE(s(0, 0), 0.001);
		EXPECT_EQ(s(1, 1), 1.0);
	}

	// Aligned crops turn the patch axes onto the image axes and keep the centre.
	auto turned = makeRampSet(10, 10, 10);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	// Turns the second image by 30 degrees about z, so aligning has something to undo there.
	toWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	turned->img()->setMatrixToWorld(toWorld);
	for (const auto& image : {set, turned})
	{
		auto aligned = withCentres({c});
		aligned->p_alignCrop = true;
		aligned->computeROI(image.get());
		const Eigen::Matrix4d& m = aligned->sampleMatrices()[0];
		// The patch origin lies at the patch centre, so the chosen centre must map to zero even
		// after the axes are turned.
		EXPECT_TRUE((m * c.homogeneous()).head<3>().isZero(1e-12));
		const Eigen::Matrix3d axes = image->matrixToWorld().topLeftCorner<3, 3>();
		// The placement turns world into patch axes and the image matrix turns image into world
		// axes; for an aligned crop the two cancel out.
		EXPECT_TRUE((m.block(0, 0, 3, 3) * axes).isIdentity(1e-12));
	}

	// Uniform centres keep half a patch off the border.
	OrientedROISampler borders(Eigen::Vector3i(30, 1, 1));
	borders.p_avoidBorders = true;
	borders.p_numSamples = 20;
	borders.computeROI(set.get());
	for (const Eigen::Matrix4d& m : borders.sampleMatrices())
		EXPECT_NEAR(set->img()->worldToPixel(-m.block<3, 1>(0, 3))[0], 5.0, 1e-9);
}

TEST(OrientedROISampler, SeededPlacementsRepeat)
{
	auto labels = makeLabelSet(16, 16, 16);
	voxel<uint8_t>(*labels, 3, 4, 5) = 1;
	voxel<uint8_t>(*labels, 9, 9, 9) = 1;
	const auto run = [&](unsigned seed)
	{
		// The rotation and the other ranges are not zero, so many random steps take part. Any of
		// them drawing from an engine that ignores the seed would make the repeated run differ.
		OrientedROISampler sampler(Eigen::Vector3i(4, 4, 4), Eigen::Vector3d::Ones(), 6, Eigen::Vector3d(10, 20, 30),
		                           Eigen::Vector3d(0.5, 0.5, 0), Eigen::Vector3d(0.1, 0, 0.1), Eigen::Vector3d(0.2, 0.2, 0.2),
		                           Eigen::Vector3d(1, 1, 1), 0.5);
		sampler.seedRandomEngine(seed);
		sampler.computeROI(labels.get());
		return sampler.sampleMatrices();
	};
	// The matrices are compared exactly, without a tolerance: a seeded run has to repeat to the
	// last bit.
	EXPECT_EQ(run(21), run(21));
	EXPECT_NE(run(21), run(22));
}

TEST(OrientedROISampler, PatchesSampledSideBySideMatchOneByOne)
{
	// Every patch of a parallel extraction equals the patch that the resampler makes of its placement alone.
	auto volume = makeRampSet(24, 20, 16);
	OrientedROISampler sampler(Eigen::Vector3i(6, 5, 4), Eigen::Vector3d::Ones(), 9, Eigen::Vector3d(20, 10, 30),
	                           Eigen::Vector3d(0.2, 0.2, 0.2), Eigen::Vector3d(0.05, 0, 0.05), Eigen::Vector3d(0.1, 0.1, 0.1));
	sampler.seedRandomEngine(4);
	sampler.computeROI(volume.get());
	// Without a region argument the extraction takes the nine placements stored by computeROI, the
	// same ones that the loop feeds to sample one at a time.
	const auto patches = sampler.extractROI(volume.get(), std::nullopt);
	ASSERT_EQ(patches->size(), 9);
	for (int i = 0; i < 9; ++i)
	{
		const auto alone = sampler.sample(*volume, volume->img()->matrix(), sampler.sampleMatrices()[size_t(i)], Eigen::Vector3i(6, 5, 4),
		                                  Eigen::Vector3d::Ones(), InterpolationMode::Linear, PaddingMode::Zero);
		// Equal dimensions are required before the byte comparison, as memcmp reads as many bytes
		// from the patch as the single result holds.
		ASSERT_EQ(patches->img(i)->descriptor().dimensions(), Eigen::Vector3i(6, 5, 4));
		EXPECT_EQ(std::memcmp(patches->img(i)->mem()->data(), alone->mem()->data(), alone->descriptor().byteSize()), 0) << i;
		// Each frame carries its placement as its own matrix, so a patch can still be located in
		// the world after extraction.
		EXPECT_TRUE(patches->img(i)->matrix().isApprox(sampler.sampleMatrices()[size_t(i)]));
	}
}

TEST(OrientedROISampler, ProcessReplacesTheItemByItsPatches)
{
	DataItem item = makeTrainingItem();
	OrientedROISampler sampler(Eigen::Vector3i(4, 4, 4));
	sampler.p_numSamples = 4;
	Log::ScopedCapture capture;
	sampler.process(item);
	std::vector<std::string> fields;
	for (const auto& [field, element] : item.elements())
		fields.push_back(field);
	EXPECT_EQ(fields, (std::vector<std::string>{"image", "label", "points"}));
	EXPECT_EQ(item.batchSize(), std::optional<std::size_t>(4));
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->img(3)->descriptor().dimensions(), Eigen::Vector3i(4, 4, 4));
	// Keypoints are repeated once per patch so that their batch size matches the images. Entry 3
	// belongs to the fourth patch and still has the original coordinates.
	EXPECT_EQ(item.get<KeypointsElement>("points")->keypoints()->points[3][0][0], Eigen::Vector3d(1, 2, 3));
	// The field's content is replaced, but its role as target has to survive for later operations.
	EXPECT_TRUE(item.get("label")->isTarget());
	EXPECT_TRUE(capture->contains("KeypointSet are not properly supported by samplers", Log::Warning));

	DataItem selected = makeTrainingItem();
	sampler.setActiveFields(std::set<std::string>{"image"});
	sampler.process(selected);
	EXPECT_EQ(selected.get<ImageElement>("image")->sis()->size(), 4);
	// A field that is not selected keeps its single frame and full size, even though the image
	// beside it now has four frames.
	EXPECT_EQ(selected.get<ImageElement>("label")->sis()->size(), 1);
	EXPECT_EQ(selected.get<ImageElement>("label")->sis()->img()->descriptor().width, 20);
	sampler.setActiveFields(std::nullopt);

	// A label map is never interpolated: only its own values (and zero padding) appear.
	DataItem labelled = makeTrainingItem();
	// The turned patch grid, with a spacing of 0.7, falls between the voxels of the label map, so
	// the values have to be picked by nearest neighbour rather than blended.
	OrientedROISampler turning(Eigen::Vector3i(9, 9, 9), Eigen::Vector3d(0.7, 0.7, 0.7), 3, Eigen::Vector3d(30, 30, 30));
	turning.p_sampleFromLabelsProportion = 1.0;
	turning.process(labelled);
	const SharedImageSet& patches = *labelled.get<ImageElement>("label")->sis();
	// Patches made up of nothing but padding would pass the value check as well; this flag proves
	// that the label itself was hit.
	bool sawLabel = false;
	for (const auto& frame : patches.images())
		for (uint64_t i = 0; i < frame->descriptor().numberOfElements(); ++i)
		{
			const uint8_t v = static_cast<const uint8_t*>(frame->mem()->data())[i];
			ASSERT_TRUE(v == 0 || v == 1);
			sawLabel = sawLabel || v == 1;
		}
	EXPECT_TRUE(sawLabel) << "guided patches are centred on the label";
}

TEST(OrientedROISampler, ProcessFailures)
{
	// process changes the item in place, so the callers keep it and can look at its state after
	// the failure.
	const auto failure = [](OrientedROISampler& sampler, DataItem& item) { return operationError([&] { sampler.process(item); }); };
	{
		OrientedROISampler sampler;
		// No samples means no placements, which process reports as a failed region computation.
		// The item is replaced only after placement succeeds, so the image is still 20 wide.
		sampler.p_numSamples = 0;
		DataItem item = makeTrainingItem();
		EXPECT_EQ(failure(sampler, item), "[ML.OrientedROISampler] ROI computation failed, probably no label image or keypoint element was "
		                                  "present while sample_from_labels is set.");
		EXPECT_EQ(item.get<ImageElement>("image")->sis()->img()->descriptor().width, 20) << "the item is untouched";
	}
	{
		OrientedROISampler sampler;
		// A proportion above zero calls for a guide. The item has an image but no target label or
		// keypoints, so the missing guide is reported.
		sampler.p_sampleFromLabelsProportion = 0.5;
		DataItem item;
		item.set("image", makeRampSet(8, 8, 8));
		EXPECT_EQ(failure(sampler, item),
		          "[ML.OrientedROISampler] Label image or keypoint element was required for the sampler, but was not found");
		DataItem pointsOnly;
		pointsOnly.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
		// Tagged as target, the keypoints satisfy the guide check, so the missing image is the
		// next thing to fail. Without guiding, the same lack of an image has its own message,
		// tested below.
		pointsOnly.get("points")->tagAsTarget();
		EXPECT_EQ(failure(sampler, pointsOnly), "[ML.OrientedROISampler] No image element avaible for sampler");
	}
	{
		OrientedROISampler sampler;
		DataItem item;
		item.set("points", KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}}));
		EXPECT_EQ(failure(sampler, item), "[ML.OrientedROISampler] No image element available for sampler");
		DataItem batch;
		auto two = makeRampSet(8, 8, 8);
		two->add(makeRamp(8, 8, 8));
		batch.set("image", two);
		EXPECT_EQ(failure(sampler, batch),
		          "[ML.OrientedROISampler] Samplers only work for single-frame image sets, please split the image set beforehand.");
	}
	{
		OrientedROISampler sampler;
		sampler.setPaddingMode(PaddingMode::Mirror);
		// The device is forced because the refusal of Mirror padding belongs to the CPU path; the
		// choice must not depend on the machine running the test.
		sampler.setComputingDevice(ComputingDevice::ForceCPU);
		DataItem item = makeTrainingItem();
		EXPECT_EQ(failure(sampler, item), "[ML.OrientedROISampler] OrientedROISampler in CPU mode only supports zero padding");
	}
	Properties negative;
	negative.setParam("roi_size", Eigen::Vector3i(4, 4, 4));
	negative.setParam("roi_spacing", Eigen::Vector3d(1, 1, 1));
	// A negative count makes configuration fail, which the factory reports with a null pointer.
	// The same properties are accepted once the count is overwritten with 2.
	negative.setParam("num_samples", -1);
	EXPECT_EQ(makeUniqueOperation<OrientedROISampler>(negative), nullptr);
	negative.setParam("num_samples", 2);
	negative.setParam("random_rotation_chance", 0.25);
	const auto configured = makeUniqueOperation<OrientedROISampler>(negative);
	ASSERT_NE(configured, nullptr);
	// The property "random_rotation_chance" ends up in p_rotationProbability, so the name used in
	// configurations differs from that of the member.
	EXPECT_FLOAT_EQ(configured->p_rotationProbability.value(), 0.25f);
}

TEST(OrientedROISampler, ExtractionSqueezesAndCopiesLines)
{
	const auto set = makeRampSet(20, 20, 20);
	struct Case
	{
		// The expected size is read only for cases that succeed; the failing case leaves the loop
		// body before using it.
		Eigen::Vector3i size, expected;
		bool fails;
	};
	const Case cases[] = {
	    {{6, 1, 4}, {6, 4, 1}, false}, {{1, 6, 4}, {6, 4, 1}, false}, {{6, 6, 1}, {6, 6, 1}, false}, {{6, 6, 4}, {}, true}};
	for (const Case& c : cases)
	{
		auto sampler = withCentres({{0, 0, 0}}, c.size);
		sampler->p_squeeze = true;
		sampler->computeROI(set.get());
		if (c.fails)
		{
			// computeROI accepts the 6x6x4 patch; that no dimension can be dropped shows up during
			// extraction.
			EXPECT_EQ(operationError([&] { sampler->extractROI(set.get(), std::nullopt); }),
			          "Can't flatten image, none of the dimensions is 1");
			continue;
		}
		// Patch pixels of unequal spacing, on a turned placement: a squeezed frame keeps every pixel where it was.
		sampler->p_roiSpacing = Eigen::Vector3d(1.0, 2.0, 3.0);
		sampler->p_rotationRange = Eigen::Vector3d(20.0, 30.0, 40.0);
		sampler->seedRandomEngine(7);
		// The placement is computed again because the stored one was made without rotation. The
		// seed before it keeps the random rotation repeatable.
		sampler->computeROI(set.get());
		const auto out = sampler->extractROI(set.get(), std::nullopt);
		// Just the squeezing changes here and computeROI is not called again, so both extractions
		// share one placement and can be compared pixel by pixel.
		sampler->p_squeeze = false;
		const auto whole = sampler->extractROI(set.get(), std::nullopt);
		const SharedImage& flat = *out->img();
		const SharedImage& full = *whole->img();
		ASSERT_EQ(flat.descriptor().dimensions(), c.expected);
		ASSERT_EQ(flat.descriptor().byteSize(), full.descriptor().byteSize());
		EXPECT_EQ(std::memcmp(flat.mem()->data(), full.mem()->data(), flat.descriptor().byteSize()), 0) << "same bytes";
		const Eigen::Matrix3d turn = flat.matrixToWorld().block<3, 3>(0, 0);
		// Dropping the y axis moves z into its place. Exchanging two axes alone would give
		// determinant -1, a mirrored frame, so the remaining axis has to be turned round as well.
		EXPECT_NEAR(turn.determinant(), 1.0, 1e-9) << "still a rotation";
		const int w = full.descriptor().width, h = full.descriptor().height;
		for (int k = 0; k < flat.descriptor().width * flat.descriptor().height; ++k)
		{
			// Element k of the bytes is pixel (k mod w, k / w mod h, k / (w h)) of the whole patch.
			const Eigen::Vector3d atFlat(k % c.expected[0], k / c.expected[0], 0);
			// Traced for k = 8: a 6x1x4 patch gives flat pixel (2, 1) and whole pixel (2, 0, 1),
			// and a 1x6x4 patch gives flat pixel (2, 1) and whole pixel (0, 2, 1).
			const Eigen::Vector3d atFull(k % w, (k / w) % h, k / (w * h));
			EXPECT_TRUE(flat.pixelToWorld(atFlat).isApprox(full.pixelToWorld(atFull), 1e-9)) << c.size.transpose() << " pixel " << k;
		}
	}

	// A line (dimension 1) is copied once per placement without resampling.
	auto line = std::make_shared<SharedImageSet>(makeRamp(7, 1));
	auto twice = withCentres({{0, 0, 0}, {1, 1, 1}});
	twice->computeROI(line.get());
	const auto copies = twice->extractROI(line.get(), std::nullopt);
	ASSERT_EQ(copies->size(), 2);
	// The copy keeps the 7 pixels of the line; the patch size of 5x5x5 has no effect on it.
	EXPECT_EQ(copies->img(1)->descriptor().width, 7);
	// Extraction looks at the stored placements, not at the list of centres, so without computeROI
	// an empty list is no error here.
	EXPECT_EQ(withCentres({})->extractROI(line.get(), std::nullopt)->size(), 0) << "no placements yet: no frames";
	EXPECT_THROW(twice->extractROI(nullptr, std::nullopt), ImageSamplersException);
}

TEST(OrientedROISampler, ResamplingReproducesTheInputOnItsOwnGrid)
{
	auto set = makeRampSet(9, 7, 5);
	placeObliquely(*set->img());
	const SharedImage& img = *set->img();
	OrientedROISampler sampler;
	for (const InterpolationMode mode : {InterpolationMode::Nearest, InterpolationMode::Linear})
	{
		// The image's own matrix, size and spacing serve as the placement, so each output pixel
		// falls on a source pixel, and nearest and linear sampling must agree with the input.
		auto out = sampler.sample(*set, img.matrix(), img.matrix(), img.descriptor().dimensions(), img.descriptor().spacing, mode,
		                          PaddingMode::Zero);
		ASSERT_EQ(out->descriptor().dimensions(), img.descriptor().dimensions());
		EXPECT_TRUE(out->matrix().isApprox(img.matrix()));
		// The first and last voxels are among the probes because a shift by half a pixel would
		// blend the padding into them.
		for (const Eigen::Vector3i& p : {Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(8, 6, 4), Eigen::Vector3i(3, 2, 1)})
			EXPECT_NEAR(voxelOf<float>(*out, p[0], p[1], p[2]), rampValue(p[0], p[1], p[2]), 1e-2);
	}

	// A patch centred on a voxel holds its neighbourhood.
	auto centred = withCentres({img.pixelToWorld({4, 3, 2})}, Eigen::Vector3i(3, 3, 3));
	// Spacing and axes have to match the image for the 3x3x3 patch to fall on voxels. Its middle
	// pixel is then voxel (4, 3, 2) and its first one is voxel (3, 2, 1).
	centred->p_roiSpacing = img.descriptor().spacing;
	centred->p_alignCrop = true;
	centred->computeROI(set.get());
	const auto patch = centred->extractROI(set.get(), std::nullopt);
	EXPECT_NEAR(voxelOf<float>(*patch->img(), 1, 1, 1), rampValue(4, 3, 2), 1e-2);
	EXPECT_NEAR(voxelOf<float>(*patch->img(), 0, 0, 0), rampValue(3, 2, 1), 1e-2);

	// Geometry that cannot be inverted is refused instead of turning into NaNs.
	Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
	// A zero on the diagonal removes the z axis and makes the determinant 0, so no way back from
	// patch to world exists.
	singular(2, 2) = 0.0;
	EXPECT_EQ(operationError(
	              [&] {
		              sampler.sample(*set, img.matrix(), singular, {2, 2, 2}, {1, 1, 1}, InterpolationMode::Linear, PaddingMode::Zero);
	              }),
	          "The placement matrix cannot be inverted.");
	OrientedROISampler zero(Eigen::Vector3i(0, 4, 4));
	EXPECT_EQ(operationError([&] { zero.computeROI(set.get()); }), "ROI size 0x4x4 must be positive.");
}

TEST(OrientedROISampler, GpuProgramSettings)
{
	// The defines are compared as text, including their order and line ends. Linear mode adds no
	// define of its own, so its text holds just the filter dimension.
	EXPECT_EQ(OrientedROISampler::samplingProgramDefines(InterpolationMode::Nearest, true),
	          "#define NEAREST_NEIGHBOR\n#define FILTER_3D\n");
	EXPECT_EQ(OrientedROISampler::samplingProgramDefines(InterpolationMode::Linear, false), "#define FILTER_2D\n");

	const Eigen::Vector3d extent(8, 6, 4);
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(0, 3) = 2.0;
	// With equal extents and placements, patch and image texture coordinates coincide, and the
	// shift of 2 cancels out.
	EXPECT_TRUE(OrientedROISampler::overallSamplingMatrix(extent, extent, m, m).isIdentity(1e-12));
	// A shifted placement moves the sampled texture coordinate by the shift over the extent.
	const Eigen::Matrix4d shifted = OrientedROISampler::overallSamplingMatrix(extent, extent, m, translation({-2, 0, 0}) * m);
	// The shifted placement puts the patch centre at world x = 0, which the image matrix moves to
	// 2. Over the extent of 8 that is 0.25, added to the centre coordinate 0.5.
	EXPECT_NEAR((shifted * Eigen::Vector4d(0.5, 0.5, 0.5, 1))[0], 0.75, 1e-12);

	Log::ScopedCapture capture;
	GL::Sampler sampler;
	OrientedROISampler::applyPaddingToGlSampler(sampler, PaddingMode::Zero);
	EXPECT_EQ(sampler.wrap(), 0x812D);
	// Zero padding depends on the border colour as well as on the wrap mode, because samples
	// outside the texture take that colour.
	EXPECT_EQ(sampler.borderColor(), Eigen::Vector4f::Zero().eval());
	EXPECT_EQ(capture->count("The padding mode used to be ignored"), 0);
	OrientedROISampler::applyPaddingToGlSampler(sampler, PaddingMode::Mirror);
	EXPECT_EQ(sampler.wrap(), 0x8370);
	OrientedROISampler::applyPaddingToGlSampler(sampler, PaddingMode::Clamp);
	EXPECT_EQ(sampler.wrap(), 0x812F);
	// Clamp was applied just before, so an unknown mode that changed nothing must leave its value
	// in place.
	OrientedROISampler::applyPaddingToGlSampler(sampler, static_cast<PaddingMode>(7));
	EXPECT_EQ(sampler.wrap(), 0x812F) << "other modes leave the wrapping";
	// The bound is at most one, not exactly one: an earlier test in the same process may already
	// have used up the single warning.
	EXPECT_LE(capture->count("The padding mode used to be ignored"), 1) << "once per process";
}

TEST(OrientedROISampler, RefusesUnusableRoiSpacings)
{
	const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
	// Covers zero, a negative, both infinities and NaN, spread over the axes so that a check of
	// the first component alone would not be enough.
	const Eigen::Vector3d bad[] = {{0, 1, 1}, {1, -0.5, 1}, {1, 1, inf}, {nan, 1, 1}, {-inf, 1, 1}};
	for (const Eigen::Vector3d& spacing : bad)
	{
		SCOPED_TRACE(fmt::format("{} {} {}", spacing[0], spacing[1], spacing[2]));
		Properties p;
		p.setParam("roi_size", Eigen::Vector3i(4, 4, 4));
		p.setParam("roi_spacing", spacing);
		Log::ScopedCapture log;
		EXPECT_EQ(makeUniqueOperation<OrientedROISampler>(p), nullptr);
		EXPECT_TRUE(log->contains("roi_spacing must be positive and finite", Log::Error));

		// Set directly, the spacing is refused when processing, and the item stays as it was.
		OrientedROISampler sampler;
		// Assigning the parameter bypasses configure and its check, so process has to test the
		// spacing again before it touches the item.
		sampler.p_roiSpacing = spacing;
		DataItem item = makeTrainingItem();
		EXPECT_NE(operationError([&] { sampler.process(item); }).find("roi_spacing must be positive and finite"), std::string::npos);
		EXPECT_EQ(item.get<ImageElement>("image")->sis()->img()->descriptor().width, 20);
	}

	// A patch far larger than the image keeps the border margins within the image (no overflowing cast).
	OrientedROISampler huge(Eigen::Vector3i(4, 4, 4), Eigen::Vector3d::Constant(1e306), 3);
	huge.p_avoidBorders = true;
	DataItem item = makeTrainingItem();
	// This reference points into the item, whose image process replaces, so it is read only before
	// that call.
	const SharedImage& image = *item.get<ImageElement>("image")->sis()->img();
	// Every centre is clamped to the middle voxel: margin = size / 2 = 10 on each axis.
	for (const Eigen::Vector3d& centre : huge.sampleRandom(image, 3))
		EXPECT_TRUE(centre.isApprox(image.pixelToWorld(Eigen::Vector3d(10, 10, 10)), 1e-9));
	// Even patches of this extent must go through the whole path and give one frame for each of
	// the three samples.
	huge.process(item);
	EXPECT_EQ(item.get<ImageElement>("image")->sis()->size(), 3);
}
