// Clip and AdjustShiftScale: worked examples on every pixel type, the saturating store, the checks of their
// parameters and lists, and construction by name.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/operations/intensity/AdjustShiftScaleOperation.h"
#include "ml/operations/intensity/ClipOperation.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using ImageMathTest::Inf;

	struct ClipCase
	{
		const char* what;
		PixelType type;
		std::vector<double> values;
		// The bounds are single precision whatever the pixel type, which shows on doubles: a bound
		// of 0.1f is stored as double(0.1f), not as 0.1.
		float min, max;
		std::vector<double> expected; ///< stored values
		// The shift is last and has a default, so cases whose stored values equal their
		// intensities can leave it out.
		double shift = 0.0;
	};
} // namespace

TEST(ClipOperation, ClampsIntensitiesAndStoresSaturating)
{
	// Each value becomes min(max(v, lower), upper), so crossed bounds of 5 and 2 give 2
	// everywhere. The result is then rounded and saturated: 0 raised to 0.5 is stored as 1, and a
	// bound of -1 in an unsigned type as 0. With shift 1024 the stored 0 is the intensity -1024,
	// which is clipped to -1000 and stored as 24.
	const ClipCase cases[] = {
	    {"float", PixelType::Float, {-2, 0.5, 3}, 0.0f, 1.0f, {0, 0.5, 1}},
	    {"min above max gives max", PixelType::Float, {-2, 0.5, 3}, 5.0f, 2.0f, {2, 2, 2}},
	    {"min equal to max", PixelType::Short, {-2, 7, 3}, 4.0f, 4.0f, {4, 4, 4}},
	    {"NaN stays, infinities are bounded", PixelType::Float, {NaN, Inf, -Inf}, -1.0f, 1.0f, {NaN, 1, -1}},
	    {"bounds beyond the type saturate", PixelType::UByte, {0, 7, 255}, -5.0f, -1.0f, {0, 0, 0}},
	    {"halves round away from zero", PixelType::UByte, {0, 3, 2}, 0.5f, 2.5f, {1, 3, 2}},
	    {"int32 saturates", PixelType::Int, {0, 5}, 3e9f, 4e9f, {2147483647, 2147483647}},
	    {"single-precision bound on doubles", PixelType::Double, {0.05, 0.2}, 0.0f, 0.1f, {0.05, double(0.1f)}},
	    {"bounds on intensities", PixelType::UShort, {0, 24, 1000, 2024, 3000}, -1000.0f, 1000.0f, {24, 24, 1000, 2024, 2024}, 1024.0},
	};
	for (const auto& c : cases)
	{
		// Each case is a single row of pixels, as wide as its list of values.
		auto set = setOf(makeImage(c.type, int(c.values.size()), 1, 1, 1, c.values, c.shift));
		ClipOperation clip(c.min, c.max);
		// The device is pinned, so that the exact comparison below judges the CPU computation
		// alone.
		clip.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(clip.processImages(set), set) << c.what;
		// Compares through the helper because one case expects NaN, which a plain vector
		// comparison would never accept.
		expectValues(stored(*set->get(0)), c.expected, 0.0, c.what);
	}
}

