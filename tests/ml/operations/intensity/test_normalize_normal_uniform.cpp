// NormalizeNormal (plain and background-keeping) and NormalizeUniform: statistics per frame and channel,
// their edges, float conversion of the whole set, determinism.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/NormalizeNormalOperation.h"
#include "ml/operations/intensity/NormalizeUniformOperation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Two values that lie 2 apart deviate from their mean by -1 and 1. The sample variance is (1 +
	// 1) / (2 - 1) = 2, so they normalise to -1 / √2 and 1 / √2. Dividing by the count instead
	// would give -1 and 1.
	const double r = 0.7071067811865475; // 1 / √2

} // namespace

TEST(NormalizeNormalOperation, EachFrameAndChannelWithItsOwnStatistics)
{
	// Values are interleaved by channel, so the image is values.size() / channels pixels wide and
	// that division must leave no remainder. The trailing defaults let a row for one channel
	// without background stop after its expected values.
	struct Case
	{
		const char* what;
		std::vector<double> values;
		std::vector<double> expected;
		int channels = 1;
		bool keepBackground = false;
		float background = 0.0f;
	};
	// In "background per channel" the pixels are (0, 5, 0) and (1, 7, 3). The first and last
	// channel each have a single foreground element, which has no spread and becomes 0; the middle
	// one holds 5 and 7 and becomes -r and r. Background elements are left out of mean and
	// deviation and keep their value, which is why 2, 2 stays 2, 2 when the background is 2.
	const Case cases[] = {
	    {"sample deviation", {0, 2}, {-r, r}},
	    {"constant channel", {5, 5, 5}, {0, 0, 0}},
	    {"one pixel", {7}, {0}},
	    {"channels apart, a constant one among them", {0, 5, 10, 2, 5, 12}, {-r, 0, -r, r, 0, r}, 3},
	    {"NaN spreads over its channel", {NaN, 1, 2, 3}, {NaN, NaN, NaN, NaN}},
	    {"background kept", {0, 1, 3, 0}, {0, -r, r, 0}, 1, true},
	    {"every element background", {2, 2}, {2, 2}, 1, true, 2.0f},
	    {"one foreground element", {0, 9, 0}, {0, 0, 0}, 1, true},
	    {"background per channel", {0, 5, 0, 1, 7, 3}, {0, -r, 0, 0, r, 0}, 3, true},
	    {"a background that is not in the image", {0, 2}, {-r, r}, 1, true, 100.0f},
	};
	for (const auto& c : cases)
	{
		auto set = setOf(makeImage(PixelType::Float, int(c.values.size()) / c.channels, 1, 1, c.channels, c.values));
		NormalizeNormalOperation op(c.keepBackground, c.background);
		// A set made up of float frames is normalised in place, so the returned pointer is the one
		// passed in.
		EXPECT_EQ(op.processImages(set), set) << c.what;
		// The tolerance is 0 because the expected values are narrowed to float first. The NaN row
		// rules out a plain vector comparison, in which NaN is unequal to itself.
		expectValues(stored(*set->get(0)), asFloats(c.expected), 0.0, c.what);
	}

	// Pooled over both frames the mean would be 6 and the results would differ; with statistics
	// per frame both become -r and r.
	auto frames = setOf({makeImage(PixelType::Float, 2, 1, 1, 1, {0, 2}), makeImage(PixelType::Float, 2, 1, 1, 1, {10, 12})});
	NormalizeNormalOperation().processImages(frames);
	EXPECT_EQ(stored(*frames->get(0)), asFloats({-r, r}));
	EXPECT_EQ(stored(*frames->get(1)), asFloats({-r, r}));

	// Through shift and scale: intensities 0 and 2 stored as 20 and 24.
	auto mapped = setOf(makeImage(PixelType::Float, 2, 1, 1, 1, {20, 24}, 10.0, 2.0));
	NormalizeNormalOperation().processImages(mapped);
	// An intensity is stored / scale - shift: 20 / 2 - 10 = 0 and 24 / 2 - 10 = 2. The result is
	// compared as intensities, with a small tolerance for the way through the mapping.
	expectValues(intensities(*mapped), {-r, r}, 1e-6);
}

