// The random intensity mapping, bias field, smoothing and keypoint jitter: their draws against the same draws
// made by hand from a generator of the same seed, their output against the twin run with the drawn settings, the
// checks before anything is drawn, and the reductions on either device.
#include "host/core/Random.h"
#include "host/gl/GlTest.h"
#include "ml/data/KeypointSet.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/RandomTestUtils.h"
#include "ml/operations/random/RandomKeypointJitterOperation.h"
#include "ml/operations/random/RandomLinearIntensityMappingOperation.h"
#include "ml/operations/random/RandomMRIBiasFieldGenerationOperation.h"
#include "ml/operations/random/RandomSmoothOperation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using ImageMathTest::Inf;

	/// Two channels, channel 0 within [0, 10] and channel 1 within [-5, 3], a NaN in each.
	std::shared_ptr<SharedImageSet> twoChannels()
	{
		// Values are interleaved by channel, so channel 0 reads 0, 10, NaN, 4, 2, 7 and channel 1
		// reads -5, 3, 1, NaN, -1, 0. Neither channel alone spans the -5 … 10 that the tests below
		// expect: the minimum comes from channel 1, the maximum from channel 0.
		return setOf(makeImage(PixelType::Float, 3, 2, 1, 2, {0, -5, 10, 3, NaN, 1, 4, NaN, 2, -1, 7, 0}));
	}

} // namespace

// Operation and hand generator start from one seed and stay in step over ten calls. One draw too
// many or too few, or a changed order, makes all later calls disagree, which is why the
// comparisons can be exact.
TEST(RandomLinearIntensityMappingOperation, FactorAroundOneAndBiasFromTheReferenceRange)
{
	const struct
	{
		double range;
		// Smallest and largest represented intensity over all channels, worked out by hand. The
		// ramp in the last row has eight values from 1 in steps of 2 and so ends at 1 + 7 · 2 =
		// 15.
		double lo, hi;
		// A function rather than a finished set: process changes the images of its item, so each
		// call needs new ones or the next range would be measured on already mapped intensities.
		std::shared_ptr<SharedImageSet> (*images)();
	} rows[] = {
	    {0.2, -5, 10, &twoChannels},
	    {0.0, -5, 10, &twoChannels},
	    // Stored 0 … 200 with shift 10 and scale 2: represented -10 … 90.
	    {0.5, -10, 90,
	     [] {
		     return setOf(makeImage(PixelType::UByte, 4, 1, 1, 1, {0, 200, 20, 40}, 10.0, 2.0));
	     }},
	    {1.5, 1, 15, [] { return setOf(makeImage(PixelType::Short, 2, 2, 2, 1, ramp(8, 2.0, 1.0))); }},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.range);
		RandomLinearIntensityMappingOperation random(r.range);
		random.seedRandomEngine(21);
		Random::Generator hand{uint64_t(21)};
		for (int call = 0; call < 10; ++call)
		{
			DataItem item = itemOf(r.images());
			// Has to be copied before process runs, as the twin's result is computed from the
			// unmapped input.
			const auto before = copyOf(item);
			random.process(item);
			// The gate draw. The operation takes one number before its settings even at the
			// default probability of 1, so the hand generator has to discard one too.
			hand.getUniformReal(0.0f, 1.0f);
			// The bounds are formed in float, as the exact comparison needs: bounds computed in
			// double would differ in the last digits and shift the drawn value. A range of 1.5
			// gives -0.5 … 2.5, so a factor may be negative.
			const float rf = float(r.range);
			const double factor = double(hand.getUniformReal(1.0f - rf, rf + 1.0f));
			// Half width of the bias interval, multiplied in double and narrowed afterwards. The
			// first row gives (10 - -5) · 0.2 = 3, a bias within -3 … 3. With range 0 the width is
			// 0, but the draw is still made.
			const float l = float((r.hi - r.lo) * r.range);
			const double bias = double(hand.getUniformReal(-l, l));
			ASSERT_EQ(random.twin().p_factor.value(), factor) << call;
			ASSERT_EQ(random.twin().p_bias.value(), bias) << call;
			// Narrowing the limit to float may round it up a little, hence the relative slack of
			// 1e-6.
			ASSERT_LE(std::abs(bias), (r.hi - r.lo) * r.range * (1 + 1e-6));
			// The twin ran with those settings.
			const auto expected = LinearIntensityMappingOperation(factor, bias).processImages(before);
			expectValues(stored(*sisOf(item, "image")->get(0)), stored(*expected->get(0)), 0.0, std::to_string(call));
		}
	}
}