TEST(ClipOperation, ConstructionConfigurationAndFields)
{
	// Created without properties, the operation has the bounds 0 and 1.
	const auto byName = operationByName<ClipOperation>("Clip");
	ASSERT_TRUE(byName);
	EXPECT_EQ(byName->p_min.value(), 0.0f);
	EXPECT_EQ(byName->p_max.value(), 1.0f);

	ClipOperation clip;
	Properties onlyMax;
	onlyMax.setParam("max", 2.0);
	// The default of 0 does not stand in for a missing 'min': once properties are given, both
	// bounds have to be there.
	expectConfiguration(clip, onlyMax, false, {"Missing required configure parameter 'min'"});
	Properties notFinite;
	notFinite.setParam("min", 0.0);
	// The lower bound is valid here, so the refusal can come only from the NaN.
	notFinite.setParam("max", NaN);
	expectConfiguration(clip, notFinite, false, {"Parameter 'max' must be a finite number"});
	// A value set from code is refused before any pixel is touched.
	clip.p_min = std::numeric_limits<float>::infinity();
	auto set = setOf(makeImage(PixelType::Float, 2, 1, 1, 1, {-1, 5}));
	// Assigning the parameter directly goes around the configuration check above, so processing
	// has to check again. The message then also tells the value it got.
	EXPECT_EQ(operationError([&] { clip.processImages(set); }), "[ML.ClipOperation] Parameter 'min' must be a finite number, got inf");
	// Neither -1 nor 5 has moved, so the check ran before the loop over the pixels.
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{-1, 5}));

	// Vectors are clipped like images; labels stay under the default policy.
	DataItem item;
	item.set("image", setOf(makeImage(PixelType::Float, 2, 2, 1, 1, {-1, 0, 2, 3})));
	// A single pixel with two channels serves as the vector field; both of its channels are
	// clipped.
	item.set("vector", setOf(makeImage(PixelType::Float, 1, 1, 1, 2, {-1, 3})));
	item.set("label", setOf(makeImage(PixelType::UByte, 2, 2, 1, 1, {0, 1, 2, 3})));
	item.get("label")->tagAsTarget();
	// Clipping the label to 0 to 1 would merge its values 2 and 3 into 1, which the last of the
	// three checks below would catch.
	ClipOperation(0.0f, 1.0f).process(item);
	EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), (std::vector<double>{0, 0, 1, 1}));
	EXPECT_EQ(stored(*sisOf(item, "vector")->get(0)), (std::vector<double>{0, 1}));
	EXPECT_EQ(stored(*sisOf(item, "label")->get(0)), (std::vector<double>{0, 1, 2, 3}));

	// A null or empty set comes back with the base's warning.
	Log::ScopedCapture log;
	// The capture is opened before this call, since it has to be listening when the warning is
	// written.
	EXPECT_EQ(ClipOperation().processImages(nullptr), nullptr);
	EXPECT_TRUE(log->contains("Input SharedImageSet is nullptr."));
}

