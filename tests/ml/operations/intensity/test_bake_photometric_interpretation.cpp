// BakePhotometricInterpretation: the worked examples, every pixel type, the display-option rules and the sets
// whose values give no range to mirror in.
#include "host/imaging/DisplayOptions.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/BakePhotometricInterpretationOperation.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Display options of the set: the slice view's and the volume view's invert flags (none: no such options).
	void setDisplay(SharedImageSet& set, std::optional<bool> slices, std::optional<bool> volume)
	{
		// An option left at nullopt creates no component, so a test can tell a set without display
		// options from one whose flag is false.
		if (slices)
			set.components().getOrCreate<DisplayOptions2d>().setInvert(*slices);
		if (volume)
			set.components().getOrCreate<DisplayOptions3d>().setInvert(*volume);
	}

	// Inverts the slice view alone, which is enough to make the operation mirror the pixels, and
	// leaves the set without volume view options.
	std::shared_ptr<SharedImageSet> inverted(std::vector<std::shared_ptr<SharedImage>> frames)
	{
		auto set = setOf(std::move(frames));
		setDisplay(*set, true, std::nullopt);
		return set;
	}
} // namespace

// Expected values follow (max - v) + min on intensities, with min and max taken over the finite
// values of the set, so the range stays the same while its ends change places.
TEST(BakePhotometricInterpretationOperation, MirrorsEveryFrameInTheRangeOfTheWholeSet)
{
	using ImageMathTest::Inf;
	struct Case
	{
		const char* what;
		std::vector<std::shared_ptr<SharedImage>> frames;
		std::vector<std::vector<double>> expected; ///< stored values per frame
	};
	// For 10, 20, 250 the value 20 becomes 250 - 20 + 10 = 240. With scale 2 the stored 2, 4, 10
	// are the intensities 1, 2, 5, which mirror to 5, 4, 1 and are stored as 10, 8, 2. For the
	// frames of different types the range is 0 to 100.5, so 40 becomes 60.5 and the 8-bit frame
	// stores 61.
	const Case cases[] = {
	    {"unsigned 8-bit at its extremes", {makeImage(PixelType::UByte, 3, 1, 1, 1, {10, 20, 250})}, {{250, 240, 10}}},
	    {"extremes over the whole set",
	     {makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 100}), makeImage(PixelType::UByte, 2, 1, 1, 1, {50, 200})},
	     {{200, 100}, {150, 0}}},
	    {"signed 8-bit", {makeImage(PixelType::Byte, 3, 1, 1, 1, {-128, 0, 127})}, {{127, -1, -128}}},
	    {"a constant frame", {makeImage(PixelType::Short, 2, 1, 1, 1, {7, 7})}, {{7, 7}}},
	    {"float in a set from 0 to 1",
	     {makeImage(PixelType::Float, 2, 1, 1, 1, {0.25, 1.0}), makeImage(PixelType::Float, 2, 1, 1, 1, {0, 0.5})},
	     {{0.75, 0}, {1, 0.5}}},
	    {"intensities through the scale", {makeImage(PixelType::Short, 3, 1, 1, 1, {2, 4, 10}, 0.0, 2.0)}, {{10, 8, 2}}},
	    {"unsigned 16-bit", {makeImage(PixelType::UShort, 3, 1, 1, 1, {0, 1000, 65535})}, {{65535, 64535, 0}}},
	    {"signed 32-bit", {makeImage(PixelType::Int, 3, 1, 1, 1, {-2147483648.0, 0, 2147483647})}, {{2147483647, -1, -2147483648.0}}},
	    {"unsigned 32-bit", {makeImage(PixelType::UInt, 3, 1, 1, 1, {0, 5, 4294967295.0})}, {{4294967295.0, 4294967290.0, 0}}},
	    {"double", {makeImage(PixelType::Double, 3, 1, 1, 1, {-1.5, 0.25, 8})}, {{8, 6.25, -1.5}}},
	    {"frames of different pixel types",
	     {makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 40}), makeImage(PixelType::Float, 1, 1, 1, 1, {100.5})},
	     {{101, 61}, {0}}},
	    // Infinities and NaN are no part of the range: the finite values mirror in it, infinities swap signs.
	    {"non-finite floats", {makeImage(PixelType::Float, 5, 1, 1, 1, {Inf, 1, 3, NaN, -Inf})}, {{-Inf, 3, 1, NaN, Inf}}},
	    // Without a finite value there is no range: the pixels stay.
	    {"only NaN", {makeImage(PixelType::Float, 2, 1, 1, 1, {NaN, NaN})}, {{NaN, NaN}}},
	    {"only infinities", {makeImage(PixelType::Double, 2, 1, 1, 1, {Inf, Inf})}, {{Inf, Inf}}},
	};
	for (const Case& c : cases)
	{
		auto set = inverted(c.frames);
		BakePhotometricInterpretationOperation op;
		// The returned pointer is the one passed in: the frames are mirrored in place, not in a
		// copy of the set.
		EXPECT_EQ(op.processImages(set), set) << c.what;
		// Tolerance 0 asks for exact values. The cases with NaN can't use a plain vector
		// comparison, because NaN is unequal to itself.
		for (size_t f = 0; f < c.expected.size(); ++f)
			expectValues(stored(*set->get(int(f))), c.expected[f], 0.0, c.what);
		// The flag is cleared even where the pixels stay as they were, as in the constant frame
		// and the sets without a finite value.
		EXPECT_FALSE(set->components().get<DisplayOptions2d>()->invert()) << c.what;
	}
}

