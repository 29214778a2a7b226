// The random crops, cut-out and deformation: their draws against the same draws made by hand from a generator
// of the same seed, the checks before anything is drawn, and what the twins then do.
#include "host/core/Random.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/RandomTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/random/RandomCropAroundLabelMapOperation.h"
#include "ml/operations/random/RandomCropOperation.h"
#include "ml/operations/random/RandomCutOutOperation.h"
#include "ml/operations/random/RandomDeformationOperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// A set of one single-channel frame. No voxel values are written, so the tests that use it
	// look at geometry and draws, not at intensities.
	std::shared_ptr<SharedImageSet> floatVolume(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
	{
		ImageDescriptor d(PixelType::Float, dims, 1);
		d.setSpacing(spacing);
		return std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(d));
	}
} // namespace

TEST(RandomCropOperation, CutsDrawnFractionsOffEachEnd)
{
	// The rows include a range of zero, a full range of 1 on one axis of a volume, and two flat
	// images, one of them with a large z range that must not cut its only slice.
	const struct
	{
		Eigen::Vector3d range;
		Eigen::Vector3i dims;
	} rows[] = {
	    {{0.2, 0.2, 0.0}, {100, 80, 1}},
	    {{0.0, 0.0, 0.0}, {30, 20, 1}},
	    {{0.5, 1.0, 0.6}, {40, 30, 20}},
	    {{0.3, 0.3, 0.9}, {25, 25, 1}},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.dims.transpose());
		RandomCropOperation random(r.range);
		random.seedRandomEngine(6);
		Random::Generator hand{uint64_t(6)};
		for (int call = 0; call < 20; ++call)
		{
			DataItem item;
			item.set("image", makeRampSet(r.dims.x(), r.dims.y(), r.dims.z()));
			random.process(item);
			hand.getUniformReal(0.0f, 1.0f);
			// Three fractions for the lower ends, then three for the upper ends; k % 3 picks the
			// axis. A range of 0.2 is halved to at most 0.1 per end, so 100 voxels lose at most 10
			// on each side.
			float a[6];
			for (int k = 0; k < 6; ++k)
				a[k] = hand.getUniformReal(0.0f, 0.5f * float(r.range[k % 3]));
			Eigen::Vector3i lower, upper;
			for (int i = 0; i < 3; ++i)
			{
				// Truncated to whole voxels: a fraction of 0.037 of 100 voxels cuts 3. The product
				// stays in single precision, since a double product near a whole number could
				// truncate to its neighbour.
				lower[i] = int(a[i] * float(r.dims[i]));
				upper[i] = int(a[i + 3] * float(r.dims[i]));
			}
			// A flat image still uses up its two z draws, which keeps the next call in step; their
			// result is dropped.
			if (r.dims.z() == 1)
				lower.z() = upper.z() = 0;
			// Both ends come off the same axis: 100 voxels with 3 and 7 cut leave 90, starting at
			// offset 3.
			const Eigen::Vector3i size = r.dims - lower - upper;
			ASSERT_EQ(random.twin().p_size.value(), size) << call;
			ASSERT_EQ(random.twin().p_offset.value(), lower) << call;
			// At most half the range of an axis goes from each end.
			for (int i = 0; i < 3; ++i)
				ASSERT_LE(lower[i], int(0.5 * r.range[i] * r.dims[i]));
			const SharedImage& cropped = *sisOf(item, "image")->get(0);
			ASSERT_EQ(cropped.descriptor().dimensions(), size) << call;
			// The first voxel of the crop must be the source voxel at the lower cut. Size alone
			// would not show a crop taken from the wrong end.
			ASSERT_EQ(voxelOf<float>(cropped, 0, 0, 0), rampValue(lower.x(), lower.y(), lower.z())) << call;
		}
	}
}

