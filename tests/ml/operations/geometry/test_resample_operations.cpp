// Resample, ResampleToInput and ResolutionReduction: the grids they produce and the values on them, checked
// against world ramps (a·world + b, which linear interpolation reproduces exactly) and block averages.
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/fixtures/GeometryOperationTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/operations/geometry/ResampleOperation.h"
#include "ml/operations/geometry/ResampleToInputOperation.h"
#include "ml/operations/geometry/ResolutionReductionOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// A different slope on each axis, one of them negative, so that swapped or mirrored axes
	// change the values.
	const Eigen::Vector3d kSlope(0.5, -1.25, 2.0);
	const double kOffset = 3.0;

	// The default placement is oblique and off-centre, so tests that don't care about the position
	// still exercise the full world transform.
	std::shared_ptr<SharedImageSet> rampSet(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
	                                        const Eigen::Matrix4d& toWorld = GeometryTest::placement(30, {1, 2, 3}, {4, -5, 6}))
	{
		return std::make_shared<SharedImageSet>(GeometryTest::worldRamp(dims, spacing, toWorld, kSlope, kOffset));
	}

	/// Every voxel of `out` whose world point lies at least half an input pixel inside the outermost pixel centres
	/// of `in` (where averaged sub-samples stay inside too) holds the ramp's value there; returns how many voxels
	/// were checked.
	int expectRampValues(const SharedImage& out, const SharedImage& in)
	{
		// Callers require more than zero, as a grid that misses the input entirely would otherwise
		// pass with nothing compared.
		int checked = 0;
		const ImageDescriptor& d = out.descriptor();
		const Eigen::Vector3i n = in.descriptor().dimensions();
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
				{
					const Eigen::Vector3d world = out.pixelToWorld(Eigen::Vector3d(x, y, z));
					const Eigen::Vector3d p = in.worldToPixel(world);
					// Pixel centres lie at whole numbers, so for 8 pixels the outermost centres
					// are 0 and 7 and positions from 0.5 to 6.5 count as inside. An axis with one
					// pixel has no neighbours to interpolate between, so there the point only has
					// to lie within that pixel. The 1e-9 keeps points that rounding pushes just
					// over the border.
					bool inside = true;
					for (int a = 0; a < 3; ++a)
						inside = inside && (n[a] == 1 ? std::abs(p[a]) < 0.5 : (p[a] >= 0.5 - 1e-9 && p[a] <= n[a] - 1.5 + 1e-9));
					if (!inside)
						continue;
					++checked;
					// The expected value comes from the world point alone, so an error in the
					// output's matrix or spacing shows up as a wrong value too.
					EXPECT_NEAR(GeometryTest::stored(out, x, y, z), kSlope.dot(world) + kOffset, 1e-9) << x << " " << y << " " << z;
				}
		return checked;
	}
} // namespace

TEST(ResampleOperation, FramesGetTheTargetSpacingAroundTheSameCentre)
{
	struct Case
	{
		Eigen::Vector3i dims;
		Eigen::Vector3d spacing;
		Eigen::Vector3d resolution;
		bool preserveExtent;
		Eigen::Vector3i expectedDims;
		Eigen::Vector3d expectedSpacing;
	};
	// Size is extent over target spacing: 8 / 0.5 = 16 and 6 / 0.5 = 12 for the plane, whose
	// single slice keeps its spacing of 1. For the volume it is 8 / 2 = 4, 6 / 2 = 3 and 4 · 2 / 4
	// = 2.
	const Case cases[] = {
	    // A plane ignores the third component, even a zero.
	    {{8, 6, 1}, {1, 1, 1}, {0.5, 0.5, 0}, true, {16, 12, 1}, {0.5, 0.5, 1}},
	    {{8, 6, 4}, {1, 1, 2}, {2, 2, 4}, true, {4, 3, 2}, {2, 2, 4}},
	    // Extent 5 at spacing 2: round(2.5) = 3 pixels, spread over the extent or kept at the target spacing.
	    {{5, 5, 1}, {1, 1, 1}, {2, 2, 1}, true, {3, 3, 1}, {5.0 / 3, 5.0 / 3, 1}},
	    {{5, 5, 1}, {1, 1, 1}, {2, 2, 1}, false, {3, 3, 1}, {2, 2, 1}},
	};
	for (const Case& c : cases)
	{
		const auto input = rampSet(c.dims, c.spacing);
		ResampleOperation op(c.resolution, c.preserveExtent);
		const auto out = op.processImages(input);
		ASSERT_TRUE(out && out != input);
		ASSERT_EQ(out->size(), 1);
		const SharedImage& frame = *out->get(0);
		EXPECT_EQ(frame.descriptor().dimensions(), c.expectedDims);
		EXPECT_TRUE(frame.descriptor().spacing.isApprox(c.expectedSpacing, 1e-12)) << frame.descriptor().spacing.transpose();
		EXPECT_TRUE(frame.matrixToWorld().isApprox(input->get(0)->matrixToWorld(), 1e-12));
		// Without the preserved extent only the grid is checked: 3 pixels of spacing 2 span 6
		// where the input spans 5, so the outer ones reach beyond it.
		if (c.preserveExtent)
		{
			EXPECT_GT(expectRampValues(frame, *input->get(0)), 0);
		}
	}
}