TEST(BakePhotometricInterpretationOperation, FollowsTheDisplayOptions)
{
	const struct
	{
		const char* what;
		std::optional<bool> slices, volume;
		bool mirrored;
	} cases[] = {
	    {"slice view inverted, no volume view", true, std::nullopt, true},
	    {"no slice view, volume view inverted", std::nullopt, true, true},
	    {"both inverted", true, true, true},
	    {"neither inverted", false, false, false},
	    {"no display options", std::nullopt, std::nullopt, false},
	};
	for (const auto& c : cases)
	{
		// Mirrored, these become 10 - v, which is 9, 8, 1. Reversing the pixel order would give 9,
		// 2, 1, so the two can't be confused.
		auto set = setOf(makeImage(PixelType::UByte, 3, 1, 1, 1, {1, 2, 9}));
		setDisplay(*set, c.slices, c.volume);
		BakePhotometricInterpretationOperation op;
		EXPECT_EQ(op.processImages(set), set) << c.what;
		EXPECT_EQ(stored(*set->get(0)), (c.mirrored ? std::vector<double>{9, 8, 1} : std::vector<double>{1, 2, 9})) << c.what;
		// Flags are cleared, never made.
		EXPECT_EQ(set->components().get<DisplayOptions2d>() != nullptr, c.slices.has_value()) << c.what;
		EXPECT_EQ(set->components().get<DisplayOptions3d>() != nullptr, c.volume.has_value()) << c.what;
		// The component is null in the cases that never created it, so the flag is read only after
		// this check.
		if (auto* d2 = set->components().get<DisplayOptions2d>())
		{
			EXPECT_FALSE(d2->invert()) << c.what;
		}
		if (auto* d3 = set->components().get<DisplayOptions3d>())
		{
			EXPECT_FALSE(d3->invert()) << c.what;
		}
		// Baked once, the set is left alone.
		op.processImages(set);
		// A flag still set after the first run would mirror 9, 8, 1 back to 1, 2, 9 here.
		EXPECT_EQ(stored(*set->get(0)), (c.mirrored ? std::vector<double>{9, 8, 1} : std::vector<double>{1, 2, 9})) << c.what;
	}
}