TEST(RandomLinearIntensityMappingOperation, TheReferenceAndItsFrames)
{
	// The first field is a target: the range comes from the second, and the target is not mapped.
	RandomLinearIntensityMappingOperation random(0.5);
	random.seedRandomEngine(3);
	DataItem item;
	item.set("label", setOf(makeImage(PixelType::Float, 2, 1, 1, 1, {0, 1000})));
	item.get("label")->tagAsTarget();
	// The two frames span 2 and 200, and the label spans 1000, so measuring the wrong image or
	// merging the frames would show up in the bias.
	auto frames = setOf({makeImage(PixelType::Float, 2, 1, 1, 1, {2, 4}), makeImage(PixelType::Float, 2, 1, 1, 1, {-100, 100})});
	item.set("image", frames);
	// Only the default image is measured.
	const std::vector<double> measured = stored(*frames->get(-1));
	// Computed from whichever frame get(-1) returns, so that the test does not fix the index of
	// the default image.
	const double range = *std::max_element(measured.begin(), measured.end()) - *std::min_element(measured.begin(), measured.end());
	random.process(item);
	// Stands where the hand generator of the test above is after its first getUniformReal(0, 1),
	// so the next draw is the factor.
	Random::Generator hand = afterGate(3);
	const double factor = double(hand.getUniformReal(0.5f, 1.5f));
	const float l = float(range * 0.5);
	const double bias = double(hand.getUniformReal(-l, l));
	EXPECT_EQ(random.twin().p_factor.value(), factor);
	EXPECT_EQ(random.twin().p_bias.value(), bias);
	// Still the values set above: the field tagged as target supplies neither the range nor an
	// image to map.
	EXPECT_EQ(intensities(*sisOf(item, "label")), (std::vector<double>{0, 1000}));
	// Both frames get the same mapping.
	expectValues(intensities(*sisOf(item, "image"), 0), {2 * factor + bias, 4 * factor + bias}, 1e-4);
	// The input is whole numbers but the result is stored as float, so a small absolute tolerance
	// is needed.
	expectValues(intensities(*sisOf(item, "image"), 1), {-100 * factor + bias, 100 * factor + bias}, 1e-4);
}

// Without a reference range there is nothing to scale the bias by. The operation then has to leave
// its random state and the settings of the twin alone, and must not throw.
TEST(RandomLinearIntensityMappingOperation, NoFiniteValueMakesNoDraw)
{
	const struct
	{
		const char* what;
		std::function<DataItem()> item;
	} rows[] = {
	    {"all NaN",
	     [] {
		     return itemOf(setOf(makeImage(PixelType::Float, 2, 2, 1, 2, {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN})));
	     }},
	    {"infinities only",
	     [] {
		     return itemOf(setOf(makeImage(PixelType::Double, 2, 1, 1, 1, {Inf, -Inf})));
	     }},
	    {"no frames", [] { return itemOf(std::make_shared<SharedImageSet>()); }},
	    {"vectors only",
	     [] {
		     // The values 1, 2, 3 are finite, yet this single pixel of three float channels is
		     // expected to be passed over as a reference just like the NaN images.
		     return itemOf(setOf(makeImage(PixelType::Float, 1, 1, 1, 3, {1, 2, 3})));
	     }},
	    {"keypoints only",
	     []
	     {
		     DataItem item;
		     item.set("points", std::make_shared<KeypointSet>());
		     return item;
	     }},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.what);
		RandomLinearIntensityMappingOperation random(0.5);
		// Recognisable settings, so that the checks after process can tell an untouched twin from
		// one that was given new values.
		random.twin().p_factor = 2.0;
		random.twin().p_bias = 1.0;
		random.seedRandomEngine(8);
		DataItem item = r.item();
		EXPECT_NO_THROW(random.process(item));
		// Comparing the engine state catches a draw even if its result is thrown away: exactly the
		// gate may have been consumed.
		EXPECT_EQ(random.randomEngine(), afterGate(8).engine());
		EXPECT_EQ(random.twin().p_factor.value(), 2.0);
		EXPECT_EQ(random.twin().p_bias.value(), 1.0);
	}
	// The range is an optional, empty when no finite value exists, so a caller has to test it
	// before use.
	EXPECT_FALSE(
	    RandomLinearIntensityMappingOperation::intensityRange(*makeImage(PixelType::Float, 2, 1, 1, 1, {NaN, NaN}), ImageMath::CPU));
	// One channel of NaN does not hide the finite one.
	const auto range =
	    RandomLinearIntensityMappingOperation::intensityRange(*makeImage(PixelType::Float, 2, 1, 1, 2, {NaN, -3, NaN, 8}), ImageMath::CPU);
	ASSERT_TRUE(range);
	EXPECT_EQ(*range, std::make_pair(-3.0, 8.0));
}