TEST(ResampleOperation, ResolutionThatIsNotPositiveReturnsTheInputAfterOneWarning)
{
	Log::ScopedCapture capture;
	const auto volume = rampSet({4, 4, 4}, {1, 1, 1});
	// The volume has four slices, so the zero counts here, while the plane in the test above
	// ignored it.
	ResampleOperation zeroZ(Eigen::Vector3d(0.5, 0.5, 0.0), true);
	EXPECT_EQ(zeroZ.processImages(volume), volume) << "a volume tests the third component";
	ResampleOperation op(Eigen::Vector3d(0, 1, 1), true);
	EXPECT_EQ(op.processImages(volume), volume);
	EXPECT_EQ(op.processImages(volume), volume);
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	// Two objects, two messages: the second run of op adds none, and neither does the null input.
	EXPECT_EQ(capture->count("Target resolution is 0 in one dimensions. Returning image without resampling."), 2)
	    << "once per operation object";
	// op has already given its warning, yet the error still comes: the once-only rule covers the
	// log and not the exception.
	op.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { op.processImages(volume); }),
	          "[ML.ResampleOperation] Target resolution is 0 in one dimensions. Returning image without resampling.");
}

TEST(ResampleOperation, AResolutionOfTwoNumbersSpacesPlanesAndIsRefusedForVolumes)
{
	// The text is set directly because how many numbers were written matters; a typed vector of
	// three could not tell "2 2" from three values.
	const auto configured = [](const std::string& resolution)
	{
		Properties p;
		p.setParamText("resolution", resolution, PropertiesDetail::Vector);
		return registeredOperations().create("Resample", p);
	};
	// One number spaces every axis.
	const auto one = configured("2");
	ASSERT_TRUE(one);
	EXPECT_EQ(one->process(rampSet({8, 6, 4}, {1, 1, 1}))->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 2));

	// Creation accepts two numbers, since only the frame decides whether a third is needed. The
	// refusal for volumes therefore comes from process and quotes that frame's spacing.
	const auto two = configured("2 2");
	ASSERT_TRUE(two);
	EXPECT_EQ(two->process(rampSet({8, 6, 1}, {1, 1, 1}))->get(0)->descriptor().dimensions(), Eigen::Vector3i(4, 3, 1));
	EXPECT_EQ(operationError([&] { two->process(rampSet({8, 6, 4}, {1, 1, 2.5})); }),
	          "[ML.ResampleOperation] 'resolution' [2, 2] gives two spacings for a volume of three axes (spacing 1 x 1 x 2.5): give three "
	          "numbers, such as [2, 2, 2.5] to keep the slice spacing, or one for every axis");
	// Written as given, so that what is written reads back to the same operation.
	EXPECT_EQ(two->configuration().paramText("resolution"), "2 2");
	// The round trip must keep the count of numbers. Had a third been filled in when writing, the
	// new operation would accept the volume and not throw.
	const auto again = registeredOperations().create("Resample", two->configuration());
	ASSERT_TRUE(again);
	EXPECT_THROW(again->process(rampSet({8, 6, 4}, {1, 1, 2.5})), OperationException);
	EXPECT_EQ(configured("2 2 3")->configuration().paramText("resolution"), "2 2 3");
}