TEST(BakePhotometricInterpretationOperation, RefusesBeforeChangingAnything)
{
	BakePhotometricInterpretationOperation op;
	// Several channels are refused whatever the display says.
	auto colour = setOf(makeImage(PixelType::UByte, 1, 1, 1, 3, {1, 2, 3}));
	// This set has no display options, so there is nothing to bake, and yet it is refused: the
	// channel check does not depend on the flags.
	EXPECT_EQ(operationError([&] { op.processImages(colour); }),
	          "[ML.BakePhotometricInterpretationOperation] BakePhotometricInterpretationOperation can't be applied to multichannel images");
	// The frame that fits comes first. Checking each frame just before writing it would already
	// have turned 0, 9 into 9, 0 when the second frame is refused.
	auto mixed = inverted({makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 9}), makeImage(PixelType::UByte, 1, 1, 1, 2, {1, 2})});
	EXPECT_NE(operationError([&] { op.processImages(mixed); }), "");
	EXPECT_EQ(stored(*mixed->get(0)), (std::vector<double>{0, 9}));
	// The flag must survive a refusal together with the pixels, since clearing it alone would
	// change how the set is shown.
	EXPECT_TRUE(mixed->components().get<DisplayOptions2d>()->invert());

	auto disagreeing = setOf(makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 9}));
	// Both components exist here and contradict each other. A missing component is no
	// contradiction, as the cases with a single view show.
	setDisplay(*disagreeing, true, false);
	EXPECT_EQ(operationError([&] { op.processImages(disagreeing); }),
	          "[ML.BakePhotometricInterpretationOperation] DisplayOptions2d and displayOptions3D have different invert values");
	EXPECT_EQ(stored(*disagreeing->get(0)), (std::vector<double>{0, 9}));
	EXPECT_TRUE(disagreeing->components().get<DisplayOptions2d>()->invert());
	EXPECT_FALSE(disagreeing->components().get<DisplayOptions3d>()->invert());

	// Null gives null; an empty set comes back as it is, its display still inverted.
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	auto empty = inverted({});
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_TRUE(empty->components().get<DisplayOptions2d>()->invert());
}

TEST(BakePhotometricInterpretationOperation, WritesSelectedFramesOnlyAndAnySliceCount)
{
	// The range is the whole set's; a frame outside the selection keeps its pixels.
	auto set = inverted({makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 100}), makeImage(PixelType::UByte, 2, 1, 1, 1, {50, 200})});
	// Frame 1 is mirrored in 0 to 200, the range that includes the unselected frame 0, so 50
	// becomes 150 and 200 becomes 0. Its own range would give 200 and 50.
	set->selection().setSelected(1, true);
	BakePhotometricInterpretationOperation().processImages(set);
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{0, 100}));
	EXPECT_EQ(stored(*set->get(1)), (std::vector<double>{150, 0}));

	// 8 and 9 slices, one thread or many: the element formula everywhere.
	const int threads = omp_get_max_threads();
	for (int slices : {8, 9})
		for (int n : {1, threads})
		{
			// The thread count outlives this loop, so the value saved above is put back at the end
			// of the test.
			omp_set_num_threads(n);
			const std::vector<double> values = ramp(40 * 30 * slices, 0.37, -100.0);
			auto volume = inverted({makeImage(PixelType::Float, 40, 30, slices, 1, values)});
			BakePhotometricInterpretationOperation().processImages(volume);
			// The ramp rises, so its first and last values are the extremes. They pass through
			// float because the frame holds them in single precision.
			const double lo = double(float(values.front())), hi = double(float(values.back()));
			std::vector<double> expected;
			// The comparison below is exact, so the reference keeps one order of steps: subtract
			// and add in double, then round once to float.
			for (double v : values)
				expected.push_back(double(float((hi - double(float(v))) + lo)));
			EXPECT_EQ(stored(*volume->get(0)), expected) << slices << " slices, " << n << " threads";
		}
	omp_set_num_threads(threads);
}

TEST(BakePhotometricInterpretationOperation, RunsByNameOnImageFieldsButNotLabels)
{
	// Empty properties are enough, as the operation is created here without any parameter.
	auto op = operationByName<BakePhotometricInterpretationOperation>("BakePhotometricInterpretation", Properties());
	ASSERT_NE(op, nullptr);
	DataItem item;
	item.set("image", inverted({makeImage(PixelType::UByte, 2, 1, 1, 1, {3, 5})}));
	item.set("label", inverted({makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 1})}));
	// Without this tag the field would be baked like the image, and the label values 0, 1 would
	// become 1, 0.
	item.get("label")->tagAsTarget();
	op->process(item);
	EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), (std::vector<double>{5, 3}));
	EXPECT_EQ(stored(*sisOf(item, "label")->get(0)), (std::vector<double>{0, 1}));
	// The skipped label keeps its flag as well, so its pixels and its display still belong
	// together.
	EXPECT_TRUE(sisOf(item, "label")->components().get<DisplayOptions2d>()->invert());
}