TEST(RandomLinearIntensityMappingOperation, KeysAndConfiguration)
{
	const std::unique_ptr<RandomLinearIntensityMappingOperation> made =
	    operationByName<RandomLinearIntensityMappingOperation>("RandomLinearIntensityMapping");
	ASSERT_TRUE(made);
	EXPECT_EQ(made->p_randomRange.value(), 0.0);
	EXPECT_EQ(made->p_probability.value(), 1.0);
	// The written configuration describes how to draw, not what was drawn last: the factor and
	// bias of the twin stay out of it.
	const Properties written = made->configuration();
	EXPECT_TRUE(written.contains("random_range"));
	EXPECT_TRUE(written.contains("probability"));
	EXPECT_FALSE(written.contains("factor"));
	EXPECT_FALSE(written.contains("bias"));

	Log::ScopedCapture log;
	// The range is required, so creation from empty properties fails. The logged message shows
	// that the missing key is the reason, which the null pointer alone would not.
	EXPECT_EQ(getCppOperationFactory()->create("RandomLinearIntensityMapping", Properties()), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'random_range'"));
	for (const double range : {NaN, Inf})
	{
		Properties p;
		p.setParam("random_range", range);
		EXPECT_FALSE(RandomLinearIntensityMappingOperation().configure(p));
		EXPECT_TRUE(log->contains("Parameter 'random_range' must be a finite number", Log::Error));
	}
	// A negative range is finite and passes. It is kept with its sign, not turned into its
	// magnitude.
	Properties negative;
	negative.setParam("random_range", -0.3);
	RandomLinearIntensityMappingOperation taken;
	EXPECT_TRUE(taken.configure(negative));
	EXPECT_EQ(taken.p_randomRange.value(), -0.3);
}

TEST(RandomLinearIntensityMappingOperation, ReductionsIndependentOfTheThreadCount)
{
	std::vector<double> values = ramp(60 * 40 * 12, 0.37, -500.0);
	// The ramp itself runs from -500 to about 10156, so the two planted values are the extremes
	// and lie at distant positions. The NaN must not spread into the result of the thread that
	// meets it. Both extremes are exact in float, which permits an equality check.
	values[777] = NaN;
	values[12345] = 1e6;
	values[20000] = -2e6;
	const auto image = makeImage(PixelType::Float, 60, 40, 12, 2, values);
	// The thread count outlasts this test, so it is saved here and restored after the loop. The
	// check inside is an EXPECT, since a failed ASSERT would return before the restore.
	const int before = omp_get_max_threads();
	for (int threads : {1, 3, 8})
	{
		omp_set_num_threads(threads);
		EXPECT_EQ(RandomLinearIntensityMappingOperation::intensityRange(*image, ImageMath::CPU).value(), std::make_pair(-2e6, 1e6))
		    << threads;
	}
	omp_set_num_threads(before);

	// 8- and 16-bit images are counted, not reduced: the extremes in represented intensities, also for a
	// negative scale (stored / scale − shift: -128 → 63, 5 → -3.5, 127 → -64.5), and the same as the reductions.
	const auto counted = makeImage(PixelType::Byte, 3, 1, 1, 1, {-128, 5, 127}, 1.0, -2.0);
	// The smallest represented value comes from the largest stored one, so the pair must be
	// ordered after the conversion and not before it.
	EXPECT_EQ(RandomLinearIntensityMappingOperation::intensityRange(*counted, ImageMath::CPU).value(), std::make_pair(-64.5, 63.0));
	const auto x = ImageMath::Array<const SharedImage>(*counted);
	EXPECT_EQ(x.min()[0], -64.5);
	EXPECT_EQ(x.max()[0], 63.0);
	// Both extremes sit in channel 1 (65535, 0, 12, 8), while channel 0 holds 7, 300, 9, 40000.
	// They are also the two ends of the 16-bit range, so counting has to include the first and the
	// last possible value.
	const auto wide = makeImage(PixelType::UShort, 4, 1, 1, 2, {7, 65535, 300, 0, 9, 12, 40000, 8});
	EXPECT_EQ(RandomLinearIntensityMappingOperation::intensityRange(*wide, ImageMath::CPU).value(), std::make_pair(0.0, 65535.0));
}

namespace
{
	class RandomIntensityOnGpu : public GlTest::GlFixture
	{
	};
} // namespace

TEST_F(RandomIntensityOnGpu, ReductionsAndMappingAgreeWithTheCpu)
{
	for (PixelType type : {PixelType::Float, PixelType::UByte, PixelType::Short})
	{
		SCOPED_TRACE(pixelTypeName(type));
		std::vector<double> values = ramp(24 * 16 * 3 * 2, 1.0, 0.0);
		// Spreads the ramp over the whole numbers 0 … 250, for instance 36 · 7 = 252 becomes 1.
		// That fits UByte, and the signed types are moved to -100 … 150 to include negative
		// values. Whole numbers are exact in each of the three types, so the ranges of both
		// devices can be compared for equality.
		for (double& v : values)
			v = std::fmod(v * 7.0, 251.0) - (type == PixelType::UByte ? 0.0 : 100.0);
		if (type == PixelType::Float)
			values[5] = NaN;
		const auto image = makeImage(type, 24, 16, 3, 2, values);
		// Measured before the image gets its GPU copy, as the reference for the second
		// measurement.
		const auto cpu = RandomLinearIntensityMappingOperation::intensityRange(*image, ImageMath::CPU);
		ASSERT_TRUE(cpu);
		image->gl(); // a GPU copy, so the reductions may run there
		EXPECT_EQ(RandomLinearIntensityMappingOperation::intensityRange(*image, ImageMath::GPU).value(), cpu.value());

		std::vector<std::vector<double>> mapped;
		// The same seed on new images for each device yields the same factor and bias, so what
		// remains is the difference in the arithmetic of the mapping.
		for (ComputingDevice device : {ComputingDevice::ForceCPU, ComputingDevice::ForceGPU})
		{
			RandomLinearIntensityMappingOperation random(0.3);
			random.seedRandomEngine(4);
			random.setComputingDevice(device);
			DataItem item = itemOf(setOf(makeImage(type, 24, 16, 3, 2, values)));
			random.process(item);
			mapped.push_back(stored(*sisOf(item, "image")->get(0)));
		}
		// The loop indexes both results with one counter, so a size mismatch has to end the test
		// here.
		ASSERT_EQ(mapped[0].size(), mapped[1].size());
		for (size_t i = 0; i < mapped[0].size(); ++i)
		{
			if (!std::isnan(mapped[0][i]))
			{
				// The tolerance is relative, with a floor for small values: 0.001 up to magnitude
				// 1, and 0.2 for a value of 200.
				ASSERT_NEAR(mapped[1][i], mapped[0][i], 1e-3 * std::max(1.0, std::abs(mapped[0][i]))) << i;
			}
		}
	}
}

// The nine are amplitude, length scale, three distance scalings, three centre coordinates and the
// inversion, after the gate. Their number must not depend on the image, or a set without one would
// shift the settings of all later calls.
TEST(RandomMRIBiasFieldGenerationOperation, NineDrawsWhateverTheData)
{
	const Eigen::Vector2d beta(2, 5), amplitude(0.1, 0.6), length(20, 80), scaling(0.5, 1.5);
	RandomMRIBiasFieldGenerationOperation random(beta, amplitude, length, scaling, 0.4);
	random.seedRandomEngine(31);
	Random::Generator hand{uint64_t(31)};
	int inverted = 0;
	for (int call = 0; call < 40; ++call)
	{
		// Volumes, planes and items without an image draw alike.
		DataItem item = call % 3 == 2 ? DataItem() : itemOf(makeRampSet(9, 7, call % 3 == 0 ? 5 : 1));
		// Calls 0, 3, 6 … use five slices, calls 1, 4, 7 … a single one, and calls 2, 5, 8 … an
		// empty item. The last kind has no output to compare, which the null pointer records.
		const auto before = item.contains("image") ? copyOf(item) : nullptr;
		Log::ScopedCapture quiet;
		random.process(item);
		hand.getUniformReal(0.0f, 1.0f);
		const double a = hand.getUniformReal(amplitude[0], amplitude[1]);
		const double l = hand.getUniformReal(length[0], length[1]);
		// All three scalings are drawn before the first centre coordinate. Drawing scaling and
		// centre axis by axis in one loop would take the same numbers in another order and fail.
		Eigen::Vector3d s, c;
		for (int k = 0; k < 3; ++k)
			s[k] = hand.getUniformReal(scaling[0], scaling[1]);
		for (int k = 0; k < 3; ++k)
			c[k] = hand.getBeta(beta[0], beta[1]);
		// Drawn after the centre, and consumed whatever the probability is, so changing the
		// probability does not move the other settings.
		const bool invert = hand.getUniformReal(0.0, 1.0) < 0.4;
		const auto& twin = random.twin();
		ASSERT_EQ(twin.p_fieldAmplitude.value(), a) << call;
		ASSERT_EQ(twin.p_lengthScaleMm.value(), l) << call;
		ASSERT_EQ(twin.p_distanceScaling.value(), s) << call;
		ASSERT_EQ(twin.p_center.value(), c) << call;
		ASSERT_EQ(twin.p_invertField.value(), invert) << call;
		inverted += invert;
		for (int k = 0; k < 3; ++k)
			ASSERT_TRUE(c[k] >= 0.0 && c[k] <= 1.0);
		if (before)
		{
			const auto expected = MRIBiasFieldGenerationOperation(l, a, c, s, invert, false).processImages(before);
			ASSERT_EQ(stored(*sisOf(item, "image")->get(0)), stored(*expected->get(0))) << call;
		}
	}
	// About 16 of 40 are expected at probability 0.4. The wide limits show that both outcomes
	// occur, since the comparison in the loop would also hold if the flag never changed.
	EXPECT_GT(inverted, 5);
	EXPECT_LT(inverted, 30);

	// Probability 0 and 1 of inversion.
	for (const double p : {0.0, 1.0})
	{
		// The flag is a draw from 0 to 1 compared by "less than": nothing falls below 0, and draws
		// under 1 all fall below 1, so both ends are certain outcomes.
		RandomMRIBiasFieldGenerationOperation always(Eigen::Vector2d(1, 1), amplitude, length, scaling, p);
		for (int call = 0; call < 10; ++call)
		{
			DataItem item = itemOf(makeRampSet(4, 4));
			always.process(item);
			ASSERT_EQ(always.twin().p_invertField.value(), p == 1.0);
		}
	}
}

// Each bad range is tried on two paths: through configure, which returns false and logs, and
// through the constructor, which accepts it so that process has to refuse.
TEST(RandomMRIBiasFieldGenerationOperation, EveryCheckBeforeTheFirstDraw)
{
	const std::string prefix = "[ML.RandomMRIBiasFieldGenerationOperation] ";
	const struct
	{
		Eigen::Vector2d beta, amplitude, length, scaling;
		double invert;
		// An empty text marks a row that must be accepted.
		std::string message;
	} rows[] = {
	    {{0, 1}, {0.2, 0.5}, {50, 400}, {0.5, 1}, 0, "Beta distribution parameters have to be positive"},
	    {{1, -2}, {0.2, 0.5}, {50, 400}, {0.5, 1}, 0, "Beta distribution parameters have to be positive"},
	    {{1, 1}, {-0.1, 0.5}, {50, 400}, {0.5, 1}, 0, "Negative field amplitude not supported"},
	    {{1, 1}, {0.2, 0.5}, {0, 100}, {0.5, 1}, 0, "Length scale needs to be positive"},
	    {{1, 1}, {0.2, 0.5}, {50, 400}, {-0.5, 1}, 0, "Distance scaling needs to be non-negative"},
	    {{1, 1}, {0.2, 0.5}, {50, 400}, {0.5, 1}, 1.5, "Inversion probability has to be in [0..1]"},
	    {{1, 1}, {0.2, 0.5}, {50, 400}, {0.5, 1}, -0.1, "Inversion probability has to be in [0..1]"},
	    // The lower bounds themselves are accepted.
	    {{1, 1}, {0, 0.5}, {50, 400}, {0, 1}, 1, ""},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.message);
		{
			// Configured, the same ranges are refused before anything runs, in the same words.
			Properties p = RandomMRIBiasFieldGenerationOperation().configuration();
			// The properties start as a complete default configuration, because keys such as
			// 'output_is_field' are required and a missing one would be refused for another reason
			// than the range under test.
			p.setParam("center_beta_dist_params", r.beta);
			p.setParam("field_amplitude_random_range", r.amplitude);
			p.setParam("length_scale_mm_random_range", r.length);
			p.setParam("distance_scaling_random_range", r.scaling);
			p.setParam("invert_probability", r.invert);
			Log::ScopedCapture log;
			EXPECT_EQ(RandomMRIBiasFieldGenerationOperation().configure(p), r.message.empty());
			if (!r.message.empty())
			{
				EXPECT_TRUE(log->contains(r.message, Log::Error));
			}
		}
		RandomMRIBiasFieldGenerationOperation random(r.beta, r.amplitude, r.length, r.scaling, r.invert);
		random.seedRandomEngine(2);
		// A reference, so the checks after the failed run read the live settings.
		const MRIBiasFieldGenerationOperation& twin = random.twin();
		DataItem item = itemOf(makeRampSet(5, 4, 3));
		const std::vector<double> before = stored(*sisOf(item, "image")->get(0));
		const std::string message = operationError([&] { random.process(item); });
		if (r.message.empty())
		{
			EXPECT_EQ(message, "");
			// An accepted row has drawn new settings and changed the image, so the checks for an
			// untouched state below do not apply.
			continue;
		}
		EXPECT_EQ(message, prefix + r.message);
		EXPECT_EQ(random.randomEngine(), afterGate(2).engine());
		// These are the defaults of the twin. Finding all five in place shows that no setting was
		// assigned before the failing check, including those whose own range was fine.
		EXPECT_EQ(twin.p_fieldAmplitude.value(), 0.4);
		EXPECT_EQ(twin.p_lengthScaleMm.value(), 100.0);
		EXPECT_EQ(twin.p_center.value(), Eigen::Vector3d::Constant(0.25));
		EXPECT_EQ(twin.p_distanceScaling.value(), Eigen::Vector3d::Ones());
		EXPECT_FALSE(twin.p_invertField.value());
		EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), before);
	}
}

