// GammaCorrection and Invert: worked examples, every pixel type, the edges of their ranges.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/GammaCorrectionOperation.h"
#include "ml/operations/intensity/InvertOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

TEST(GammaCorrectionOperation, PowerCurveOverEachFramesRange)
{
	const double Inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		const char* what;
		PixelType type;
		std::vector<double> values;
		double gamma;
		std::vector<double> expected; ///< intensities
		int channels = 1;
		double shift = 0.0, scale = 1.0;
	};
	// With a negative lower end the curve still works on the distance from it: for -100 to 100 and
	// gamma 0.5, the value 0 has t = 0.5 and gives 200 * sqrt(0.5) - 100, about 41.42.
	const Case cases[] = {
	    {"0 to 255, gamma 2", PixelType::Float, {0, 127.5, 255}, 2.0, {0, 63.75, 255}},
	    {"-100 to 100, gamma 0.5", PixelType::Float, {-100, 0, 100}, 0.5, {-100, 100 * std::sqrt(2.0) - 100, 100}},
	    {"gamma 1 keeps integers", PixelType::Short, {-7, 3, 1000}, 1.0, {-7, 3, 1000}},
	    {"unsigned 8-bit on the CPU", PixelType::UByte, {0, 100, 200}, 2.0, {0, 50, 200}},
	    {"one range over the channels", PixelType::Float, {0, 50, 100, 100, 50, 0}, 2.0, {0, 25, 100, 100, 25, 0}, 3},
	    {"intensities through shift and scale", PixelType::Float, {0, 1, 2}, 2.0, {0, 0.5, 2}, 1, 10.0, 2.0},
	    {"a constant frame stays", PixelType::Float, {3, 3, 3}, 2.0, {3, 3, 3}},
	    {"NaN stays and leaves the range alone", PixelType::Float, {NaN, 0, 2, 4}, 2.0, {NaN, 0, 1, 4}},
	    {"an infinity leaves the frame as it is", PixelType::Float, {1, Inf, 2}, 2.0, {1, Inf, 2}},
	    {"32-bit integers", PixelType::Int, {0, 10, 20}, 2.0, {0, 5, 20}},
	    {"double", PixelType::Double, {1, 2, 3}, 3.0, {1, 1.25, 3}},
	    // The range's width is subtracted in single precision: 2^24 - (-1) rounds to 2^24 (ties to even), so
	    // t = (2^23 + 1) / 2^24 and y = 2^24 t^2 - 1 = 2^22 + 2^-24, stored as 2^22 (a double width of 2^24 + 1
	    // gives 4194303.75); the top is 2^24 (1 + 2^-24)^2 - 1 = 2^24 + 1 + 2^-24, stored as 2^24 + 2.
	    {"width in single precision, gamma 2", PixelType::Float, {-1, 8388608, 16777216}, 2.0, {-1, 4194304, 16777218}},
	    // Through pow: 2^24 t^3 - 1 = 2097151.75 + 3 * 2^-25 + 2^-48 (2097151.5 with the double width).
	    {"width in single precision, gamma 3", PixelType::Float, {-1, 8388608, 16777216}, 3.0, {-1, 2097151.75, 16777218}},
	};
	for (const auto& c : cases)
	{
		// The value list counts channel elements, so the width is its length over the channels:
		// six values in 3 channels make 2 pixels. The image starts without values because the loop
		// below stores them as intensities.
		auto set = setOf(makeImage(c.type, int(c.values.size()) / c.channels, 1, 1, c.channels, {}, c.shift, c.scale));
		// Intensities are stored through the frame's mapping.
		for (size_t i = 0; i < c.values.size(); ++i)
			ImageMath::Conversion::storeOne(storagePixelType(c.type), c.values[i], set->get(0)->mem()->data(), i, c.shift, c.scale, false);
		GammaCorrectionOperation op(c.gamma);
		// Comparing the pointers shows that the operation works in place and hands back the set it
		// was given.
		EXPECT_EQ(op.processImages(set), set) << c.what;
		// The tolerance is tight enough to separate 4194304 from the 4194303.75 that a
		// double-precision width would give.
		expectValues(intensities(*set), c.expected, 1e-4, c.what);
	}

	// Each frame of a set with its own range.
	auto set = setOf({makeImage(PixelType::Float, 3, 1, 1, 1, {0, 0.5, 1}), makeImage(PixelType::Float, 3, 1, 1, 1, {0, 50, 100})});
	// A range shared by both frames would turn the first frame's 0.5 into 100 * 0.005^2 = 0.0025
	// instead of 0.25.
	GammaCorrectionOperation(2.0).processImages(set);
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{0, 0.25, 1}));
	EXPECT_EQ(stored(*set->get(1)), (std::vector<double>{0, 25, 100}));

	// Exponents 1 and 2 skip pow but give its bits: the same formula with pow from the maths library, the range's
	// width subtracted in single precision.
	std::mt19937 rng(3);
	// Drawing floats rather than doubles means a Float image holds each value exactly, so the
	// expected results start from the same numbers as the operation.
	std::uniform_real_distribution<float> dist(-50.0f, 1000.0f);
	std::vector<double> random(4096);
	for (double& v : random)
		v = dist(rng);
	const float lo = float(*std::min_element(random.begin(), random.end()));
	// Both operands are float, so the subtraction is done in float and only its result is widened.
	// Widening the operands first could change the last bits and break the exact comparison below.
	const double range = double(float(*std::max_element(random.begin(), random.end())) - lo);
	for (const double gamma : {1.0, 2.0})
	{
		auto frame = setOf(makeImage(PixelType::Float, 64, 64, 1, 1, random));
		GammaCorrectionOperation(gamma).processImages(frame);
		std::vector<double> expected;
		for (double v : random)
			expected.push_back(double(float(range * std::pow((v - lo) / range, gamma) + lo)));
		// Exact equality is intended, with no tolerance: the expected values are rounded to float
		// once, at the end, just as the stored pixels are.
		EXPECT_EQ(stored(*frame->get(0)), expected) << gamma;
	}

	// 8 and 9 slices (serial and parallel loops) agree.
	for (int slices : {8, 9})
	{
		auto volume = setOf(makeImage(PixelType::Float, 2, 2, slices, 1, ramp(size_t(4 * slices))));
		GammaCorrectionOperation(2.0).processImages(volume);
		// The lowest value is 0, so the formula shrinks to i^2 / top. With 8 slices top is 31, and
		// element 10 becomes 100 / 31, about 3.226.
		const double top = 4.0 * slices - 1;
		const auto v = stored(*volume->get(0));
		for (size_t i = 0; i < v.size(); ++i)
			EXPECT_NEAR(v[i], double(i) * double(i) / top, 1e-4) << slices;
	}
}

