// The random variants of noise, flips, rotations, gamma and inversion: their draws against the same draws made by
// hand from a generator of the same seed, their keys, and how the factory makes them.
#include "host/core/Random.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/geometry/AxisFlipOperation.h"
#include "ml/operations/random/RandomAddRandomNoiseOperation.h"
#include "ml/operations/random/RandomAxisFlipOperation.h"
#include "ml/operations/random/RandomAxisRotationOperation.h"
#include "ml/operations/random/RandomGammaCorrectionOperation.h"
#include "ml/operations/random/RandomInvertOperation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// A generator in the state of a wrapper seeded with `seed`, for drawing by hand what the wrapper draws.
	Random::Generator handDraws(unsigned seed)
	{
		// The seed is widened to 64 bits before it reaches the generator. Every hand-made
		// comparison below rests on this giving the same state as seedRandomEngine() with the same
		// number.
		return Random::Generator(uint64_t(seed));
	}

	// Each call builds a new item, because process() changes the image in place and a reused item
	// would carry one application into the next. The eight values are distinct and non-zero, so a
	// flip or a change of sign shows in the stored pixels.
	DataItem floatItem()
	{
		DataItem item;
		item.set("image", setOf(makeImage(PixelType::Float, 2, 2, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8})));
		return item;
	}

	// Null comes back both when the factory makes nothing and when what it makes is not a T, so
	// callers check the pointer before using it.
	template <typename T> std::unique_ptr<T> byName(const std::string& name, std::optional<Properties> properties = std::nullopt)
	{
		initialisedPlugin();
		std::unique_ptr<Operation> op = getCppOperationFactory()->create(name, properties);
		auto* typed = dynamic_cast<T*>(op.get());
		// Ownership passes on only after the cast has succeeded. Otherwise op keeps the object and
		// destroys it on return, while the caller gets null.
		if (typed)
			op.release();
		return std::unique_ptr<T>(typed);
	}
} // namespace