TEST(NormalizeNormalOperation, TheWholeSetBecomesFloatWhenAnyFrameIsNot)
{
	auto bytes =
	    setOf({makeImage(PixelType::Float, 2, 2, 1, 1, {0, 2, 0, 2}), makeImage(PixelType::UByte, 3, 2, 1, 1, {1, 2, 3, 1, 2, 3})});
	NormalizeNormalOperation op;
	Log::ScopedCapture log;
	auto out = op.processImages(bytes);
	ASSERT_NE(out, bytes);
	EXPECT_TRUE(log->contains("Input was not float - adding an implicit MakeFloatOperation."));
	EXPECT_EQ(out->get(1)->descriptor().pixelType, PixelType::Float);
	// The mean is 2 and the squared differences add up to 4, divided by 6 - 1 = 5.
	const double d = std::sqrt(0.8);                                                 // deviation of 1 2 3 1 2 3
	EXPECT_EQ(stored(*out->get(1)), asFloats({-1 / d, 0, 1 / d, -1 / d, 0, 1 / d})); // kept, not wrapped into unsigned bytes
	// The conversion works on a new set, so the caller's bytes must still be there afterwards.
	EXPECT_EQ(stored(*bytes->get(1)), (std::vector<double>{1, 2, 3, 1, 2, 3}));

	// Under the error setting the warning is an error, before any pixel changes.
	NormalizeNormalOperation strict;
	strict.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { strict.processImages(bytes); }),
	          "[ML.NormalizeNormalOperation] Input was not float - adding an implicit MakeFloatOperation.");
	// Frame 0 is the one to look at: it is float already and could have been normalised before the
	// byte frame was met.
	EXPECT_EQ(stored(*bytes->get(0)), (std::vector<double>{0, 2, 0, 2}));
}

TEST(NormalizeNormalOperation, SumsDoNotDependOnThreadsOrSlices)
{
	// The thread count is a setting that outlives this call, so it is put back before returning;
	// otherwise later parallel loops would run with the count chosen here.
	auto run = [](int threads, int slices)
	{
		const int before = omp_get_max_threads();
		omp_set_num_threads(threads);
		auto set = setOf(makeImage(PixelType::Float, 64, 48, slices, 2, ramp(size_t(64 * 48 * slices * 2), 0.37, -1000.0)));
		NormalizeNormalOperation(true, 3.0f).processImages(set);
		omp_set_num_threads(before);
		return stored(*set->get(0));
	};
	// Compared exactly. Floating-point addition depends on its order, so this holds only if the
	// partial sums are split and joined in the same way for any number of threads.
	EXPECT_EQ(run(1, 12), run(4, 12));
	// Images of 8 and 9 slices have different statistics and can't be compared with each other.
	// Evenly spaced values have their lowest one at about -√3 = -1.73 deviations, which both must
	// meet within 0.1.
	const auto eight = run(3, 8), nine = run(3, 9);
	EXPECT_NEAR(eight[0], -1.7, 0.1);
	EXPECT_NEAR(nine[0], -1.7, 0.1);
}

TEST(NormalizeNormalOperation, ConfigurationAndConstruction)
{
	const auto byName = operationByName<NormalizeNormalOperation>("NormalizeNormal");
	ASSERT_TRUE(byName);
	EXPECT_FALSE(byName->p_keepBackground.value());
	EXPECT_EQ(byName->p_backgroundValue.value(), 0.0f);
	Properties p;
	p.setParam("keep_background", true);
	// NaN equals no pixel, itself included, so it could never mark background and is refused.
	p.setParam("background_value", NaN);
	NormalizeNormalOperation op;
	expectConfiguration(op, p, false, {"Parameter 'background_value' must be a finite number"});
	p.setParam("background_value", 1.0);
	// A refused configuration doesn't spoil the operation: the same object accepts the corrected
	// value.
	EXPECT_TRUE(op.configure(p));
}