TEST(ResampleOperation, LabelMapsAreSampledNearestAndPreserveExtentFollowsEveryCall)
{
	auto labels = makeLabelSet(4, 4);
	for (int x = 0; x < 4; ++x)
		for (int y = 0; y < 4; ++y)
			voxel<uint8_t>(*labels, x, y) = uint8_t(x < 2 ? 3 : 7);
	ResampleOperation op(Eigen::Vector3d(0.5, 0.5, 1), true);
	DataItem item;
	item.set("label", labels);
	item.get("label")->tagAsTarget();
	op.process(item);
	const auto out = imagesOf(item, "label");
	ASSERT_EQ(out->get(0)->descriptor().width, 8);
	// Output column 3 has its centre at input position 3.5 · 0.5 - 0.5 = 1.25. Linear
	// interpolation would give 3 · 0.75 + 7 · 0.25 = 4, a label that does not exist; the nearest
	// column, 1, holds 3.
	for (int x = 0; x < 8; ++x)
		EXPECT_EQ(voxel<uint8_t>(*out, x, 3), x < 4 ? 3 : 7) << "no blending of label values, x " << x;
	EXPECT_EQ(out->modality(), Data::LABEL);

	// Extent 3 at spacing 2: 2 pixels of spacing 1.5, or of spacing 2; the setting follows the parameter.
	const auto input = rampSet({3, 3, 1}, {1, 1, 1});
	ResampleOperation toggled(Eigen::Vector3d(2, 2, 1), false);
	EXPECT_EQ(toggled.processImages(input)->get(0)->descriptor().spacing.x(), 2.0);
	// Changed on an object that has already run, then changed back, so a value remembered from the
	// first call would be noticed.
	toggled.p_preserveExtent = true;
	EXPECT_EQ(toggled.processImages(input)->get(0)->descriptor().spacing.x(), 1.5);
	toggled.p_preserveExtent = false;
	EXPECT_EQ(toggled.processImages(input)->get(0)->descriptor().spacing.x(), 2.0);
}

TEST(ResampleToInputOperation, PredictionsGoBackOntoTheirReferenceGrid)
{
	const auto reference = rampSet({9, 7, 5}, {0.8, 1.1, 1.3}, GeometryTest::placement(20, {0, 0, 1}, {1, 2, 3}));
	// Coarser than the reference, turned 5 degrees further and slightly shifted, so the two grids
	// share no simple relation and the world positions have to be used.
	auto prediction = rampSet({5, 4, 3}, {1.6, 2.0, 2.2}, GeometryTest::placement(25, {0, 0, 1}, {1.2, 2.1, 2.9}));
	// The target grid travels with the data: the operation has no size parameter and finds the
	// reference in this component.
	prediction->components().add(std::make_unique<ReferenceImageDataComponent>(reference));
	ResampleToInputOperation op;
	const auto out = op.processImages(prediction);
	ASSERT_TRUE(out && out != prediction);
	const SharedImage& frame = *out->get(0);
	EXPECT_EQ(frame.descriptor().dimensions(), reference->get(0)->descriptor().dimensions());
	EXPECT_EQ(frame.descriptor().spacing, reference->get(0)->descriptor().spacing);
	EXPECT_TRUE(frame.matrixToWorld().isApprox(reference->get(0)->matrixToWorld(), 1e-12));
	// The values are checked against the prediction, which was sampled, and not against the
	// reference, which only lends its grid. Reference voxels outside the prediction's interior are
	// skipped.
	EXPECT_GT(expectRampValues(frame, *prediction->get(0)), 0);
}