TEST(RandomMRIBiasFieldGenerationOperation, KeysAndConfiguration)
{
	const auto made = operationByName<RandomMRIBiasFieldGenerationOperation>("RandomMRIBiasFieldGeneration");
	ASSERT_TRUE(made);
	// The lower default originates from a float, and 0.2f widened to double is not equal to 0.2.
	// The upper one needs no cast, as 0.5 is exact in both types.
	EXPECT_EQ(made->p_fieldAmplitudeRange.value(), Eigen::Vector2d(double(0.2f), 0.5));
	EXPECT_EQ(made->p_lengthScaleMmRange.value(), Eigen::Vector2d(50, 400));
	EXPECT_EQ(made->twin().p_lengthScaleMm.value(), 100.0);
	const Properties written = made->configuration();
	for (const char* key : {"probability", "center_beta_dist_params", "field_amplitude_random_range", "length_scale_mm_random_range",
	                        "distance_scaling_random_range", "invert_probability", "output_is_field"})
		EXPECT_TRUE(written.contains(key)) << key;
	// The drawn settings of the twin have keys of their own, which must not appear beside the
	// ranges that replace them.
	for (const char* key : {"center", "field_amplitude", "length_scale_mm", "distance_scaling", "invert_field"})
		EXPECT_FALSE(written.contains(key)) << key;
	// The configuration makes the same operation again.
	RandomMRIBiasFieldGenerationOperation again;
	EXPECT_TRUE(again.configure(written));

	Log::ScopedCapture log;
	Properties missing = written;
	missing.removeParam("output_is_field");
	EXPECT_FALSE(RandomMRIBiasFieldGenerationOperation().configure(missing));
	EXPECT_TRUE(log->contains("Missing required configure parameter 'output_is_field'"));
	// The bad value is in the first component for two keys and in the second for the other two, so
	// checking one component would not be enough.
	const struct
	{
		const char* key;
		Eigen::Vector2d value;
	} infinite[] = {{"center_beta_dist_params", {1, Inf}},
	                {"field_amplitude_random_range", {NaN, 1}},
	                {"length_scale_mm_random_range", {1, NaN}},
	                {"distance_scaling_random_range", {-Inf, 1}}};
	for (const auto& r : infinite)
	{
		Properties p = written;
		p.setParam(r.key, r.value);
		EXPECT_FALSE(RandomMRIBiasFieldGenerationOperation().configure(p)) << r.key;
		EXPECT_TRUE(log->contains("Parameter '" + std::string(r.key) + "' must be a finite number", Log::Error)) << r.key;
	}
	Properties p = written;
	// NaN compares false with both limits, so a test for "below 0 or above 1" would let it
	// through. It needs the finiteness check.
	p.setParam("invert_probability", NaN);
	EXPECT_FALSE(RandomMRIBiasFieldGenerationOperation().configure(p));
}