TEST(NormalizeUniformOperation, EachChannelOntoTheRange)
{
	const double Inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		const char* what;
		PixelType type;
		std::vector<double> values;
		float min, max;
		std::vector<double> expected;
		int channels = 1;
		double shift = 0.0, scale = 1.0;
	};
	// A value becomes min + (x - low) / (high - low) * (max - min), with low and high taken per
	// channel. For 3 in 2..6 the fraction is 0.25: 12.5 on 10..20, and 0.75 on the reversed range
	// 1..0. Beside +inf a finite value gives finite / inf = 0 and inf itself inf / inf = NaN;
	// beside -inf the numerators are infinite or NaN too, so nothing but NaN remains.
	const Case cases[] = {
	    {"defaults", PixelType::Float, {2, 3, 4, 6}, 0.0f, 1.0f, {0, 0.25, 0.5, 1}},
	    {"another range", PixelType::Float, {2, 3, 4, 6}, 10.0f, 20.0f, {10, 12.5, 15, 20}},
	    {"channels apart", PixelType::Float, {0, 5, 10, 0, 2, 20}, 0.0f, 1.0f, {0, 1, 0, 0, 0, 1}, 3},
	    {"a constant channel becomes min", PixelType::Float, {7, 7, 7}, 3.0f, 5.0f, {3, 3, 3}},
	    {"NaN stays and is left out", PixelType::Float, {NaN, 1, 3}, 0.0f, 1.0f, {NaN, 0, 1}},
	    {"min above max reverses", PixelType::Float, {2, 3, 4, 6}, 1.0f, 0.0f, {1, 0.75, 0.5, 0}},
	    {"unsigned bytes", PixelType::UByte, {0, 51, 255}, 0.0f, 1.0f, {0, 0.2, 1}},
	    {"intensities through shift and scale", PixelType::Short, {20, 22, 24}, 0.0f, 2.0f, {0, 1, 2}, 1, 10.0, 2.0},
	    {"int32", PixelType::Int, {-10, 0, 10}, -1.0f, 1.0f, {-1, 0, 1}},
	    // Infinities take part in the range, as the reference says.
	    {"beside +inf every finite value becomes min", PixelType::Float, {1, Inf, 2, 3}, 0.0f, 1.0f, {0, NaN, 0, 0}},
	    {"beside -inf every value becomes NaN", PixelType::Float, {1, -Inf, 2}, 0.0f, 1.0f, {NaN, NaN, NaN}},
	};
	for (const auto& c : cases)
	{
		auto set = setOf(makeImage(c.type, int(c.values.size()) / c.channels, 1, 1, c.channels, c.values, c.shift, c.scale));
		// Copied before the run because a float set is overwritten by it.
		const auto before = stored(*set->get(0));
		auto out = NormalizeUniformOperation(c.min, c.max).processImages(set);
		ASSERT_TRUE(out) << c.what;
		// Both directions are checked: float input must come back as the same set, other pixel
		// types as a new one.
		EXPECT_EQ(out == set, c.type == PixelType::Float) << c.what;
		EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::Float) << c.what;
		expectValues(intensities(*out), asFloats(c.expected), 1e-6, c.what);
		if (c.type != PixelType::Float)
		{
			EXPECT_EQ(stored(*set->get(0)), before) << c.what;
			// The new pixels hold the final intensities, so the shift of 10 in the Short row must
			// not be carried over and applied again.
			EXPECT_EQ(out->get(0)->descriptor().shift, 0.0);
			EXPECT_EQ(out->get(0)->descriptor().dimensions(), set->get(0)->descriptor().dimensions());
		}
	}
	auto frames = setOf({makeImage(PixelType::Float, 2, 1, 1, 1, {0, 1}), makeImage(PixelType::Float, 2, 1, 1, 1, {0, 100})});
	// Under the range of frame 0, which is 0 to 1, the second frame would stay at 0 and 100. Its
	// own range brings it to 0 and 1.
	NormalizeUniformOperation().processImages(frames);
	EXPECT_EQ(stored(*frames->get(1)), (std::vector<double>{0, 1}));
}

TEST(NormalizeUniformOperation, ConfigurationAndConstruction)
{
	const auto byName = operationByName<NormalizeUniformOperation>("NormalizeUniform");
	ASSERT_TRUE(byName);
	EXPECT_EQ(byName->p_min.value(), 0.0f);
	EXPECT_EQ(byName->p_max.value(), 1.0f);

	NormalizeUniformOperation op;
	Properties labels;
	labels.setParam("apply_to_label", true);
	expectConfiguration(op, labels, true, {"Using deprecated parameter 'apply_to_label'. Please use: 'processing_policy' instead."});
	EXPECT_EQ(op.processingPolicy(), Operation::ProcessingPolicy::Everything);
	// The deprecated parameter is still set to true here, so this also shows that
	// 'processing_policy' wins when both are present.
	labels.setParam("processing_policy", 0);
	EXPECT_TRUE(op.configure(labels));
	EXPECT_EQ(op.processingPolicy(), Operation::ProcessingPolicy::EverythingButLabels);
	Properties infinite;
	infinite.setParam("max", std::numeric_limits<double>::infinity());
	expectConfiguration(op, infinite, false, {"Parameter 'max' must be a finite number"});
}