TEST(AdjustShiftScaleOperation, WorkedExamplesOnEveryPixelType)
{
	struct Case
	{
		const char* what;
		PixelType type;
		std::vector<double> values;
		// Each list holds one value per channel, or a single value that serves them all.
		std::vector<double> shift, scale;
		std::vector<double> expected;
		int channels = 1;
		double imageShift = 0.0;
	};
	// The result is (v + shift) / scale on intensities, so 4 with shift 10 and scale 2 gives 7.
	// Halves round away from zero: 5 / 2 is stored as 3, and -5 / 2 as -3. With an image shift of
	// 1024 the stored 1124 is the intensity 100, which becomes 50 and is stored as 1074.
	const Case cases[] = {
	    {"float", PixelType::Float, {4}, {10}, {2}, {7}},
	    {"halves away from zero", PixelType::UByte, {5, 3}, {0}, {2}, {3, 2}},
	    {"signed halves", PixelType::Byte, {-5}, {0}, {2}, {-3}},
	    {"below 0 saturates", PixelType::UByte, {5}, {-10}, {1}, {0}},
	    {"above 255 saturates", PixelType::UByte, {200}, {100}, {1}, {255}},
	    {"16-bit saturates", PixelType::Short, {30000}, {10000}, {1}, {32767}},
	    {"uint32 below 0", PixelType::UInt, {5}, {-10}, {1}, {0}},
	    {"int32 saturates", PixelType::Int, {2147483000}, {1000}, {1}, {2147483647}},
	    {"intensities through the image's shift", PixelType::UShort, {1124}, {0}, {2}, {1074}, 1, 1024.0},
	    {"per channel", PixelType::Float, {10, 10, 10}, {1, 2, 3}, {1, 1, 2}, {11, 12, 6.5}, 3},
	    {"one value for every channel", PixelType::Short, {10, 20}, {1}, {-1}, {-11, -21}, 2},
	    {"more channels than the GPU holds",
	     PixelType::Float,
	     {1, 2, 3, 4, 5},
	     {1, 1, 1, 1, 1},
	     {1, 2, 3, 4, 5},
	     {2, 1.5, 4.0 / 3, 1.25, 1.2},
	     5},
	};
	for (const auto& c : cases)
	{
		// The value list holds pixels times channels, so the width is its size divided by the
		// channel count.
		auto set = setOf(makeImage(c.type, int(c.values.size()) / c.channels, 1, 1, c.channels, c.values, c.imageShift));
		AdjustShiftScaleOperation op(c.shift, c.scale);
		EXPECT_EQ(op.processImages(set), set) << c.what;
		// Float results such as 4 / 3 and 1.2 have no exact single-precision form and get a small
		// tolerance. The other types must match exactly.
		expectValues(stored(*set->get(0)), c.expected, c.type == PixelType::Float ? 1e-6 : 0.0, c.what);
	}

	// Volumes below and from 9 slices (serial and parallel loops) agree.
	for (int slices : {8, 9})
	{
		// Six pixels per slice, with the value 3i - 20 at element i, cover negative and positive
		// inputs as well as halves.
		auto set = setOf(makeImage(PixelType::Short, 3, 2, slices, 1, ramp(size_t(6 * slices), 3.0, -20.0)));
		AdjustShiftScaleOperation({1.0}, {2.0}).processImages(set);
		const auto v = stored(*set->get(0));
		// std::round takes halves away from zero, as the store does: element 0 is (-20 + 1) / 2 =
		// -9.5, expected as -10.
		for (size_t i = 0; i < v.size(); ++i)
			EXPECT_EQ(v[i], std::round((3.0 * double(i) - 20.0 + 1.0) / 2.0)) << slices << " slices, element " << i;
	}
}