TEST(RandomSmoothOperation, HalfKernelSizesDrawnWithinTheBounds)
{
	const struct
	{
		Eigen::Vector2d bounds;
		bool mm;
		bool isotropic;
	} rows[] = {
	    {{1, 1}, false, true}, {{1, 1}, true, true}, {{0.5, 2}, false, true}, {{0.5, 2}, true, false}, {{1, 3}, false, false},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(std::to_string(r.bounds[1]) + (r.mm ? " mm" : " px") + (r.isotropic ? " iso" : " aniso"));
		RandomSmoothOperation random(r.bounds, r.mm, r.isotropic);
		random.seedRandomEngine(12);
		random.setComputingDevice(ComputingDevice::ForceCPU);
		Random::Generator hand{uint64_t(12)};
		// In pixels the draw reaches past the upper bound by one and is cut to its whole part, within the bounds.
		const double upper = r.mm ? r.bounds[1] : r.bounds[1] + 1.0;
		const auto draw = [&]
		{
			// Example for bounds 0.5 and 2 in pixels, drawn from 0.5 … 3: 0.7 is cut to 0 and
			// raised to 0.5, 1.6 becomes 1, and 2.9 becomes 2. In millimetres the draw is used as
			// it is.
			const double d = hand.getUniformReal(r.bounds[0], upper);
			return r.mm ? d : std::max(r.bounds[0], std::min(std::floor(d), r.bounds[1]));
		};
		for (int call = 0; call < 8; ++call)
		{
			DataItem item = itemOf(makeRampSet(16, 14, 12));
			const auto before = copyOf(item);
			// The gate comes first here as well, before any size.
			hand.getUniformReal(0.0f, 1.0f);
			Eigen::Vector3d size;
			size.x() = draw();
			// An isotropic size takes one draw and copies it to y and z, an anisotropic one takes
			// three. Drawing three and ignoring two would put the generators out of step from the
			// second call on.
			size.y() = r.isotropic ? size.x() : draw();
			size.z() = r.isotropic ? size.x() : draw();
			// Sizes per axis smooth on the CPU as well.
			random.process(item);
			ASSERT_EQ(random.twin().p_halfKernelSize.value(), size) << call;
			for (int a = 0; a < 3; ++a)
			{
				ASSERT_GE(size[a], r.bounds[0]);
				ASSERT_LE(size[a], r.bounds[1]);
			}
			SmoothOperation twin(size, r.mm);
			// Forced to the same device as the random operation, since the results are compared
			// for exact equality.
			twin.setComputingDevice(ComputingDevice::ForceCPU);
			const auto expected = twin.processImages(before);
			ASSERT_EQ(stored(*sisOf(item, "image")->get(0)), stored(*expected->get(0))) << call;
		}
	}
	// Per axis, x is what the isotropic operation draws from the same seed.
	RandomSmoothOperation iso(Eigen::Vector2d(0, 4), true, true), aniso(Eigen::Vector2d(0, 4), true, false);
	// One call each is enough: x is the first size drawn in both modes. From the second call on
	// the two would differ, having consumed one and three draws.
	iso.seedRandomEngine(5);
	aniso.seedRandomEngine(5);
	aniso.setComputingDevice(ComputingDevice::ForceCPU);
	DataItem a = itemOf(makeRampSet(12, 12)), b = itemOf(makeRampSet(12, 12));
	iso.process(a);
	aniso.process(b);
	EXPECT_EQ(aniso.twin().p_halfKernelSize.value().x(), iso.twin().p_halfKernelSize.value().x());
}

