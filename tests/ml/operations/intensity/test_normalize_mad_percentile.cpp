// NormalizeMAD and NormalizePercentile: medians and percentiles by selection against first principles, their
// edges (no values, NaN, zero windows), kept zeros and masks, configuration.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/MakeFloatOperation.h"
#include "ml/operations/intensity/NormalizeMADOperation.h"
#include "ml/operations/intensity/NormalizePercentileOperation.h"

#include "host/imaging/Mask.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <limits>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// fma rounds once, after the addition, whereas a separate multiplication and addition would
	// round twice. The value is about 1.48261.
	const double s = double(std::fma(1.0f, 1.4826f, 1e-5f)); // 1.4826 · MAD + ε for a MAD of 1
} // namespace

TEST(NormalizeMADOperation, MedianAndDeviationPerFrameAndChannel)
{
	struct Case
	{
		const char* what;
		std::vector<double> values;
		std::vector<double> expected;
		int channels = 1;
		std::vector<int> selected = {};
		bool fixMedian = false;
	};
	// The epsilon is the float constant widened to double. In the case with a MAD of 0 a deviation
	// of 1 is therefore expected at about 100000, not as infinity.
	const double e = double(1e-5f);
	const double Inf = std::numeric_limits<double>::infinity();
	auto scaled = [](double mad) { return double(std::fma(float(mad), 1.4826f, 1e-5f)); };
	// For {1, 2, 3, 4} the median is the element at n / 2 = 2 of the sorted values, 3. The
	// deviations 2, 1, 0, 1 sort to 0, 1, 1, 2 and give 1 by the same rule. With the fixed median
	// the centre is 0, so {-2, 1, 2, 3} has a MAD of 2. An index listed twice, as in {0, 0},
	// selects its channel just as one mention would.
	const Case cases[] = {
	    {"upper median of an even count", {1, 2, 3, 4}, {-2 / s, -1 / s, 0, 1 / s}},
	    {"one value", {7}, {0}},
	    {"a MAD of 0 divides by epsilon", {5, 5, 5, 6}, {0, 0, 0, double(float(1 / e))}},
	    {"fixed median", {-2, 1, 2, 3}, {-2 / (2 * 1.4826), 1 / (2 * 1.4826), 2 / (2 * 1.4826), 3 / (2 * 1.4826)}, 1, {}, true},
	    {"channels apart", {1, 10, 2, 20, 3, 40}, {-1 / s, -10 / scaled(10), 0, 0, 1 / s, 20 / scaled(10)}, 2},
	    {"selected channel only", {1, 10, 2, 20, 3, 40}, {-1 / s, 10, 0, 20, 1 / s, 40}, 2, {0, 0}},
	    {"indices outside select nothing", {1, 10, 2, 20}, {1, 10, 2, 20}, 2, {-1, 5}},
	    {"NaN takes no part and stays", {NaN, 1, 2, 3}, {NaN, -1 / s, 0, 1 / s}},
	    {"a channel without numbers stays", {NaN, 1, NaN, 3}, {NaN, -2 / scaled(2), NaN, 0}, 2},
	    {"an infinity among finite deviations", {1, Inf, 2, 3}, {-2 / scaled(2), Inf, -1 / scaled(2), 0}},
	    {"an infinite MAD leaves the channel as it is", {1, Inf, -Inf, 3}, {1, Inf, -Inf, 3}},
	};
	for (const auto& c : cases)
	{
		// The frame is a single row whose width is the value count divided by the channels, so
		// each list must hold a multiple of its channel count.
		auto set = setOf(makeImage(PixelType::Float, int(c.values.size()) / c.channels, 1, 1, c.channels, c.values));
		NormalizeMADOperation op(c.selected);
		op.p_fixMedian = c.fixMedian;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(op.processImages(set), set) << c.what;
		expectValues(stored(*set->get(0)), c.expected, 1e-5, c.what);
	}

	// Large frames against a sorted copy, through the frame's shift and scale; each frame with its own values.
	std::mt19937 rng(7);
	// A skewed distribution keeps median and mean apart (about 7.4 and 12.2 before the factor 4),
	// so a mean used by mistake would be noticed. The fixed seed makes the run repeatable.
	std::lognormal_distribution<double> skewed(2.0, 1.0);
	std::vector<double> a(20 * 20 * 9), b(a.size());
	for (size_t i = 0; i < a.size(); ++i)
	{
		a[i] = std::round(skewed(rng) * 4.0);
		// The 3600 values are spread almost evenly over 0 to 6, about 514 of each. Position 1800
		// of the sorted values thus falls among the threes, and among the deviations it falls on
		// 2.
		b[i] = double(i % 7);
	}
	// One Short frame in the set is enough for the result to become a new float set. The
	// statistics are those of the mapped intensities, so the reference is built from them and not
	// from the stored numbers.
	auto set = setOf({makeImage(PixelType::Short, 20, 20, 9, 1, a, 3.0, 2.0), makeImage(PixelType::Float, 20, 20, 9, 1, b)});
	auto sortedIntensities = intensities(*set, 0);
	std::sort(sortedIntensities.begin(), sortedIntensities.end());
	const double median = sortedIntensities[a.size() / 2];
	std::vector<double> deviations;
	for (double v : sortedIntensities)
		deviations.push_back(std::abs(v - median));
	std::sort(deviations.begin(), deviations.end());
	const double scale = double(std::fma(float(deviations[a.size() / 2]), 1.4826f, 1e-5f));
	// Kept in pixel order, because the other copy has been sorted and can no longer be matched
	// with the output position by position.
	const auto before = intensities(*set, 0);
	Log::ScopedCapture log;
	auto out = NormalizeMADOperation().processImages(set);
	EXPECT_TRUE(log->contains("Input was not float - adding an implicit MakeFloatOperation."));
	for (size_t i = 0; i < before.size(); ++i)
		EXPECT_NEAR(stored(*out->get(0))[i], (before[i] - median) / scale, 1e-5) << i;
	EXPECT_NEAR(stored(*out->get(1))[3], 0.0, 1e-6); // values 0..6: median 3, MAD 2
	EXPECT_NEAR(stored(*out->get(1))[6], 3.0 / double(std::fma(2.0f, 1.4826f, 1e-5f)), 1e-6);
}