TEST(RandomCropOperation, RangesOutsideZeroToOneAndNoReference)
{
	using ImageMathTest::NaN;
	// One bad axis each time, on a different axis, so a check that looked at x alone would fail
	// here.
	for (const Eigen::Vector3d& range : {Eigen::Vector3d(1.5, 0, 0), Eigen::Vector3d(0, -0.1, 0), Eigen::Vector3d(0, 0, NaN)})
	{
		Properties p;
		p.setParam("crop_range", range);
		Log::ScopedCapture log;
		EXPECT_FALSE(RandomCropOperation().configure(p)) << range.transpose();
		EXPECT_TRUE(log->contains("Parameter 'crop_range' must hold fractions between 0 and 1", Log::Error));
	}
	Properties full;
	// The bound 1 is itself allowed on all axes.
	full.setParam("crop_range", Eigen::Vector3d(1, 1, 1));
	EXPECT_TRUE(RandomCropOperation().configure(full));
	initialisedPlugin();
	Log::ScopedCapture log;
	// Empty properties are not the same as std::nullopt: they are configured, and the required key
	// is then missing, so no operation comes back.
	EXPECT_EQ(getCppOperationFactory()->create("RandomCrop", Properties()), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'crop_range'"));

	// Only keypoints: a warning once, the crop keeps its settings.
	RandomCropOperation random(Eigen::Vector3d(0.5, 0.5, 0.5));
	// An item with keypoints alone has no image to take dimensions from. It is processed twice by
	// the same operation to show that the warning is not repeated.
	DataItem item;
	item.set("points", std::make_shared<KeypointSet>());
	random.process(item);
	random.process(item);
	EXPECT_EQ(log->count("No reference image element to compute the crop parameters."), 1);
	// The size still has its initial value of zero, so no crop was computed.
	EXPECT_EQ(random.twin().p_size.value(), Eigen::Vector3i::Zero());
}

TEST(RandomCropAroundLabelMapOperation, PicksOneOfTheLabelValuesUniformly)
{
	// Makes a row of six pixels with the given labels; the image beside it is a ramp of the same
	// size.
	const auto item = [](std::vector<double> labels)
	{
		DataItem out;
		out.set("image", makeRampSet(6, 1));
		auto label = setOf(makeImage(PixelType::UByte, 6, 1, 1, 1, labels));
		label->setModality(Data::LABEL);
		out.set("label", label);
		out.get("label")->tagAsTarget();
		return out;
	};
	RandomCropAroundLabelMapOperation random;
	random.seedRandomEngine(13);
	Random::Generator hand{uint64_t(13)};
	int counts[3] = {0, 0, 0};
	const int values[3] = {1, 2, 5};
	for (int call = 0; call < 300; ++call)
	{
		// The values to choose from are 1, 2 and 5. Background 0 is no candidate, and 2 counts
		// once although two pixels hold it.
		DataItem labelled = item({0, 5, 1, 0, 2, 2});
		random.process(labelled);
		hand.getUniformReal(0.0f, 1.0f);
		// Three values: the lowest two bits of the engine's output, again while they make 3.
		uint64_t k;
		do
			k = hand() & 3u;
		while (k >= 3);
		// The index runs through the values in ascending order, not in order of appearance: k = 2
		// means label 5, although 5 comes first in the map.
		ASSERT_EQ(random.twin().p_labelValues.value(), std::vector<int>{values[k]}) << call;
		++counts[k];
	}
	// A tolerance of 0.08 of 300 calls lets each count lie between 76 and 124, about three
	// standard deviations around 100. The seed is fixed, so the outcome does not vary between
	// runs.
	for (int c : counts)
		EXPECT_NEAR(c / 300.0, 1.0 / 3.0, 0.08);

	// One value: taken without a draw. None: label 1, with a warning.
	RandomCropAroundLabelMapOperation single;
	single.seedRandomEngine(2);
	DataItem one = item({0, 4, 4, 0, 0, 0});
	single.process(one);
	EXPECT_EQ(single.twin().p_labelValues.value(), std::vector<int>{4});
	// The engine stands where it stood after the gate, so a single candidate costs no draw.
	EXPECT_EQ(single.randomEngine(), afterGate(2).engine());
	Log::ScopedCapture log;
	DataItem empty = item({0, 0, 0, 0, 0, 0});
	// The drawing step is called by itself: the fallback label 1 does not occur in this map, and
	// cropping around it is not what is tested here.
	EXPECT_NO_THROW(single.randomizeOperation(empty));
	EXPECT_TRUE(log->contains("Empty label map provided to the algorithm", Log::Warning));
	// The twin held 4 from the item before, so 1 shows that the fallback was written and not left
	// over.
	EXPECT_EQ(single.twin().p_labelValues.value(), std::vector<int>{1});
}

TEST(RandomCropAroundLabelMapOperation, ExactlyOneSingleFrameLabelMap)
{
	const std::string prefix = "[ML.RandomCropAroundLabelMapOperation] ";
	RandomCropAroundLabelMapOperation random;
	const auto imageOnly = []
	{
		DataItem item;
		item.set("image", makeRampSet(4, 4));
		return item;
	};
	DataItem none = imageOnly();
	EXPECT_EQ(operationError([&] { random.process(none); }), prefix + "There must be exactly one label input");
	DataItem two = imageOnly();
	// Both elements carry the target tag, which makes two candidates; the untagged image does not
	// count.
	for (const std::string name : {"a", "b"})
	{
		two.set(name, makeLabelSet(4, 4));
		two.get(name)->tagAsTarget();
	}
	EXPECT_EQ(operationError([&] { random.process(two); }), prefix + "There must be exactly one label input");
	DataItem frames = imageOnly();
	auto labels = makeLabelSet(4, 4);
	// Two more frames make the label set longer than the single frame the operation accepts.
	labels->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1, 1)));
	labels->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1, 1)));
	frames.set("label", labels);
	frames.get("label")->tagAsTarget();
	EXPECT_EQ(operationError([&] { random.process(frames); }), prefix + "Only single-image labels supported");
	// The twin's own keys come through the wrapper.
	Properties p;
	p.setParam("margin", 3);
	p.setParam("reorder", true);
	ASSERT_TRUE(random.configure(p));
	EXPECT_EQ(random.twin().p_margin.value(), 3);
	EXPECT_TRUE(random.twin().p_reorder.value());
	// The chosen value is drawn per item, so it is no key of the configuration, while margin and
	// reorder are.
	EXPECT_FALSE(random.configuration().contains("label_values"));
}