TEST(RandomSmoothOperation, WholePixelBoundsGiveEachWholeSizeBetweenThem)
{
	// The smoothing rounds a fractional size up: a size drawn past a whole upper bound would widen the kernel
	// beyond it (bounds 1 and 1 smoothed with 5 taps instead of 3).
	const struct
	{
		Eigen::Vector2d bounds;
		// The sizes that must occur, and no others. For bounds 1.5 and 3 the draw covers 1.5 … 4:
		// below 2 it is cut to 1 and raised to 1.5, from 2 it gives 2, and from 3 it gives 3.
		std::set<double> sizes;
	} rows[] = {
	    {{1, 1}, {1}},
	    {{1, 2}, {1, 2}},
	    {{0, 3}, {0, 1, 2, 3}},
	    {{1.5, 3}, {1.5, 2, 3}},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(std::to_string(r.bounds[0]) + " to " + std::to_string(r.bounds[1]));
		RandomSmoothOperation random(r.bounds, false, false);
		random.seedRandomEngine(3);
		std::set<double> seen;
		for (int call = 0; call < 200; ++call)
		{
			// Draws the settings without an image to smooth. With three independent axes, 200
			// calls give 600 sizes, plenty to meet each of at most four values.
			random.randomizeOperation(nullptr);
			for (int a = 0; a < 3; ++a)
				seen.insert(random.twin().p_halfKernelSize.value()[a]);
		}
		// Equality of the sets checks both directions: no size outside the list, and none of the
		// list left out.
		EXPECT_EQ(seen, r.sizes);
	}
}