// The exponent is checked on two paths, when it is configured from properties and again when
// images are processed, since a field set from code never passes through configuration.
TEST(GammaCorrectionOperation, GammaMustBeFiniteAndAboveZero)
{
	const auto byName = operationByName<GammaCorrectionOperation>("GammaCorrection");
	ASSERT_TRUE(byName);
	EXPECT_EQ(byName->p_gamma.value(), 1.0);

	for (const double gamma : {0.0, -1.0, NaN, std::numeric_limits<double>::infinity()})
	{
		GammaCorrectionOperation op;
		Properties p;
		p.setParam("gamma", gamma);
		// NaN and infinity must get the finite-number message, while 0 and -1 get the above-0
		// message.
		expectConfiguration(op, p, false,
		                    {std::isfinite(gamma) ? "Parameter 'gamma' must be above 0" : "Parameter 'gamma' must be a finite number"});
	}
	GammaCorrectionOperation op;
	// The field's default of 1 does not stand in for a missing property.
	expectConfiguration(op, Properties(), false, {"Missing required configure parameter 'gamma'"});

	// Set from code (as the random variant does) and refused before any pixel changes.
	op.p_gamma = 0.0;
	auto set = setOf(makeImage(PixelType::Float, 3, 1, 1, 1, {0, 1, 2}));
	EXPECT_EQ(operationError([&] { op.processImages(set); }), "[ML.GammaCorrectionOperation] Parameter 'gamma' must be above 0");
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{0, 1, 2}));
	op.p_gamma = 2.0;
	// A refusal leaves the operation usable: once the field holds a valid exponent, the same
	// object processes the same set, and 1 becomes 2 * 0.5^2 = 0.5.
	op.processImages(set);
	EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{0, 0.5, 2}));
}