TEST(ResampleToInputOperation, AMissingOrReleasedReferenceIsAnError)
{
	ResampleToInputOperation op;
	const auto bare = rampSet({4, 4, 1}, {1, 1, 1});
	EXPECT_EQ(operationError([&] { op.processImages(bare); }), "[ML.ResampleToInputOperation] no ReferenceImageDataComponent found");

	const std::string invalid = "[ML.ResampleToInputOperation] no valid reference in ReferenceImageDataComponent";
	auto released = rampSet({4, 4, 1}, {1, 1, 1});
	// The set owns the component; the pointer returned by add is only borrowed and is used while
	// the set is alive.
	auto* component = static_cast<ReferenceImageDataComponent*>(
	    released->components().add(std::make_unique<ReferenceImageDataComponent>(rampSet({8, 8, 1}, {1, 1, 1}))));
	// The component remains but its reference is gone, which has to give a different message from
	// a component that was never added.
	component->setReferenceImage(nullptr);
	EXPECT_EQ(operationError([&] { op.processImages(released); }), invalid);

	// A reference whose frames are gone offers no grid: never the silent "keep the input's grid".
	auto emptied = rampSet({4, 4, 1}, {1, 1, 1});
	emptied->components().add(std::make_unique<ReferenceImageDataComponent>(std::make_shared<SharedImageSet>()));
	EXPECT_EQ(operationError([&] { op.processImages(emptied); }), invalid);
}

TEST(ResolutionReductionOperation, DetailGoesTheGridStays)
{
	// A checkerboard of 0 and 2 averaged over 2×2 blocks is 1 everywhere, and stays 1 on the way back.
	auto board = std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 8, 1, 1)));
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 8; ++x)
			voxel<float>(*board, x, y) = float(2 * ((x + y) % 2));
	placeObliquely(*board->get(0));
	// Set after the placement, so the spacing is 1 whatever the placement left behind, and the
	// target spacing of 2 covers exactly 2×2 pixels.
	board->get(0)->setSpacing(Eigen::Vector3d(1, 1, 1));
	ResolutionReductionOperation op(Eigen::Vector3d(2, 2, 1));
	const auto out = op.processImages(board);
	ASSERT_TRUE(out && out != board);
	// Position and size must both return to the input's, since the coarser grid exists only
	// between the two resampling steps.
	EXPECT_TRUE(out->get(0)->descriptorWorld().isSpatiallyCompatible(board->get(0)->descriptorWorld(), 1e-12));
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), board->get(0)->descriptor().dimensions());
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 8; ++x)
			EXPECT_NEAR(voxel<float>(*out, x, y), 1.0f, 1e-6) << x << " " << y;

	// Stricter than ResampleOperation, which ignores the third component for planes and answers a
	// bad one with a warning and the unchanged input.
	EXPECT_EQ(operationError([] { ResolutionReductionOperation(Eigen::Vector3d(1, 1, 0)).processImages(rampSet({4, 4, 1}, {1, 1, 1})); }),
	          "[ML.ResolutionReductionOperation] 'target_spacing' must be positive")
	    << "checked for planes too";
}

TEST(ResolutionReductionOperation, LabelMapsOnlyWhenSelected)
{
	DataItem item;
	auto labels = makeLabelSet(4, 4);
	voxel<uint8_t>(*labels, 0, 0) = 5;
	item.set("label", labels);
	item.get("label")->tagAsTarget();
	ResolutionReductionOperation op(Eigen::Vector3d(2, 2, 1));
	op.process(item);
	// The very same set: a label map is not touched by default, even when it is tagged as the
	// target.
	EXPECT_EQ(imagesOf(item, "label"), labels);
	// Naming the field explicitly overrides that default, and the next run puts a new set into the
	// item.
	op.setActiveFields(std::set<std::string>{"label"});
	op.process(item);
	const auto out = imagesOf(item, "label");
	EXPECT_NE(out, labels);
	EXPECT_EQ(out->modality(), Data::LABEL);
	// Nearest there and back: the 2×2 block around the labelled voxel takes one of its values.
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 4; ++x)
			EXPECT_TRUE(voxel<uint8_t>(*out, x, y) == 0 || voxel<uint8_t>(*out, x, y) == 5);
}