TEST(RandomSmoothOperation, KeysBoundsAndMillimetres)
{
	const auto made = operationByName<RandomSmoothOperation>("RandomSmooth");
	ASSERT_TRUE(made);
	const Properties written = made->configuration();
	for (const char* key : {"probability", "half_kernel_bounds", "isotropic", "kernel_size_in_mm"})
		EXPECT_TRUE(written.contains(key)) << key;
	EXPECT_FALSE(written.contains("half_kernel_size"));

	// "kernel_size_in_mm" reaches the twin and switches the upper limit at the next draw.
	Properties mm;
	// Two of the four keys are enough: configure accepts the properties without 'probability' and
	// 'isotropic'.
	mm.setParam("kernel_size_in_mm", true);
	mm.setParam("half_kernel_bounds", Eigen::Vector2d(1, 1));
	ASSERT_TRUE(made->configure(mm));
	EXPECT_TRUE(made->twin().p_kernelSizeInMm.value());
	DataItem item = itemOf(makeRampSet(8, 8));
	made->process(item);
	// With equal bounds in millimetres the interval shrinks to the single value 1. The extra pixel
	// added to the upper limit in pixel mode would have allowed sizes up to 2.
	EXPECT_EQ(made->twin().p_halfKernelSize.value(), Eigen::Vector3d::Ones());

	Log::ScopedCapture log;
	Properties infinite;
	infinite.setParam("half_kernel_bounds", Eigen::Vector2d(1, Inf));
	EXPECT_FALSE(RandomSmoothOperation().configure(infinite));
	EXPECT_TRUE(log->contains("Parameter 'half_kernel_bounds' must be a finite number", Log::Error));
	// A negative bound would draw sizes the smoothing refuses: refused here, naming it.
	Properties negative;
	negative.setParam("half_kernel_bounds", Eigen::Vector2d(-1, 2));
	EXPECT_FALSE(RandomSmoothOperation().configure(negative));
	EXPECT_TRUE(log->contains("Parameter 'half_kernel_bounds' must not be negative, got -1 in [-1, 2]", Log::Error));

	// No bounds when a draw is due: an OperationException, nothing drawn but the gate, the item untouched.
	RandomSmoothOperation none;
	// Set directly on the parameter, so configure never sees it and the check has to happen at the
	// draw.
	none.p_halfKernelBounds = std::nullopt;
	none.seedRandomEngine(6);
	DataItem untouched = itemOf(makeRampSet(8, 8));
	const std::vector<double> before = stored(*sisOf(untouched, "image")->get(0));
	EXPECT_EQ(operationError([&] { none.process(untouched); }),
	          "[ML.RandomSmoothOperation] Parameter 'half_kernel_bounds' has no value to draw the half kernel size from");
	EXPECT_EQ(stored(*sisOf(untouched, "image")->get(0)), before);
	EXPECT_EQ(none.randomEngine(), afterGate(6).engine());
	EXPECT_EQ(none.twin().p_halfKernelSize.value(), Eigen::Vector3d::Ones());

	// Without a selected field the size is still drawn.
	RandomSmoothOperation blind(Eigen::Vector2d(2, 2), true);
	// An empty item is warned about but is no error. Bounds of 2 and 2 make the drawn size
	// predictable, and it differs from the default of 1, so the twin must have been updated.
	DataItem empty;
	blind.process(empty);
	EXPECT_TRUE(log->contains("Could not find a relevant data to randomize the random operation.", Log::Warning));
	EXPECT_EQ(blind.twin().p_halfKernelSize.value(), Eigen::Vector3d::Constant(2));
}