// Unsigned types cannot hold negative values, so the stored value v becomes max - v and the shift
// becomes max - shift. For UByte with shift 10, a stored 100 means 90; it becomes 155 with shift
// 245, which means -90.
TEST(InvertOperation, NegatesIntensitiesWithinEachPixelType)
{
	struct Case
	{
		const char* what;
		PixelType type;
		std::vector<double> values;
		// These are raw stored values, not intensities. With Short and shift 1000, a stored 0
		// means -1000 and its negation is stored as 2000.
		std::vector<double> expectedStored;
		double shift = 0.0, expectedShift = 0.0;
	};
	const double u32 = 4294967295.0;
	const Case cases[] = {
	    {"float", PixelType::Float, {1.5, -2, 0}, {-1.5, 2, 0}},
	    {"unsigned 8-bit maps onto its range", PixelType::UByte, {0, 1, 128, 255}, {255, 254, 127, 0}, 0.0, 255.0},
	    {"unsigned 16-bit", PixelType::UShort, {0, 65535, 7}, {65535, 0, 65528}, 0.0, 65535.0},
	    {"unsigned 32-bit", PixelType::UInt, {0, u32, 5}, {u32, 0, u32 - 5}, 0.0, u32},
	    {"unsigned with a shift", PixelType::UByte, {0, 100}, {255, 155}, 10.0, 245.0},
	    {"signed 8-bit saturates", PixelType::Byte, {-128, 5, 127}, {127, -5, -127}},
	    {"signed 16-bit", PixelType::Short, {-32768, 1}, {32767, -1}},
	    {"signed 32-bit", PixelType::Int, {-2147483648.0, 9}, {2147483647, -9}},
	    {"a shift of 1000", PixelType::Short, {0, 2000}, {2000, 0}, 1000.0, 1000.0},
	    {"double", PixelType::Double, {0.1}, {-0.1}},
	};
	for (const auto& c : cases)
	{
		auto set = setOf(makeImage(c.type, int(c.values.size()), 1, 1, 1, c.values, c.shift));
		// The intensities are read before the call because the operation overwrites the pixels in
		// place.
		const auto before = intensities(*set);
		InvertOperation op;
		EXPECT_EQ(op.processImages(set), set) << c.what;
		EXPECT_EQ(stored(*set->get(0)), c.expectedStored) << c.what;
		EXPECT_EQ(set->get(0)->descriptor().shift, c.expectedShift) << c.what;
		EXPECT_EQ(set->get(0)->descriptor().pixelType, c.type) << c.what;
		// Signed integers are left out because their lowest value has no exact negation: -128
		// saturates to 127, not 128.
		if (!isSignedPixelType(c.type) || c.type == PixelType::Float || c.type == PixelType::Double)
		{
			for (size_t i = 0; i < before.size(); ++i)
				EXPECT_EQ(intensities(*set)[i], -before[i]) << c.what << " element " << i;
		}
	}

	// Twice gives the values back; 2-D and 9-slice volumes alike.
	for (int slices : {1, 9})
	{
		auto set = setOf(makeImage(PixelType::UByte, 3, 2, slices, 1, ramp(size_t(6 * slices), 3.0)));
		const auto original = stored(*set->get(0));
		InvertOperation op;
		op.processImages(set);
		for (size_t i = 0; i < original.size(); ++i)
			EXPECT_EQ(stored(*set->get(0))[i], 255.0 - original[i]);
		// The second pass undoes both changes: 255 - (255 - v) = v, and the shift goes from 0 to
		// 255 and back to 0.
		op.processImages(set);
		EXPECT_EQ(stored(*set->get(0)), original);
		EXPECT_EQ(set->get(0)->descriptor().shift, 0.0);
	}
}

TEST(InvertOperation, VectorsLabelsAndConstruction)
{
	const auto byName = operationByName<InvertOperation>("Invert");
	ASSERT_TRUE(byName);

	DataItem item;
	item.set("image", setOf(makeImage(PixelType::Float, 2, 2, 1, 1, {1, 2, 3, 4})));
	item.set("vector", setOf(makeImage(PixelType::Float, 1, 1, 1, 2, {1, -3})));
	item.set("label", setOf(makeImage(PixelType::UByte, 2, 2, 1, 1, {0, 1, 2, 3})));
	// The tagged set must keep its values; inverted as unsigned bytes it would read 255, 254, 253,
	// 252.
	item.get("label")->tagAsTarget();
	InvertOperation().process(item);
	EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), (std::vector<double>{-1, -2, -3, -4}));
	EXPECT_EQ(stored(*sisOf(item, "vector")->get(0)), (std::vector<double>{-1, 3}));
	EXPECT_EQ(stored(*sisOf(item, "label")->get(0)), (std::vector<double>{0, 1, 2, 3}));

	// The capture has to exist before the call whose message it checks. An empty set is returned
	// as it came, with a log entry instead of an error.
	Log::ScopedCapture log;
	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(InvertOperation().processImages(empty), empty);
	EXPECT_TRUE(log->contains("Input SharedImageSet is empty."));
}