TEST(NormalizeMADOperation, ConfigurationAndConstruction)
{
	const auto byName = operationByName<NormalizeMADOperation>("NormalizeMAD");
	ASSERT_TRUE(byName);
	EXPECT_TRUE(byName->p_selectedChannels.value().empty());
	EXPECT_FALSE(byName->p_fixMedian.value());

	NormalizeMADOperation op;
	Properties old;
	old.setParam("channels", std::vector<int>{1, 2});
	expectConfiguration(op, old, true,
	                    {"Using deprecated parameter 'channels'. Please use: 'selected_channels' instead.",
	                     "Parameter 'channels' was specified but not used during the configuration of the operation."});
	EXPECT_EQ(op.p_selectedChannels.value(), (std::vector<int>{1, 2}));
	// The old key is still in the set. When both are present the new one decides, so the result is
	// {0} and not {1, 2}.
	old.setParam("selected_channels", std::vector<int>{0});
	EXPECT_TRUE(op.configure(old));
	EXPECT_EQ(op.p_selectedChannels.value(), std::vector<int>{0});

	// The default device runs (the normalisation is an image-math assignment on either device).
	auto set = setOf(makeImage(PixelType::Float, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6}));
	NormalizeMADOperation strict;
	// Strict mode turns unexpected behaviour into an error, so the empty error text below means
	// that the default device handled the frame without any such complaint.
	strict.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { strict.processImages(set); }), "");
}