TEST(RandomCutOutOperation, BoxesDrawnInOrderInsideTheImage)
{
	// Fractions 0.1 to 0.2 of a 100 × 100 × 50 volume of spacing (1, 1, 2): 10 to 20 mm along every axis.
	RandomCutOutOperation random(Eigen::Vector3d::Constant(0.1), Eigen::Vector3d::Constant(0.2), Eigen::Vector2f(-3, 4),
	                             Eigen::Vector2i(1, 4), ParamUnit::Fraction);
	random.seedRandomEngine(23);
	Random::Generator hand{uint64_t(23)};
	// In voxels. The 50 slices of 2 mm span 100 mm, so the fractions give the same 10 to 20 mm
	// along z as along x and y.
	const Eigen::Vector3i dims(100, 100, 50);
	const Eigen::Vector3d spacing(1, 1, 2);
	for (int call = 0; call < 10; ++call)
	{
		DataItem item = itemOf(floatVolume(dims, spacing));
		random.process(item);
		hand.getUniformReal(0.0f, 1.0f);
		const int n = hand.getUniformInteger(1, 4);
		// The draws go list by list: all fill values, then all sizes, then all offsets. Drawing
		// box by box would give the same results for one box but not for several.
		std::vector<float> fills;
		for (int j = 0; j < n; ++j)
			fills.push_back(hand.getUniformReal(-3.0f, 4.0f));
		std::vector<Eigen::Vector3d> sizes(static_cast<size_t>(n)), offsets(static_cast<size_t>(n));
		for (auto& s : sizes)
			for (int a = 0; a < 3; ++a)
				s[a] = hand.getUniformReal(10.0, 20.0);
		// Offsets are voxel indices, bounded by the last place where the box still fits. A z size
		// of 15 mm at 2 mm spacing covers int(7.5) = 7 voxels, which leaves 50 - 7 = 43 as the
		// bound.
		for (int j = 0; j < n; ++j)
			for (int a = 0; a < 3; ++a)
				offsets[size_t(j)][a] = hand.getUniformInteger(0, dims[a] - int(std::trunc(sizes[size_t(j)][a] / spacing[a])));
		ASSERT_EQ(random.twin().p_fillValue.value(), fills) << call;
		ASSERT_EQ(random.twin().p_size.value(), sizes) << call;
		ASSERT_EQ(random.twin().p_offset.value(), offsets) << call;
		// The ranges were fractions, but the twin receives sizes in millimetres and offsets in
		// voxels. Its units must be set with the values, or it would read them wrongly.
		EXPECT_EQ(random.twin().p_sizeUnits.value(), ParamUnit::MM);
		EXPECT_EQ(random.twin().p_offsetUnits.value(), ParamUnit::Voxel);
		for (int j = 0; j < n; ++j)
			for (int a = 0; a < 3; ++a)
				ASSERT_LE(offsets[size_t(j)][a] + std::trunc(sizes[size_t(j)][a] / spacing[a]), dims[a]);
	}

	// No boxes: nothing changes.
	RandomCutOutOperation none;
	// The default construction asks for zero boxes, so the list of sizes ends up empty and the
	// pixels keep their values.
	DataItem item = itemOf(setOf(makeImage(PixelType::Float, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6})));
	none.process(item);
	EXPECT_TRUE(none.twin().p_size.value().empty());
	EXPECT_EQ(intensities(*sisOf(item, "image")), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(RandomCutOutOperation, BoundsAreCheckedAndWidened)
{
	const std::string prefix = "[ML.RandomCutOutOperation] ";
	// Each row breaks one rule and keeps the others, so the message can come from that rule alone.
	// The units row casts a number to the enum to reach the refusal of a unit that is not handled.
	const struct
	{
		std::string name;
		Eigen::Vector3d lower, upper;
		Eigen::Vector2f values;
		Eigen::Vector2i numbers;
		ParamUnit units;
		std::string error;
	} refused[] = {
	    {"numbers", {1, 1, 1}, {2, 2, 2}, {0, 1}, {2, 1}, ParamUnit::MM, "lower bound of number of cutouts higher than upper bound."},
	    {"values", {1, 1, 1}, {2, 2, 2}, {1, 0}, {1, 1}, ParamUnit::MM, "lower bound of cutout fill value higher than upper bound."},
	    {"sizes", {3, 1, 1}, {2, 2, 2}, {0, 1}, {1, 1}, ParamUnit::MM, "lower bound of cutout size higher than upper bound."},
	    {"units", {1, 1, 1}, {2, 2, 2}, {0, 1}, {1, 1}, static_cast<ParamUnit>(7), "Cutout size units not supported"},
	    // A negative count would size the lists of boxes by a wrapped number.
	    {"negative numbers",
	     {1, 1, 1},
	     {2, 2, 2},
	     {0, 1},
	     {-3, -2},
	     ParamUnit::MM,
	     "Parameter 'cutout_number_range' must not be negative, got [-3, -2]"},
	};
	for (const auto& r : refused)
	{
		SCOPED_TRACE(r.name);
		// Construction accepts the bad values; the refusal comes when an item is processed.
		RandomCutOutOperation random(r.lower, r.upper, r.values, r.numbers, r.units);
		random.seedRandomEngine(1);
		DataItem item = itemOf(floatVolume({10, 10, 10}));
		EXPECT_EQ(operationError([&] { random.process(item); }), prefix + r.error);
		// Nothing was drawn after the gate, nothing set.
		EXPECT_EQ(random.randomEngine(), afterGate(1).engine());
		// One box of (1, 1, 1) is the twin's initial size, so nothing was written before the
		// refusal.
		EXPECT_EQ(random.twin().p_size.value(), std::vector<Eigen::Vector3d>{Eigen::Vector3d::Ones()});

		// The count and the fill values need no image: configured, they are refused before anything runs (sizes
		// wait for the image, whose units and dimension they depend on).
		if (r.name == "units")
			continue;
		// A reversed size range is the one case here that configure accepts; it is refused when an
		// item arrives, as shown above.
		const bool known = r.name != "sizes";
		Properties p = random.configuration();
		Log::ScopedCapture log;
		EXPECT_EQ(RandomCutOutOperation().configure(p), !known);
		if (known)
		{
			EXPECT_TRUE(log->contains(r.error, Log::Error));
		}
	}

	// The last two fields are the bounds that the sizes are really drawn from. In the first row y
	// alone is too small (1 mm against a spacing of 2), yet the whole lower bound becomes the
	// spacing, so x and z drop from 3 to 1.
	const struct
	{
		std::string name;
		Eigen::Vector3d lower, upper;
		std::string warning;
		Eigen::Vector3d drawnLower, drawnUpper;
	} widened[] = {
	    // Spacing (1, 2, 1), extent (10, 20, 10) mm.
	    {"lower below the spacing on one axis",
	     {3, 1, 3},
	     {5, 5, 5},
	     "lower bound cutout size is smaller than spacing. Lower bound size is set to spacing size.",
	     {1, 2, 1},
	     {5, 5, 5}},
	    {"both below the spacing",
	     {0.5, 0.5, 0.5},
	     {0.5, 0.5, 0.5},
	     "lower bound and upper bound cutout sizes are smaller than spacing. Size sampled uniformly within image size.",
	     {1, 2, 1},
	     {10, 20, 10}},
	    {"upper beyond the image",
	     {2, 2, 2},
	     {4, 40, 4},
	     "upper bound of random cutout size exceeds image dimensions. Size sampled randomly within image size.",
	     {1, 2, 1},
	     {10, 20, 10}},
	};
	for (const auto& r : widened)
	{
		SCOPED_TRACE(r.name);
		RandomCutOutOperation random(r.lower, r.upper, {0, 1}, {1, 1}, ParamUnit::MM);
		random.seedRandomEngine(4);
		Log::ScopedCapture log;
		DataItem item = itemOf(floatVolume({10, 10, 10}, {1, 2, 1}));
		random.process(item);
		EXPECT_TRUE(log->contains(r.warning, Log::Warning));
		Random::Generator hand = afterGate(4);
		// The count is drawn even for the fixed range (1, 1), followed by the fill value. Both
		// calls keep the generator in step for the sizes.
		hand.getUniformInteger(1, 1);
		hand.getUniformReal(0.0f, 1.0f);
		Eigen::Vector3d size;
		for (int a = 0; a < 3; ++a)
			size[a] = hand.getUniformReal(r.drawnLower[a], r.drawnUpper[a]);
		EXPECT_EQ(random.twin().p_size.value(), std::vector<Eigen::Vector3d>{size});
		// Under the error setting the warning stops the draw.
		RandomCutOutOperation strict(r.lower, r.upper, {0, 1}, {1, 1}, ParamUnit::MM);
		strict.setErrorOnUnexpectedBehaviour(true);
		EXPECT_EQ(operationError([&] { strict.process(item); }), prefix + r.warning);
		EXPECT_EQ(strict.twin().p_size.value(), std::vector<Eigen::Vector3d>{Eigen::Vector3d::Ones()});
	}

	// A 2-D image: z sizes of 1 mm, z offsets 0.
	RandomCutOutOperation planar({1, 1, 0}, {3, 3, 0}, {0, 1}, {3, 3}, ParamUnit::Voxel);
	DataItem item = itemOf(floatVolume({8, 8, 1}));
	planar.process(item);
	for (const auto& size : planar.twin().p_size.value())
		EXPECT_EQ(size.z(), 1.0);
	for (const auto& offset : planar.twin().p_offset.value())
		EXPECT_EQ(offset.z(), 0.0);

	// A reference without images changes nothing and warns about nothing.
	RandomCutOutOperation points({1, 1, 1}, {2, 2, 2}, {0, 1}, {1, 1}, ParamUnit::MM);
	DataItem keypoints;
	keypoints.set("points", std::make_shared<KeypointSet>());
	Log::ScopedCapture log;
	points.process(keypoints);
	EXPECT_EQ(points.twin().p_size.value(), std::vector<Eigen::Vector3d>{Eigen::Vector3d::Ones()});
	// The three warnings about widened bounds all contain this word, so its absence rules them
	// out.
	EXPECT_FALSE(log->contains("cutout"));
}

TEST(RandomDeformationOperation, DisplacementsOfEveryControlPoint)
{
	RandomDeformationOperation random(Eigen::Vector3i(2, 3, 4), 1.5f);
	random.seedRandomEngine(8);
	Random::Generator hand{uint64_t(8)};
	// Captures `hand` by reference and moves it on, so each call must follow the matching
	// process() call in the same order.
	const auto draw = [&](bool planar, int points)
	{
		hand.getUniformReal(0.0f, 1.0f);
		// Starting from zero leaves z at 0 for flat images, where no z draw is made. A draw made
		// and ignored would shift the volume that follows.
		std::vector<Eigen::Vector3f> expected(size_t(points), Eigen::Vector3f::Zero());
		for (auto& d : expected)
		{
			d.x() = hand.getUniformReal(-1.5f, 1.5f);
			d.y() = hand.getUniformReal(-1.5f, 1.5f);
			if (!planar)
				d.z() = hand.getUniformReal(-1.5f, 1.5f);
		}
		return expected;
	};

	// A volume: 3 · 4 · 5 points of three draws; a 2-D image: 3 · 4 points of two, z = 0; a volume again: 60.
	DataItem item = itemOf(floatVolume({6, 7, 8}));
	random.process(item);
	// Each axis has one control point more than subdivisions: (2, 3, 4) gives 3 · 4 · 5 = 60
	// points and 180 draws.
	EXPECT_EQ(random.twin().p_displacements.value(), draw(false, 60));
	DataItem flat = itemOf(floatVolume({6, 7, 1}));
	Log::ScopedCapture log;
	random.process(flat);
	EXPECT_EQ(random.twin().p_displacements.value(), draw(true, 12));
	EXPECT_FALSE(log->contains("control points have been specified for z dimension"));
	// The flat image must not lower the z subdivisions in the twin's settings; if it did, the next
	// volume would get fewer than 60 points.
	EXPECT_EQ(random.twin().p_numSubdivisions.value(), Eigen::Vector3i(2, 3, 4));
	DataItem again = itemOf(floatVolume({6, 7, 8}));
	random.process(again);
	EXPECT_EQ(random.twin().p_displacements.value(), draw(false, 60));

	// No displacement: every point stays.
	RandomDeformationOperation still(Eigen::Vector3i(1, 1, 1), 0.0f);
	DataItem ramp;
	ramp.set("image", makeRampSet(5, 4, 3));
	still.process(ramp);
	for (const auto& d : still.twin().p_displacements.value())
		EXPECT_EQ(d, Eigen::Vector3f::Zero());
	// With all displacements zero the voxel must keep its exact value; no tolerance is given.
	EXPECT_EQ(voxelOf<float>(*sisOf(ramp, "image")->get(0), 2, 1, 1), rampValue(2, 1, 1));

	// Made by name: subdivisions (1, 1, 1), displacement 1, and the displacements are no key of its configuration.
	initialisedPlugin();
	auto made = getCppOperationFactory()->create("RandomDeformation", std::nullopt);
	ASSERT_TRUE(made);
	auto* byName = dynamic_cast<RandomDeformationOperation*>(made.get());
	ASSERT_TRUE(byName);
	EXPECT_EQ(byName->twin().p_numSubdivisions.value(), Eigen::Vector3i(1, 1, 1));
	EXPECT_EQ(byName->p_maxAbsDisplacement.value(), 1.0f);
	// The displacements are drawn anew per item, so writing them out would fix one random result
	// in the configuration.
	EXPECT_FALSE(byName->configuration().contains("displacements"));
	Properties p;
	p.setParam("max_abs_displacement", 2.0f);
	p.setParam("num_subdivisions", Eigen::Vector3i(2, 2, 2));
	EXPECT_TRUE(byName->configure(p));
}