// The hand generator has to draw in the wrapper's order: gate, intensity, seed. One draw more or
// less would shift each later value, so 50 calls in step also show that no call draws anything
// else.
TEST(RandomAddRandomNoiseOperation, DrawsTheIntensityAndTheSeedOfItsTwin)
{
	RandomAddRandomNoiseOperation random("gaussian", Eigen::Vector2d(-0.2, 0.1));
	random.twin().seedRandomEngine(4444); // replaced by a drawn seed on every application
	random.seedRandomEngine(17);
	Random::Generator hand = handDraws(17);
	for (int call = 0; call < 50; ++call)
	{
		DataItem item = floatItem();
		random.process(item);
		hand.getUniformReal(0.0f, 1.0f); // the gate
		// The sign of the draw is dropped: -0.15 becomes an intensity of 0.15. That is why the
		// upper bound checked below is 0.2, the larger magnitude of the two ends, and not 0.1.
		const double intensity = std::abs(hand.getUniformReal(-0.2, 0.1));
		// The bounds span the whole range of a 32-bit unsigned, both ends included.
		const unsigned seed = hand.getUniformInteger<unsigned>(0u, 4294967295u);
		ASSERT_EQ(random.twin().p_intensity.value(), intensity) << call;
		ASSERT_EQ(random.twin().seed(), std::optional<unsigned>(seed)) << call;
		// The twin must not gate a second time, or the wrapper's probability would no longer be
		// the chance of an application.
		ASSERT_EQ(random.twin().p_probability.value(), 1.0) << call;
		ASSERT_GE(intensity, 0.0);
		ASSERT_LE(intensity, 0.2);
	}

	// Two wrappers seeded alike give the same noise.
	RandomAddRandomNoiseOperation a("uniform", Eigen::Vector2d(1, 2)), b("uniform", Eigen::Vector2d(1, 2));
	a.seedRandomEngine(3);
	b.seedRandomEngine(3);
	// Only b's twin gets a seed of its own, so equal results show that the twin's earlier state
	// has no influence.
	b.twin().seedRandomEngine(8);
	DataItem first = floatItem(), second = floatItem();
	a.process(first);
	b.process(second);
	EXPECT_EQ(stored(*sisOf(first, "image")->get(0)), stored(*sisOf(second, "image")->get(0)));
	// Without this check, the equality above would also hold if neither wrapper had added any
	// noise.
	EXPECT_NE(stored(*sisOf(first, "image")->get(0)), stored(*floatItem().get<SISBasedElement>("image")->sis()->get(0)));

	// The range (0, 0) adds nothing.
	RandomAddRandomNoiseOperation none;
	// No seed is needed here: with both ends at 0 the intensity is 0 whatever the generator gives.
	DataItem item = floatItem();
	none.process(item);
	EXPECT_EQ(intensities(*sisOf(item, "image")), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RandomAddRandomNoiseOperation, KeysAndConfiguration)
{
	// "probability" is the gate's and reaches the twin too, whose own is set back to 1 at every application.
	Properties p;
	p.setParam("type", std::string("gaussian"));
	p.setParam("intensity_range", Eigen::Vector2d(0.5, 0.5));
	p.setParam("probability", 0.3);
	auto random = byName<RandomAddRandomNoiseOperation>("RandomAddRandomNoise", p);
	ASSERT_TRUE(random);
	EXPECT_EQ(random->p_probability.value(), 0.3);
	EXPECT_EQ(random->twin().distribution(), NoiseDistribution::Gaussian);
	// The gate is opened fully so that the next application is certain to happen and to overwrite
	// the 0.3 the twin got from the configuration.
	random->p_probability = 1.0;
	DataItem item = floatItem();
	random->process(item);
	EXPECT_EQ(random->twin().p_probability.value(), 1.0);
	// Written after an application, when the twin holds a drawn intensity and seed. Those are
	// results of one call, so only the range they come from may appear.
	const Properties written = random->configuration();
	EXPECT_EQ(written.getParam<double>("probability"), 1.0);
	EXPECT_TRUE(written.contains("intensity_range"));
	EXPECT_FALSE(written.contains("intensity"));
	EXPECT_FALSE(written.contains("seed"));

	// The twin requires its noise type; the range must be finite.
	Log::ScopedCapture log;
	Properties noType;
	noType.setParam("intensity_range", Eigen::Vector2d(0, 1));
	// The refused configuration shows up as a null from the factory; the reason is found only in
	// the log.
	EXPECT_EQ(byName<RandomAddRandomNoiseOperation>("RandomAddRandomNoise", noType), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'type'"));
	RandomAddRandomNoiseOperation infinite;
	// Copying p keeps the valid noise type, which leaves the infinite range as the one reason for
	// refusal.
	Properties wide = p;
	wide.setParam("intensity_range", Eigen::Vector2d(0, std::numeric_limits<double>::infinity()));
	EXPECT_FALSE(infinite.configure(wide));
	EXPECT_TRUE(log->contains("Parameter 'intensity_range' must be a finite number"));
}

TEST(RandomAxisFlipOperation, EachAxisFlipsOnADrawOfZero)
{
	// Mixed case and an unsorted order are deliberate inputs: the drawn list must keep the
	// spelling and the order given.
	RandomAxisFlipOperation random({"X", "z", "y"});
	random.seedRandomEngine(5);
	Random::Generator hand = handDraws(5);
	int flips = 0;
	for (int call = 0; call < 60; ++call)
	{
		DataItem item = floatItem();
		// The clone has to be taken before process(), which flips the item's own image.
		auto copy = std::shared_ptr<SharedImageSet>(sisOf(item, "image")->clone());
		random.process(item);
		hand.getUniformReal(0.0f, 1.0f);
		std::vector<std::string> expected;
		// One number is drawn per axis in list order, whether or not the axis flips. Draws of 0,
		// 1, 0 give the list X, y.
		for (const std::string axis : {"X", "z", "y"})
			if (hand.getUniformInteger(0, 1) == 0)
				expected.push_back(axis);
		ASSERT_EQ(random.twin().p_axes.value(), expected) << call;
		flips += int(expected.size());
		// The twin flipped the image by those axes.
		AxisFlipOperation(expected).processImages(copy);
		ASSERT_EQ(stored(*sisOf(item, "image")->get(0)), stored(*copy->get(0))) << call;
	}
	// 60 calls with 3 axes make 180 draws, so the tolerance admits 69 to 111 flips.
	EXPECT_NEAR(flips / 180.0, 0.5, 0.12);

	// No axes: nothing is drawn but the gate.
	RandomAxisFlipOperation none;
	none.seedRandomEngine(9);
	Random::Generator gates = handDraws(9);
	DataItem item = floatItem();
	for (int call = 0; call < 3; ++call)
	{
		none.process(item);
		gates.getUniformReal(0.0f, 1.0f);
	}
	// Comparing engine states is stricter than comparing results: a single extra draw would leave
	// the two engines different even though the image stays the same.
	EXPECT_EQ(none.randomEngine(), gates.engine());
	EXPECT_TRUE(none.twin().p_axes.value().empty());
}

TEST(RandomAxisFlipOperation, AxesAndTheirDeprecatedKey)
{
	// Each entry must be a single axis letter in either case, so "xy" is refused although both of
	// its letters are axes.
	const struct
	{
		std::string key;
		std::vector<std::string> axes;
		bool accepted;
	} rows[] = {
	    {"axes", {"X", "z"}, true}, {"axes", {"xy"}, false},     {"axes", {"w"}, false},
	    {"flip_axes", {"y"}, true}, {"flip_axes", {"w"}, false}, {"flip_axes", {"x", "Y"}, true},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.key + " " + (r.axes.empty() ? "" : r.axes.front()));
		// Strictness must not alter the outcome: the deprecated key is still accepted when
		// unexpected behaviour counts as an error.
		for (const bool strict : {false, true})
		{
			RandomAxisFlipOperation random;
			Properties p;
			p.setParam(r.key, r.axes);
			p.setParam("error_on_unexpected_behaviour", strict);
			Log::ScopedCapture log;
			EXPECT_EQ(random.configure(p), r.accepted) << strict;
			EXPECT_FALSE(log->contains("was specified but not used"));
			if (r.accepted)
			{
				EXPECT_EQ(random.p_axes.value(), r.axes);
			}
			// The deprecation message is expected for refused values too, as in the row with "w".
			if (r.key == "flip_axes")
			{
				EXPECT_TRUE(log->contains("Using deprecated parameter 'flip_axes'. Please use: 'axes' instead."));
			}
		}
	}
	// The wrapper's list, not the drawn one, is in the configuration.
	RandomAxisFlipOperation random({"x", "y"});
	DataItem item = floatItem();
	random.process(item);
	std::vector<std::string> axes;
	ASSERT_TRUE(random.configuration().param("axes", axes));
	EXPECT_EQ(axes, (std::vector<std::string>{"x", "y"}));
}

TEST(RandomAxisRotationOperation, AxesAndAnglesPairedByPosition)
{
	RandomAxisRotationOperation random({"x", "y", "z"});
	random.seedRandomEngine(11);
	Random::Generator hand = handDraws(11);
	// The order matters because the drawn number is an index into this table, 0 to 5 inclusive. A
	// turn by 0 is not among the choices.
	const int table[] = {-90, 90, -180, 180, -270, 270};
	for (int call = 0; call < 60; ++call)
	{
		DataItem item;
		item.set("image", setOf(makeImage(PixelType::Float, 3, 3, 3, 1)));
		random.process(item);
		hand.getUniformReal(0.0f, 1.0f);
		std::vector<std::string> axes;
		std::vector<int> angles;
		for (const std::string axis : {"x", "y", "z"})
		{
			// A skipped axis draws no angle, so a call uses between 4 and 7 numbers, gate
			// included. After the gate, draws of 0, 4, 1, 0, 1 give the axes x and z with the
			// angles -270 and 90.
			if (hand.getUniformInteger(0, 1) == 1)
				continue;
			axes.push_back(axis);
			angles.push_back(table[hand.getUniformInteger(0, 5)]);
		}
		ASSERT_EQ(random.twin().p_axes.value(), axes) << call;
		ASSERT_EQ(random.twin().p_angles.value(), angles) << call;
		for (int angle : angles)
			ASSERT_NE(angle, 0);
	}
	Properties p;
	p.setParam("rotation_axes", std::vector<std::string>{"q"});
	EXPECT_FALSE(RandomAxisRotationOperation().configure(p));
	p.setParam("rotation_axes", std::vector<std::string>{"Z"});
	RandomAxisRotationOperation deprecated;
	EXPECT_TRUE(deprecated.configure(p));
	EXPECT_EQ(deprecated.p_axes.value(), (std::vector<std::string>{"Z"}));
	const Properties written = deprecated.configuration();
	EXPECT_FALSE(written.contains("angles"));
}

// A range is accepted only if its magnitude is below 1, which keeps both 1 - range and 1 + range
// above 0. At 1.0 the lower end would reach 0. A negative range only swaps the ends: -0.5 gives
// 1.5 and 0.5.
TEST(RandomGammaCorrectionOperation, GammaWithinOneMinusToOnePlusTheRange)
{
	const struct
	{
		double range;
		bool accepted;
	} rows[] = {{0.0, true},  {0.5, true},  {0.99, true},  {-0.5, true},
	            {1.0, false}, {1.5, false}, {-1.0, false}, {std::numeric_limits<double>::quiet_NaN(), false}};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.range);
		RandomGammaCorrectionOperation random;
		Properties p;
		p.setParam("random_range", r.range);
		Log::ScopedCapture log;
		ASSERT_EQ(random.configure(p), r.accepted);
		if (!r.accepted)
		{
			EXPECT_TRUE(log->contains("Parameter 'random_range' must", Log::Error));
			continue;
		}
		random.seedRandomEngine(2);
		Random::Generator hand = handDraws(2);
		// The range is narrowed to float before the ends are computed. Doing the sums in double
		// could round differently and break the exact comparison with the twin's gamma.
		const float f = static_cast<float>(r.range);
		for (int call = 0; call < 40; ++call)
		{
			DataItem item = floatItem();
			random.process(item);
			hand.getUniformReal(0.0f, 1.0f);
			const float gamma = hand.getUniformReal(1.0f - f, 1.0f + f);
			ASSERT_EQ(random.twin().p_gamma.value(), double(gamma)) << call;
			ASSERT_GT(gamma, 0.0f);
			if (r.range == 0.0)
			{
				ASSERT_EQ(gamma, 1.0f);
			}
		}
	}
}