TEST(NormalizePercentileOperation, PercentilesOfEachFrameMapToZeroAndOne)
{
	struct Case
	{
		const char* what;
		std::vector<double> values;
		float lower, upper;
		bool clamp, ignoreZeros;
		std::vector<double> expected;
		int channels = 1;
	};
	// Each value becomes (v - low) / (high - low). For 0 to 9 the inner percentiles are 2 and 7,
	// so 0 maps to -0.4. Ignored zeros are left out of the percentiles but still mapped: with 10
	// and 30 a zero becomes -0.5. Channels share one window, unlike the MAD. Reversed percentiles
	// flip the slope, and a window of width 0 gives 0 instead of a division by zero.
	const Case cases[] = {
	    {"whole range", {2, 3, 4, 6}, 0.0f, 1.0f, false, false, {0, 0.25, 0.5, 1}},
	    {"inner percentiles", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.2f, 0.75f, false, false, {-0.4, -0.2, 0, 0.2, 0.4, 0.6, 0.8, 1, 1.2, 1.4}},
	    {"clamped", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.2f, 0.75f, true, false, {0, 0, 0, 0.2, 0.4, 0.6, 0.8, 1, 1, 1}},
	    {"channels together", {0, 10, 5, 20, 2, 6}, 0.0f, 1.0f, false, false, {0, 0.5, 0.25, 1, 0.1, 0.3}, 2},
	    {"NaN left out and kept", {NaN, 2, 4}, 0.0f, 1.0f, false, false, {NaN, 0, 1}},
	    {"zeros left out, then rescaled", {0, 0, 0, 10, 20, 30}, 0.0f, 1.0f, false, true, {-0.5, -0.5, -0.5, 0, 0.5, 1}},
	    {"zeros rescaled and clamped", {0, -10, 10, 30}, 0.0f, 1.0f, true, true, {0.25, 0, 0.5, 1}},
	    {"a constant frame becomes 0", {7, 7, 7}, 0.0f, 1.0f, false, false, {0, 0, 0}},
	    {"nothing to count becomes 0", {0, 0}, 0.1f, 0.9f, false, true, {0, 0}},
	    {"reversed percentiles", {2, 3, 4, 6}, 1.0f, 0.0f, false, false, {1, 0.75, 0.5, 0}},
	};
	for (const auto& c : cases)
	{
		auto set = setOf(makeImage(PixelType::Float, int(c.values.size()) / c.channels, 1, 1, c.channels, c.values));
		NormalizePercentileOperation op(c.lower, c.upper, c.clamp, c.ignoreZeros);
		EXPECT_EQ(op.processImages(set), set) << c.what;
		expectValues(stored(*set->get(0)), c.expected, 1e-6, c.what);
	}

	// A mask decides which pixels count; the image keeps its mask.
	auto masked = makeImage(PixelType::Float, 4, 1, 1, 1, {-100, 0, 10, 1000});
	// Only 0 and 10 lie inside the mask and define the window. Pixels outside it are still mapped
	// with that window, so -100 becomes -10 and 1000 becomes 100.
	masked->setMask(std::make_shared<IntensityMask>(-1.0, 20.0));
	const auto mask = masked->mask();
	auto set = setOf(masked);
	NormalizePercentileOperation().processImages(set);
	expectValues(stored(*set->get(0)), {-10, 0, 1, 100}, 1e-6, "masked");
	EXPECT_EQ(set->get(0)->mask(), mask);

	// Unsigned bytes: a new float set, each frame with its own percentiles; the input stays.
	auto bytes = setOf({makeImage(PixelType::UByte, 3, 1, 1, 1, {10, 20, 30}), makeImage(PixelType::UByte, 3, 1, 1, 1, {0, 100, 200})});
	auto out = NormalizePercentileOperation().processImages(bytes);
	ASSERT_NE(out, bytes);
	EXPECT_EQ(stored(*out->get(0)), (std::vector<double>{0, 0.5, 1}));
	// Equal results for different inputs show that each frame uses its own window: 10 to 30 for
	// the first and 0 to 200 for the second.
	EXPECT_EQ(stored(*out->get(1)), (std::vector<double>{0, 0.5, 1}));
	EXPECT_EQ(stored(*bytes->get(0)), (std::vector<double>{10, 20, 30}));
}