TEST(AdjustShiftScaleOperation, WarnsOnceWhereRoundingChangesMostValuesOfAnIntegerImage)
{
	// A CT window brought to [0, 1] in 16 bits keeps only 0 and 1; rounding that changes half the values or fewer, float
	// images and shifts that keep whole numbers whole are no cause.
	const std::vector<double> hounsfield = {-1000, -400, -150, 0, 40, 350, 999, 1000};
	// The limit lies above one half: halving 1, 2, 3, 4 changes two of four values and stays
	// silent, while halving 1, 3, 5, 6 changes three of four and warns. In the case per channel
	// only 10 / 4 = 2.5 is changed, one value in four; dividing both channels by 4 would change
	// three.
	const struct
	{
		const char* what;
		PixelType type;
		std::vector<double> values, shift, scale;
		double imageShift;
		std::string warning; ///< empty: none
	} cases[] = {
	    {"a CT window in 16 bits",
	     PixelType::Short,
	     hounsfield,
	     {1000},
	     {2000},
	     0.0,
	     "AdjustShiftScale keeps the pixel type, and rounding to Short (signed 16-bit) changes 75 % of the values: the results, from 0 to "
	     "1, are stored as whole numbers. Put MakeFloat before it to keep them."},
	    {"the same on floats", PixelType::Float, hounsfield, {1000}, {2000}, 0.0, ""},
	    {"whole shifts", PixelType::Short, hounsfield, {24}, {-1}, 0.0, ""},
	    {"halving changes the odd half", PixelType::UByte, {1, 2, 3, 4}, {0}, {2}, 0.0, ""},
	    {"halving odd values",
	     PixelType::UByte,
	     {1, 3, 5, 6},
	     {0},
	     {2},
	     0.0,
	     "AdjustShiftScale keeps the pixel type, and rounding to UByte (unsigned 8-bit) changes 75 % of the values: the results, from 0.5 "
	     "to 3, are stored as whole numbers. Put MakeFloat before it to keep them."},
	    // What is rounded is the stored value: with the image's shift of 0.5, whole intensities are stored as halves.
	    {"stored units decide",
	     PixelType::UShort,
	     {1124, 1126},
	     {0.5},
	     {1},
	     0.5,
	     "AdjustShiftScale keeps the pixel type, and rounding to UShort (unsigned 16-bit) changes 100 % of the values: the results, from "
	     "1124 to 1126, are stored as whole numbers. Put MakeFloat before it to keep them."},
	    {"stored halves made whole", PixelType::UShort, {1124, 1126}, {0}, {1}, 0.5, ""},
	    {"per channel", PixelType::Short, {10, 11, 20, 21}, {0, 0}, {4, 1}, 0.0, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Created outside the loop over the runs, because the operation object has to remember
		// that it has already warned.
		AdjustShiftScaleOperation op(c.shift, c.scale);
		const int channels = int(c.shift.size());
		for (int run = 0; run < 2; ++run)
		{
			// Each run gets a capture of its own, so the second count does not include the warning
			// of the first run.
			Log::ScopedCapture log;
			// The image is built anew for each run, since the operation writes in place. The
			// second run thus meets the same values and would warn again if nothing were
			// remembered.
			op.processImages(setOf(makeImage(c.type, int(c.values.size()) / channels, 1, 1, channels, c.values, c.imageShift)));
			const bool once = run == 0 && !c.warning.empty();
			// Counting by the opening words also catches a warning with other numbers, which
			// matters in the cases that expect none.
			EXPECT_EQ(countOf(log.sink(), "AdjustShiftScale keeps the pixel type", Log::Warning), once ? 1 : 0);
			if (once)
			{
				EXPECT_TRUE(log->contains(c.warning, Log::Warning));
			}
		}
	}
}

TEST(AdjustShiftScaleOperation, ListsThatDoNotFitAreRefusedBeforeAnyFrameIsWritten)
{
	struct Case
	{
		std::vector<double> shift, scale;
		std::string message;
	};
	// With three channels a list of 1 or 3 values fits. Lists of 1 and 3 each fit alone but differ
	// in size, which has a message of its own. In the first case both rules are broken, and the
	// complaint about 'shift' is the one reported.
	const Case cases[] = {
	    {{1, 2}, {1, 1, 1}, "the size of 'shift' must be 1 or match the image channels"},
	    {{}, {1}, "the size of 'shift' must be 1 or match the image channels"},
	    {{1}, {1, 2}, "the size of 'scale' must be 1 or match the image channels"},
	    {{1}, {1, 2, 3}, "the size of 'shift' and 'scale' must be equal"},
	    {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, "the size of 'shift' must be 1 or match the image channels"},
	};
	for (const auto& c : cases)
	{
		// The first frame fits every list of three; the second frame has one channel.
		auto set = setOf({makeImage(PixelType::Float, 1, 1, 1, 3, {1, 2, 3}), makeImage(PixelType::Float, 1, 1, 1, 3, {4, 5, 6})});
		auto wrong = setOf({makeImage(PixelType::Float, 1, 1, 1, 3, {1, 2, 3}), makeImage(PixelType::Float, 2, 1, 1, 1, {4, 5})});
		AdjustShiftScaleOperation op(c.shift, c.scale);
		EXPECT_EQ(operationError([&] { op.processImages(set); }), "[ML.AdjustShiftScaleOperation] " + c.message);
		// The first frame still holds its input, so the refusal came before any write to it.
		EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{1, 2, 3}));
		if (c.shift.size() == 3 && c.scale.size() == 3)
		{
			EXPECT_NE(operationError([&] { op.processImages(wrong); }), "");
		}
	}
	AdjustShiftScaleOperation threes({1, 1, 1}, {1, 1, 1});
	// The second frame also holds three values, but as three pixels of one channel. It is the
	// channel count that has to match, not the number of values.
	auto mixed = setOf({makeImage(PixelType::Float, 1, 1, 1, 3, {1, 2, 3}), makeImage(PixelType::Float, 3, 1, 1, 1, {4, 5, 6})});
	EXPECT_EQ(operationError([&] { threes.processImages(mixed); }),
	          "[ML.AdjustShiftScaleOperation] the size of 'shift' must be 1 or match the image channels");
	// Had the first frame been processed before the second was checked, it would now hold 2, 3, 4.
	EXPECT_EQ(stored(*mixed->get(0)), (std::vector<double>{1, 2, 3}));
}