TEST(RandomKeypointJitterOperation, NormalOffsetsInStoredOrder)
{
	const struct
	{
		KeypointSet::Points points;
		// Whether z is jittered, which is decided for the whole set: the single z of 0.5 in the
		// second row makes the points with z = 0 move along z too, even those in the other frame.
		// A NaN in z counts as not being 0. If every z is 0 the set is planar and stays so.
		bool spatial;
	} rows[] = {
	    {{{{{1, 2, 0}, {3, 4, 0}}, {{5, 6, 0}}}, {{{-1, -2, 0}}}}, false},
	    {{{{{1, 2, 0}, {3, 4, 0.5}}, {{5, 6, 0}}}, {{{-1, -2, 0}}}}, true},
	    {{{{{1, 2, NaN}}}}, true},
	    {{}, false},
	    {{{{}, {}}}, false},
	};
	for (const auto& r : rows)
	{
		RandomKeypointJitterOperation jitter(0.7);
		jitter.seedRandomEngine(19);
		// No gate is discarded here: processPoints is called directly and its first number is
		// already the x offset of the first point.
		Random::Generator hand{uint64_t(19)};
		auto set = std::make_shared<KeypointSet>(r.points);
		const std::shared_ptr<KeypointSet> result = jitter.processPoints(set);
		// The points are moved in place and the same set is returned, so the expected values have
		// to start from the row and not from the set.
		EXPECT_EQ(result, set);
		KeypointSet::Points expected = r.points;
		for (auto& frame : expected)
			for (auto& channel : frame)
				for (Eigen::Vector3d& p : channel)
				{
					// The order is x, y and then z of one point before the next point, by channel
					// within frame. A planar set draws two numbers per point, not three with one
					// unused.
					p.x() += hand.getNormal(0.0, 0.7);
					p.y() += hand.getNormal(0.0, 0.7);
					if (r.spatial)
						p.z() += hand.getNormal(0.0, 0.7);
				}
		ASSERT_EQ(set->points.size(), expected.size());
		for (size_t f = 0; f < expected.size(); ++f)
			for (size_t c = 0; c < expected[f].size(); ++c)
				for (size_t i = 0; i < expected[f][c].size(); ++i)
					for (int k = 0; k < 3; ++k)
					{
						const double want = expected[f][c][i][k], got = set->points[f][c][i][k];
						// The NaN in z stays NaN after adding an offset and is unequal even to
						// itself, so that case needs its own test.
						EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << f << " " << c << " " << i << " " << k;
					}
		// Also covers the empty rows, where no draw at all may happen, and planar sets, where an
		// unused z draw would show here alone.
		EXPECT_EQ(jitter.randomEngine(), hand.engine());
		if (!r.spatial)
		{
			for (const auto& frame : set->points)
				for (const auto& channel : frame)
					for (const Eigen::Vector3d& p : channel)
						EXPECT_EQ(p.z(), 0.0);
		}
	}
	EXPECT_EQ(RandomKeypointJitterOperation().processPoints(nullptr), nullptr);

	// Through an item, targets included; images pass untouched.
	auto made = operationByName<RandomKeypointJitterOperation>("RandomKeypointJitter");
	ASSERT_TRUE(made);
	EXPECT_EQ(made->p_offsetStdDev.value(), 1.0);
	made->seedRandomEngine(4);
	DataItem item = itemOf(makeRampSet(3, 3));
	auto points = std::make_shared<KeypointSet>(KeypointSet::Points{{{{10, 10, 0}}}});
	item.set("points", points);
	item.get("points")->tagAsTarget();
	made->process(item);
	// Unlike the hand generators for the intensity operations, this one skips no gate even though
	// the points went through process: the first number is the x offset.
	Random::Generator hand{uint64_t(4)};
	const double x = 10 + hand.getNormal(0.0, 1.0), y = 10 + hand.getNormal(0.0, 1.0);
	// The item shares the set with this test, so the moved point is visible through the local
	// pointer. Its z was 0 and no offset is drawn for it.
	EXPECT_EQ(points->points[0][0][0], Eigen::Vector3d(x, y, 0));
	EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), stored(*makeRampSet(3, 3)->get(0)));
}

TEST(RandomKeypointJitterOperation, TheDeviationIsAFiniteNumberNotNegative)
{
	initialisedPlugin();
	Log::ScopedCapture log;
	// Creation fails on the missing key. The message checked next tells this from a name the
	// factory does not know.
	EXPECT_EQ(getCppOperationFactory()->create("RandomKeypointJitter", Properties()), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'offset_std_dev'"));
	const std::string message = "Parameter 'offset_std_dev' must be a finite number, not negative";
	for (const double deviation : {-0.5, NaN, Inf})
	{
		Properties p;
		p.setParam("offset_std_dev", deviation);
		EXPECT_FALSE(RandomKeypointJitterOperation().configure(p)) << deviation;
		EXPECT_TRUE(log->contains(message, Log::Error));
	}
	// Zero is the accepted lower limit: the offsets are then exactly 0, and the point stays equal
	// in all three coordinates, z = 3 included.
	Properties zero;
	zero.setParam("offset_std_dev", 0.0);
	RandomKeypointJitterOperation still;
	ASSERT_TRUE(still.configure(zero));
	auto set = std::make_shared<KeypointSet>(KeypointSet::Points{{{{1, 2, 3}}}});
	still.processPoints(set);
	EXPECT_EQ(set->points[0][0][0], Eigen::Vector3d(1, 2, 3));

	// A deviation set in code is refused before any point moves.
	RandomKeypointJitterOperation refused(1.0);
	// Assigning the parameter bypasses configure, so processPoints has to repeat the check and
	// gives the same message, this time as an exception.
	refused.p_offsetStdDev = -1.0;
	auto kept = std::make_shared<KeypointSet>(KeypointSet::Points{{{{1, 2, 0}, {3, 4, 0}}}});
	EXPECT_EQ(operationError([&] { refused.processPoints(kept); }), "[ML.RandomKeypointJitterOperation] " + message);
	// Both points are compared, so a check made only after the first point had moved would be
	// noticed.
	EXPECT_TRUE(kept->isEqual(KeypointSet(KeypointSet::Points{{{{1, 2, 0}, {3, 4, 0}}}})));
}