TEST(NormalizePercentileOperation, PercentilesAreCheckedAndKeysRead)
{
	const auto byName = operationByName<NormalizePercentileOperation>("NormalizePercentile");
	ASSERT_TRUE(byName);
	EXPECT_EQ(byName->p_minPercentile.value(), 0.0f);
	EXPECT_EQ(byName->p_maxPercentile.value(), 1.0f);
	EXPECT_FALSE(byName->p_clampValues.value() || byName->p_ignoreZeros.value());

	// One value below 0 and one above 1, each beside a valid partner. Construction accepts them;
	// the error comes with the first set that has frames, before its pixels change.
	for (const auto& [lower, upper] : {std::pair{-0.1f, 1.0f}, std::pair{0.0f, 1.5f}})
	{
		NormalizePercentileOperation op(lower, upper);
		auto set = setOf(makeImage(PixelType::Float, 2, 1, 1, 1, {1, 2}));
		EXPECT_EQ(operationError([&] { op.processImages(set); }), "[ML.NormalizePercentileOperation] Min/max percentiles must be in [0;1]");
		EXPECT_EQ(stored(*set->get(0)), (std::vector<double>{1, 2}));
		EXPECT_EQ(op.processImages(std::make_shared<SharedImageSet>())->size(), 0); // empty first
	}

	NormalizePercentileOperation op;
	Properties p;
	p.setParam("max_percentile", 0.9);
	expectConfiguration(op, p, false, {"Missing required configure parameter 'min_percentile'"});
	Properties aliases;
	// The short old names are still read. The outlier key only causes a message and does not make
	// the configuration fail.
	aliases.setParam("min", 0.1);
	aliases.setParam("max", 0.9);
	aliases.setParam("min_outlier", 3);
	expectConfiguration(op, aliases, true,
	                    {"Parameters 'min_outlier' or 'max_outlier' are not supported anymore",
	                     "Using deprecated parameter 'min'. Please use: 'min_percentile' instead."});
	EXPECT_EQ(op.p_maxPercentile.value(), 0.9f);
	Properties notANumber;
	// NaN is refused when the configuration is read. A range test by comparison could miss it,
	// since comparisons with NaN are false.
	notANumber.setParam("min_percentile", NaN);
	notANumber.setParam("max_percentile", 1.0);
	expectConfiguration(op, notANumber, false, {"Parameter 'min_percentile' must be a finite number"});
}

TEST(NormalizeMADAndPercentile, IntegerFramesMatchTheirFloatConversionExactly)
{
	// Integer frames are counted; their float conversions go through selection. Both must give the same bits,
	// on one thread and on all.
	struct Case
	{
		PixelType type;
		double lowest, highest, shift, scale;
	};
	// The negative scale is the hard case for counting: with shift 7 and scale -2, stored 10 and
	// 20 become -12 and -17, so rising stored values are falling intensities. The narrow range of
	// 40 to 41 gives heavy ties, with nearly all bins empty.
	const Case cases[] = {
	    {PixelType::UByte, 0, 255, 0.0, 1.0},         {PixelType::Byte, -128, 127, 3.0, 0.5}, {PixelType::UShort, 0, 65535, -100.0, 0.01},
	    {PixelType::Short, -32768, 32767, 7.0, -2.0}, {PixelType::UByte, 40, 41, 0.0, 1.0}, // two values only
	};
	std::mt19937 rng(11);
	// The thread count is global to the process. It is remembered here and set back after each
	// case, so that later tests run with the usual number.
	const int before = omp_get_max_threads();
	for (const Case& c : cases)
	{
		std::uniform_real_distribution<double> dist(c.lowest, c.highest);
		std::vector<double> values(40 * 30 * 7 * 2);
		// About one value in five is 0, or the nearest value the range allows (40 in the last
		// case). This creates many ties and gives the ignore-zeros runs something to leave out.
		for (double& v : values)
			v = rng() % 5 == 0 ? std::clamp(0.0, c.lowest, c.highest) : std::round(dist(rng));
		// Builds a new set on each call. Float sets are normalised in place, so a shared one would
		// carry the result of one run into the next.
		const auto integer = [&] { return setOf(makeImage(c.type, 40, 30, 7, 2, values, c.shift, c.scale)); };
		const auto asFloat = [&] { return MakeFloatOperation().processImages(integer()); };
		const std::string what =
		    std::to_string(int(c.type)) + " over [" + std::to_string(c.lowest) + ", " + std::to_string(c.highest) + "]";
		for (const int threads : {1, before})
		{
			omp_set_num_threads(threads);
			for (const bool fixMedian : {false, true})
			{
				NormalizeMADOperation mad;
				mad.p_fixMedian = fixMedian;
				// Compared as whole vectors without a tolerance: both routes have to pick the same
				// median and deviation and then do the same float arithmetic.
				EXPECT_EQ(stored(*mad.processImages(integer())->get(0)), stored(*mad.processImages(asFloat())->get(0))) << what;
			}
			for (const bool ignoreZeros : {false, true})
			{
				// Percentiles that are not round fractions of the 16800 elements, so the two
				// routes also have to agree on which rank is picked. Clamping is off, which leaves
				// differences outside the window visible.
				NormalizePercentileOperation percentile(0.013f, 0.87f, false, ignoreZeros);
				EXPECT_EQ(stored(*percentile.processImages(integer())->get(0)), stored(*percentile.processImages(asFloat())->get(0)))
				    << what;
			}
		}
		omp_set_num_threads(before);
	}
}