TEST(AdjustShiftScaleOperation, ConfigurationAliasesAndRefusedValues)
{
	const auto byName = operationByName<AdjustShiftScaleOperation>("AdjustShiftScale");
	ASSERT_TRUE(byName);
	// The defaults, shift 0 and scale 1, leave values as they are.
	EXPECT_EQ(byName->p_shift.value(), std::vector<double>{0.0});
	EXPECT_EQ(byName->p_scale.value(), std::vector<double>{1.0});

	AdjustShiftScaleOperation op;
	Properties onlyShift;
	onlyShift.setParam("shift", std::vector<double>{1.0});
	expectConfiguration(op, onlyShift, false, {"Missing required configure parameter 'scale'"});

	Properties aliases;
	aliases.setParam("adjust_shift", std::vector<double>{2.0});
	aliases.setParam("adjust_scale", std::vector<double>{4.0});
	// The old names are accepted with one warning each, and configuration succeeds on the same
	// object that refused the incomplete properties before.
	expectConfiguration(op, aliases, true,
	                    {"Using deprecated parameter 'adjust_shift'. Please use: 'shift' instead.",
	                     "Using deprecated parameter 'adjust_scale'. Please use: 'scale' instead."});
	// The value given under the old name ends up in the parameter with the current name.
	EXPECT_EQ(op.p_scale.value(), std::vector<double>{4.0});

	// The 0 stands second in its list, so a check of the first element alone would miss it. The
	// scale is a divisor, which is why 0 is refused there.
	for (const auto& [key, values, message] : {std::tuple{"scale", std::vector<double>{1.0, 0.0}, "Parameter 'scale' must not hold 0"},
	                                           std::tuple{"shift", std::vector<double>{NaN}, "Parameter 'shift' must be a finite number"},
	                                           std::tuple{"scale", std::vector<double>{Inf}, "Parameter 'scale' must be a finite number"}})
	{
		Properties p;
		p.setParam("shift", std::vector<double>{1.0});
		p.setParam("scale", std::vector<double>{1.0});
		// Set last, so that the bad list replaces the valid one under its key and is the only
		// reason for a refusal.
		p.setParam(key, values);
		AdjustShiftScaleOperation refused;
		expectConfiguration(refused, p, false, {message});
	}
	// When the properties are refused, creation by name gives no operation at all rather than one
	// with default values.
	EXPECT_FALSE(operationByName<AdjustShiftScaleOperation>("AdjustShiftScale", onlyShift));

	// Labels stay under the default policy; vectors are not this operation's.
	DataItem item;
	item.set("image", setOf(makeImage(PixelType::Float, 2, 2, 1, 1, {1, 2, 3, 4})));
	item.set("label", setOf(makeImage(PixelType::UByte, 2, 2, 1, 1, {1, 2, 3, 4})));
	item.get("label")->tagAsTarget();
	// Adding 1 would turn the label values 1 to 4 into 2 to 5, so an unchanged label shows that it
	// was skipped.
	AdjustShiftScaleOperation({1.0}, {1.0}).process(item);
	EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), (std::vector<double>{2, 3, 4, 5}));
	EXPECT_EQ(stored(*sisOf(item, "label")->get(0)), (std::vector<double>{1, 2, 3, 4}));
}