TEST(RandomInvertOperation, InvertsWhenTheGateOpens)
{
	// Made by name without keys: the probability is one half.
	auto random = byName<RandomInvertOperation>("RandomInvert");
	ASSERT_TRUE(random);
	EXPECT_EQ(random->p_probability.value(), 0.5);
	random->seedRandomEngine(30);
	Random::Generator hand = handDraws(30);
	int inverted = 0;
	for (int call = 0; call < 200; ++call)
	{
		DataItem item = floatItem();
		random->process(item);
		// The gate opens when the draw is at most the probability, compared in double. Inversion
		// then negates the pixel, so the first value 1 becomes -1.
		const bool applied = double(hand.getUniformReal(0.0f, 1.0f)) <= 0.5;
		inverted += applied;
		ASSERT_EQ(intensities(*sisOf(item, "image"))[0], applied ? -1.0 : 1.0) << call;
	}
	EXPECT_NEAR(inverted / 200.0, 0.5, 0.1);
	// An empty configuration is accepted here because this wrapper has no required key, unlike the
	// gamma and flip wrappers.
	EXPECT_TRUE(random->configure(Properties()));
}

TEST(RandomOperations, MadeByNameWithTheirConstructionValues)
{
	auto noise = byName<RandomAddRandomNoiseOperation>("RandomAddRandomNoise");
	ASSERT_TRUE(noise);
	EXPECT_EQ(noise->twin().distribution(), NoiseDistribution::Uniform);
	EXPECT_EQ(noise->p_intensityRange.value(), Eigen::Vector2d::Zero());
	EXPECT_EQ(noise->p_probability.value(), 1.0);
	auto flip = byName<RandomAxisFlipOperation>("RandomAxisFlip");
	ASSERT_TRUE(flip);
	EXPECT_TRUE(flip->p_axes.value().empty());
	auto rotation = byName<RandomAxisRotationOperation>("RandomAxisRotation");
	ASSERT_TRUE(rotation);
	EXPECT_TRUE(rotation->p_axes.value().empty());
	auto gamma = byName<RandomGammaCorrectionOperation>("RandomGammaCorrection");
	ASSERT_TRUE(gamma);
	EXPECT_EQ(gamma->p_randomRange.value(), 0.0);
	for (const std::string name : {"RandomAddRandomNoise", "RandomAxisFlip", "RandomAxisRotation", "RandomGammaCorrection", "RandomInvert"})
	{
		// Asking for the base type lets the cast succeed for whichever operation is made, so null
		// can only mean that the factory made none.
		auto op = byName<Operation>(name);
		ASSERT_TRUE(op) << name;
		EXPECT_EQ(op->name(), name + "Operation");
	}
	// The wrappers' own range keys are required.
	Log::ScopedCapture log;
	// Empty properties differ from none at all: without properties the wrapper keeps its
	// construction values, as above, while an empty set is configured and fails on the missing
	// key.
	EXPECT_EQ(byName<Operation>("RandomGammaCorrection", Properties()), nullptr);
	EXPECT_EQ(byName<Operation>("RandomAxisFlip", Properties()), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'random_range'"));
}
