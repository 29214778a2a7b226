// The random polygon crop, resolution reduction, rotation, scaling and template inpainting: their draws against
// the same draws made by hand from a generator of the same seed, their output against the twin run with the
// drawn settings, the checks before anything is drawn, and seeded pipelines of random operations.
#include "host/core/Random.h"
#include "host/imaging/io/MetaImage.h"
#include "ml/data/KeypointSet.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/fixtures/RandomTestUtils.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/framework/SequenceRunner.h"
#include "ml/operations/random/RandomChoiceOperation.h"
#include "ml/operations/random/RandomPolyCropOperation.h"
#include "ml/operations/random/RandomResolutionReductionOperation.h"
#include "ml/operations/random/RandomRotationOperation.h"
#include "ml/operations/random/RandomScalingOperation.h"
#include "ml/operations/random/RandomTemplateInpaintingOperation.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using ImageMathTest::Inf;

	// Makes the ramp image used as input throughout. A z size of 1 gives the plane cases and a
	// larger one the volumes, which matters because the samplers draw fewer axes for a plane.
	std::shared_ptr<SharedImageSet> volume(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
	{
		auto set = makeRampSet(dims.x(), dims.y(), dims.z());
		set->get(0)->setSpacing(spacing);
		return set;
	}

} // namespace

// Replays the sampler by hand: one float for the gate, one integer for the number of points, then
// coordinates by rejection. Since both generators start from the same seed, the drawn points can
// be compared exactly and not just by their range.
TEST(RandomPolyCropOperation, PointsOutsideTheRadiusCutThePlaneOrTheVolume)
{
	const struct
	{
		Eigen::Vector3i dims;
		Eigen::Vector2i numbers;
		double radius;
		int drawnAxes;
	} rows[] = {
	    {{16, 12, 1}, {5, 10}, 1.0, 2}, // a plane: x and y per attempt
	    {{10, 8, 6}, {2, 4}, 1.2, 3},   // a volume
	    {{20, 1, 1}, {1, 3}, 0.5, 3},   // a single row draws three coordinates
	    {{16, 12, 1}, {0, 0}, 1.0, 2},  // no points: nothing is cut
	    {{16, 12, 1}, {3, 3}, -1.0, 2}, // every first attempt is taken
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.dims.transpose());
		RandomPolyCropOperation random(r.numbers, r.radius);
		random.seedRandomEngine(14);
		// Lives across all six calls, as the wrapper's engine does. One draw too many or too few
		// in any call therefore shifts every later one.
		Random::Generator hand{uint64_t(14)};
		for (int call = 0; call < 6; ++call)
		{
			DataItem item = itemOf(volume(r.dims));
			// Taken before the call, because the expected output must be computed from the
			// untouched input.
			const auto before = copyOf(item);
			random.process(item);
			// The gate takes one float from the stream before the sampler runs, so the replay has
			// to discard it first.
			hand.getUniformReal(0.0f, 1.0f);
			const int n = hand.getUniformInteger(r.numbers[0], r.numbers[1]);
			std::vector<Eigen::Vector3d> points;
			for (int i = 0; i < n; ++i)
			{
				// Starting from zero keeps z at 0 when only x and y are drawn.
				Eigen::Vector3d p = Eigen::Vector3d::Zero();
				// A rejected attempt redraws all its axes, so the number of draws per point
				// varies. With radius 1.2 in a volume only points towards the edges and corners of
				// the cube pass; with radius -1 no length is smaller, so the first attempt stands.
				// These draws are in double precision, unlike the gate's float.
				do
					for (int a = 0; a < r.drawnAxes; ++a)
						p[a] = hand.getUniformReal(-1.0, 1.0);
				while (std::sqrt(p.x() * p.x() + p.y() * p.y() + p.z() * p.z()) < r.radius);
				points.push_back(p);
			}
			ASSERT_EQ(random.twin().p_points.value(), points) << call;
			// Equal values alone would not reveal an extra draw after the last point; equal engine
			// states do.
			ASSERT_EQ(random.randomEngine(), hand.engine()) << call;
			// The plain crop, given the points drawn by hand, serves as the reference for the
			// pixels.
			const auto expected = PolyCropOperation(points).processImages(before);
			ASSERT_EQ(stored(*sisOf(item, "image")->get(0)), stored(*expected->get(0))) << call;
		}
	}
}

// The limit is the longest vector the drawn square or cube can hold: √2 for a plane, √3 for a
// volume and 1 for a single row. A radius equal to the limit is refused too, as the row with
// radius 1 shows.
TEST(RandomPolyCropOperation, RadiusChecksAndBoundedAttempts)
{
	const std::string prefix = "[ML.RandomPolyCropOperation] ";
	const struct
	{
		Eigen::Vector3i dims;
		double radius;
		std::string message;
	} rows[] = {
	    {{8, 8, 1}, 1.5, "Got minRadius = 1.5 while it must be less than 1.4142135623730951"},
	    {{8, 1, 1}, 1.0, "Got minRadius = 1 while it must be less than 1"},
	    {{8, 8, 8}, 2.0, "Got minRadius = 2 while it must be less than 1.7320508075688772"},
	    // Just below √2 almost no attempt succeeds: the call gives up instead of looping for ever.
	    {{8, 8, 1}, 1.41421356, "Could not draw a point of length at least 1.41421356 in 10000 attempts"},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.message);
		RandomPolyCropOperation random(Eigen::Vector2i(3, 3), r.radius);
		const std::vector<Eigen::Vector3d> previous = {{0.5, 0.5, 0}};
		// Known points are put in the twin first, so that a failed call can be shown to leave
		// them, and the image, as they were.
		random.twin().p_points = previous;
		random.seedRandomEngine(1);
		DataItem item = itemOf(volume(r.dims));
		const std::vector<double> before = stored(*sisOf(item, "image")->get(0));
		EXPECT_EQ(operationError([&] { random.process(item); }), prefix + r.message);
		EXPECT_EQ(random.twin().p_points.value(), previous);
		EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), before);
		// The messages starting with "Got" come from the check that precedes the sampler's draws,
		// so only the gate's float is gone from the stream. The row that gives up after 10000
		// attempts has used up many more draws and is left out.
		if (r.message.rfind("Got", 0) == 0)
		{
			EXPECT_EQ(random.randomEngine(), afterGate(1).engine());
		}
	}

	// A reference without images leaves the previous points.
	RandomPolyCropOperation random;
	// The item below holds only keypoints, so there are no image dimensions to choose the axes
	// from and the sampler must not touch this value.
	random.twin().p_points = std::vector<Eigen::Vector3d>{{1, 1, 0}};
	DataItem points;
	points.set("points", std::make_shared<KeypointSet>());
	random.process(points);
	EXPECT_EQ(random.twin().p_points.value(), (std::vector<Eigen::Vector3d>{{1, 1, 0}}));

	const auto made = madeByName<RandomPolyCropOperation>("RandomPolyCrop");
	ASSERT_TRUE(made);
	EXPECT_EQ(made->p_numberRange.value(), Eigen::Vector2i(5, 10));
	EXPECT_EQ(made->p_minRadius.attributes().at("step"), "0.1");
	const Properties written = made->configuration();
	EXPECT_TRUE(written.contains("number_range"));
	EXPECT_TRUE(written.contains("min_radius"));
	// The points are drawn anew by the sampler, so they are no setting of the wrapper and are not
	// written.
	EXPECT_FALSE(written.contains("points"));
	Log::ScopedCapture log;
	// Starts from a complete, valid configuration, so that the radius is the only possible cause
	// of the refusals below.
	Properties p = written;
	p.setParam("min_radius", std::numeric_limits<double>::quiet_NaN());
	EXPECT_FALSE(RandomPolyCropOperation().configure(p));
	EXPECT_TRUE(log->contains("Parameter 'min_radius' must be a finite number", Log::Error));
	// A radius no image can take is refused before anything runs; one that a volume takes waits for the image.
	p.setParam("min_radius", 2.0);
	EXPECT_FALSE(RandomPolyCropOperation().configure(p));
	EXPECT_TRUE(log->contains("Got minRadius = 2 while it must be less than 1.7320508075688772", Log::Error));
	// 1.5 lies between √2 ≈ 1.414 and √3 ≈ 1.732: too large for a plane but possible in a volume,
	// and the configuration does not know yet which will come.
	p.setParam("min_radius", 1.5);
	EXPECT_TRUE(RandomPolyCropOperation().configure(p));
}

// Each axis is drawn between the coarsest current spacing and the maximum. Where the current
// spacing is already above the maximum the interval shrinks to a point, so an image is never asked
// to become finer.
TEST(RandomResolutionReductionOperation, SpacingsBetweenTheCurrentAndTheMaximum)
{
	const struct
	{
		std::vector<Eigen::Vector3d> spacings; // one frame each
		Eigen::Vector3i dims;
		Eigen::Vector3d maxSpacing;
		// The expected lower bound, taken per axis as the largest spacing of all frames: frames
		// with x spacings 1.0 and 1.5 give 1.5.
		Eigen::Vector3d lower;
		// A single slice draws only x and y and keeps its own z spacing.
		bool flat;
	} rows[] = {
	    {{{0.5, 0.5, 3}}, {8, 8, 6}, {2, 2, 2}, {0.5, 0.5, 3}, false},
	    {{{0.3, 0.3, 1}}, {8, 8, 6}, {0, 0, 0}, {0.3, 0.3, 1}, false},
	    {{{1.0, 1, 1}, {1.5, 1, 1}}, {8, 8, 6}, {3, 3, 3}, {1.5, 1, 1}, false},
	    {{{0.7, 0.9, 0.3}}, {9, 7, 1}, {2, 2, 2}, {0.7, 0.9, 0.3}, true},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.maxSpacing.transpose());
		RandomResolutionReductionOperation random(r.maxSpacing);
		random.seedRandomEngine(9);
		Random::Generator hand{uint64_t(9)};
		for (int call = 0; call < 5; ++call)
		{
			auto set = std::make_shared<SharedImageSet>();
			for (const Eigen::Vector3d& s : r.spacings)
			{
				auto frame = makeRampSet(r.dims.x(), r.dims.y(), r.dims.z())->getShared(0);
				frame->setSpacing(s);
				set->add(frame);
			}
			DataItem item = itemOf(set);
			const auto before = copyOf(item);
			random.process(item);
			hand.getUniformReal(0.0f, 1.0f);
			// Keeps the interval from being reversed. In the first row z has spacing 3 and maximum
			// 2, so the upper bound becomes 3 and the draw from [3, 3] still advances the stream.
			const Eigen::Vector3d upper = r.lower.cwiseMax(r.maxSpacing);
			Eigen::Vector3d target = r.lower;
			// Bounds are narrowed to float before the draw and the result is widened afterwards.
			// The replay needs the same conversions, or the exact comparison below would fail on
			// the last digits.
			for (int a = 0; a < (r.flat ? 2 : 3); ++a)
				target[a] = double(hand.getUniformReal(float(r.lower[a]), float(upper[a])));
			ASSERT_EQ(random.twin().p_targetSpacing.value(), target) << call;
			ASSERT_EQ(random.randomEngine(), hand.engine()) << call;
			if (r.flat)
			{
				ASSERT_EQ(target.z(), r.lower.z());
			}
			// One target spacing is shared by all frames, so a single reference operation covers
			// the whole set.
			const auto expected = ResolutionReductionOperation(target).processImages(before);
			for (int f = 0; f < before->size(); ++f)
				ASSERT_EQ(stored(*sisOf(item, "image")->get(f)), stored(*expected->get(f))) << call;
		}
	}
	// A maximum of 0 keeps the current spacing, rounded to single precision.
	RandomResolutionReductionOperation keep;
	DataItem item = itemOf(volume({6, 6, 4}, {0.3, 0.3, 0.3}));
	keep.process(item);
	// The interval has zero width, so the draw returns its bound: 0.3 narrowed to float and
	// widened again.
	EXPECT_EQ(keep.twin().p_targetSpacing.value(), Eigen::Vector3d::Constant(0.30000001192092896));

	// A reference that is no image leaves the previous target.
	RandomResolutionReductionOperation random(Eigen::Vector3d(4, 4, 4));
	// One pixel with four channels is treated as a vector and not as an image, so it offers no
	// spacing to start from.
	DataItem vectors = itemOf(setOf(makeImage(PixelType::Float, 1, 1, 1, 4, {1, 2, 3, 4})));
	random.process(vectors);
	// The target is still (1, 1, 1), the value the twin had before the call, and not something
	// drawn up to 4.
	EXPECT_EQ(random.twin().p_targetSpacing.value(), Eigen::Vector3d::Ones());

	const auto made = madeByName<RandomResolutionReductionOperation>("RandomResolutionReduction");
	ASSERT_TRUE(made);
	const Properties written = made->configuration();
	EXPECT_TRUE(written.contains("max_spacing"));
	EXPECT_FALSE(written.contains("target_spacing"));
	Log::ScopedCapture log;
	// The key is required when configuring, although a default-constructed object works, as "keep"
	// shows above.
	EXPECT_EQ(getCppOperationFactory()->create("RandomResolutionReduction", Properties()), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter 'max_spacing'"));
	Properties p;
	p.setParam("max_spacing", Eigen::Vector3d(1, Inf, 1));
	EXPECT_FALSE(RandomResolutionReductionOperation().configure(p));
	EXPECT_TRUE(log->contains("Parameter 'max_spacing' must be a finite number", Log::Error));
}

// A volume draws x, y and z in that order, a plane only z. The range is symmetric: 30 means an
// angle from -30 to 30.
TEST(RandomRotationOperation, AnglesAboutZOnlyForPlanes)
{
	const struct
	{
		Eigen::Vector3i dims;
		Eigen::Vector3d range;
		bool volume;
	} rows[] = {
	    {{6, 5, 4}, {10, 20, 30}, true},
	    {{6, 5, 1}, {10, 20, 30}, false},
	    {{6, 5, 4}, {0, 0, 45}, true},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.dims.transpose());
		RandomRotationOperation random(r.range, false, false);
		random.seedRandomEngine(10);
		Random::Generator hand{uint64_t(10)};
		for (int call = 0; call < 6; ++call)
		{
			DataItem item = itemOf(volume(r.dims, {0.5, 1, 2}));
			const auto before = copyOf(item);
			random.process(item);
			hand.getUniformReal(0.0f, 1.0f);
			// The sampler draws in single precision, so the range is narrowed first and each angle
			// widened after.
			const Eigen::Vector3f f = r.range.cast<float>();
			Eigen::Vector3d angles = Eigen::Vector3d::Zero();
			// For a plane x and y are not merely zero, they are not drawn at all, so z takes the
			// first value after the gate.
			if (r.volume)
			{
				angles.x() = double(hand.getUniformReal(-f.x(), f.x()));
				angles.y() = double(hand.getUniformReal(-f.y(), f.y()));
			}
			angles.z() = double(hand.getUniformReal(-f.z(), f.z()));
			ASSERT_EQ(random.twin().p_angles.value(), angles) << call;
			ASSERT_EQ(random.randomEngine(), hand.engine()) << call;
			RotationOperation twin(angles, false, false);
			DataItem direct = itemOf(before);
			twin.process(direct);
			// The effect is checked on the image matrix and not on the pixels. The tolerance is
			// relative and allows for rounding in the matrix products.
			ASSERT_TRUE(sisOf(item, "image")->matrix(0).isApprox(sisOf(direct, "image")->matrix(0), 1e-12)) << call;
		}
	}
}

// A single number n is read as the range (0, 0, n), a rotation about z only. The written
// configuration can be read back as three numbers and gives the same range again.
TEST(RandomRotationOperation, TheRangeAsThreeNumbersOrOne)
{
	const auto made = madeByName<RandomRotationOperation>("RandomRotation");
	ASSERT_TRUE(made);
	EXPECT_TRUE(made->twin().p_applyNow.value());
	EXPECT_FALSE(made->twin().p_adjustSize.value());
	Properties one;
	one.setParam("angles_range", 15.0);
	one.setParam("apply_now", false);
	ASSERT_TRUE(made->configure(one));
	EXPECT_EQ(made->p_anglesRange.value(), Eigen::Vector3d(0, 0, 15));
	// The key is given to the wrapper, but its value belongs to the twin and has to arrive there.
	EXPECT_FALSE(made->twin().p_applyNow.value());
	const Properties written = made->configuration();
	Eigen::Vector3d range;
	ASSERT_TRUE(written.param("angles_range", range));
	EXPECT_EQ(range, Eigen::Vector3d(0, 0, 15));
	EXPECT_FALSE(written.contains("angles"));
	RandomRotationOperation again;
	EXPECT_TRUE(again.configure(written));
	EXPECT_EQ(again.p_anglesRange.value(), range);

	// One number on a volume: x and y come from zero-width intervals, but are still drawn.
	made->seedRandomEngine(3);
	DataItem item = itemOf(volume({4, 4, 4}));
	made->process(item);
	// A generator of the same seed with the gate's draw already taken. The two zero-width draws
	// that follow must be repeated too, or z would come from the wrong place in the stream.
	Random::Generator hand = afterGate(3);
	hand.getUniformReal(-0.0f, 0.0f);
	hand.getUniformReal(-0.0f, 0.0f);
	const double z = double(hand.getUniformReal(-15.0f, 15.0f));
	// The zero-width draws may return -0.0, which compares equal to 0.
	EXPECT_EQ(made->twin().p_angles.value(), Eigen::Vector3d(0, 0, z));

	Log::ScopedCapture log;
	const std::string wrong =
	    "Wrong value for parameter 'angles_range' - either it was missing while required, or it was present but wrongly formatted.";
	EXPECT_FALSE(RandomRotationOperation().configure(Properties()));
	EXPECT_TRUE(log->contains(wrong));
	Properties text;
	text.setParam("angles_range", std::string("wide"));
	EXPECT_FALSE(RandomRotationOperation().configure(text));
	Properties infinite;
	infinite.setParam("angles_range", Eigen::Vector3d(0, Inf, 0));
	EXPECT_FALSE(RandomRotationOperation().configure(infinite));
	EXPECT_TRUE(log->contains("Parameter 'angles_range' must be a finite number", Log::Error));
	// A value that is present but refused still counts as read, so the log must not also call the
	// key unused.
	EXPECT_EQ(log->count("was specified but not used"), 0);
}

// In linear mode the factor is 1 + u with u in [-f, f]; in logarithmic mode it is exp(u) with u in
// [-ln v, ln v]. So f = 0.5 gives 0.5 to 1.5, v = 2 gives 0.5 to 2, and v = 1 always gives 1.
TEST(RandomScalingOperation, LinearAndLogarithmicFactors)
{
	const struct
	{
		bool log;
		Eigen::Vector3d range;
		bool volume;
	} rows[] = {
	    {false, {0.5, 0.2, 0.3}, true},
	    {false, {1.0, 0.0, 1.0}, false},
	    {true, {2, 3, 1}, true},
	    {true, {1.5, 1.5, 4}, false},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.range.transpose());
		// The range of the inactive mode gets a valid value of its own, so that reading the wrong
		// one would show up in the factors.
		RandomScalingOperation random(r.log ? Eigen::Vector3d::Constant(0.5) : r.range, r.log ? r.range : Eigen::Vector3d::Constant(2.0),
		                              r.log, false);
		random.seedRandomEngine(15);
		Random::Generator hand{uint64_t(15)};
		for (int call = 0; call < 8; ++call)
		{
			DataItem item = itemOf(volume(r.volume ? Eigen::Vector3i(5, 4, 3) : Eigen::Vector3i(5, 4, 1)));
			const auto before = copyOf(item);
			random.process(item);
			hand.getUniformReal(0.0f, 1.0f);
			const auto draw = [&](double v)
			{
				if (r.log)
				{
					// The logarithm is taken in double and then narrowed, while the exponential is
					// computed in float. Another order of conversions would change the last digits
					// and break the exact comparison.
					const float l = float(std::log(v));
					return double(std::exp(hand.getUniformReal(-l, l)));
				}
				const float f = float(v);
				// With a range of 1 the sum can come down to 0, and a factor of 0 would collapse
				// the axis. The floor of 0.001 prevents this.
				return std::max(double(1.0f + hand.getUniformReal(-f, f)), 0.001);
			};
			Eigen::Vector3d scales = Eigen::Vector3d::Ones();
			scales.x() = draw(r.range.x());
			scales.y() = draw(r.range.y());
			// A plane keeps factor 1 along z and spends no draw on it.
			if (r.volume)
				scales.z() = draw(r.range.z());
			ASSERT_EQ(random.twin().p_scales.value(), scales) << call;
			ASSERT_EQ(random.randomEngine(), hand.engine()) << call;
			for (int a = 0; a < 3; ++a)
			{
				ASSERT_GT(scales[a], 0.0);
				const double bound = r.log ? r.range[a] : 1 + r.range[a];
				// The small margin covers single precision: exp(float(ln 3)) may end slightly
				// above 3.
				ASSERT_LE(scales[a], bound * (1 + 1e-6));
			}
			ScalingOperation twin(scales, false);
			DataItem direct = itemOf(before);
			twin.process(direct);
			ASSERT_TRUE(sisOf(item, "image")->matrix(0).isApprox(sisOf(direct, "image")->matrix(0), 1e-12)) << call;
		}
	}
}

// Only the range of the active mode is checked, with the limits themselves allowed: 0 to 1 for
// linear, 1 or more for logarithmic. So a linear range of 1.2 passes while the logarithmic mode is
// on, and a logarithmic range of 0.5 passes while it is off.
TEST(RandomScalingOperation, TheRangeRuleOfTheActiveMode)
{
	const struct
	{
		Eigen::Vector3d logRange, range;
		bool log;
		std::optional<std::string> message;
	} rows[] = {
	    {{2, 2, 2}, {0.5, 0.5, 0.5}, false, std::nullopt},
	    {{2, 2, 2}, {0, 1, 0}, false, std::nullopt},
	    {{2, 2, 2}, {1.2, 0.5, 0.5}, false, std::string("Scaling range must be between 0. and 1. ")},
	    {{2, 2, 2}, {0.5, -0.1, 0.5}, false, std::string("Scaling range must be between 0. and 1. ")},
	    {{2, 2, 2}, {1.2, 0.5, 0.5}, true, std::nullopt},
	    {{1, 1, 1}, {0.5, 0.5, 0.5}, true, std::nullopt},
	    {{0.5, 2, 2}, {0.5, 0.5, 0.5}, true, std::string("Log scaling range must be no less than 1.")},
	    {{0.5, 2, 2}, {0.5, 0.5, 0.5}, false, std::nullopt},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.message.value_or("valid"));
		// The same rule is tried in three places: the free function returns the text, while the
		// constructor and configure() throw it behind the operation's prefix.
		EXPECT_EQ(checkScalingFactor(r.logRange, r.range, r.log), r.message);
		const std::string thrown = operationError([&] { RandomScalingOperation(r.range, r.logRange, r.log); });
		// An empty string means that nothing was thrown.
		EXPECT_EQ(thrown, r.message ? "[ML.RandomScalingOperation] " + *r.message : "");
		Properties p;
		p.setParam("log_scales_range", r.logRange);
		p.setParam("scales_range", r.range);
		p.setParam("log_parametrization", r.log);
		RandomScalingOperation random;
		// A broken range rule makes configure() throw instead of returning false, so the inner
		// check is reached only in the valid rows, where it must return true.
		EXPECT_EQ(operationError([&] { EXPECT_TRUE(random.configure(p)); }), thrown);
	}

	// One configuration may switch the mode and give the matching range.
	RandomScalingOperation random;
	Properties both;
	both.setParam("log_parametrization", true);
	both.setParam("log_scales_range", Eigen::Vector3d(3, 3, 3));
	// 5 is outside the linear limit of 1, so this configuration can pass only if the check uses
	// the mode set in the same configuration.
	both.setParam("scales_range", Eigen::Vector3d(5, 5, 5));
	EXPECT_TRUE(random.configure(both));

	const auto made = madeByName<RandomScalingOperation>("RandomScaling");
	ASSERT_TRUE(made);
	const Properties written = made->configuration();
	for (const char* key : {"probability", "log_scales_range", "scales_range", "log_parametrization", "apply_now"})
		EXPECT_TRUE(written.contains(key)) << key;
	EXPECT_FALSE(written.contains("scales"));
	Log::ScopedCapture log;
	Properties infinite;
	infinite.setParam("log_scales_range", Eigen::Vector3d(Inf, 2, 2));
	// Unlike the range rule, a value that is not finite is reported in the log and by the return
	// value, without an exception.
	EXPECT_FALSE(RandomScalingOperation().configure(infinite));
	EXPECT_TRUE(log->contains("Parameter 'log_scales_range' must be a finite number", Log::Error));

	// Without a reference nothing is drawn.
	RandomScalingOperation blind;
	blind.seedRandomEngine(2);
	DataItem empty;
	blind.process(empty);
	// The gate still takes its float before the sampler finds that there is no element, hence a
	// state after the gate and not the freshly seeded one.
	EXPECT_EQ(blind.randomEngine(), afterGate(2).engine());
	EXPECT_EQ(blind.twin().p_scales.value(), Eigen::Vector3d::Ones());
}

namespace
{
	// Every test gets its own folder with three plane templates, a.mha to c.mha, and three cubes
	// of the same names with a leading "v". A failed save is a fatal failure in SetUp, so the test
	// body does not run on missing templates.
	class RandomTemplateInpaintingTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			for (const char* name : {"a.mha", "b.mha", "c.mha"})
			{
				auto plane = makeRampSet(3, 3);
				ASSERT_TRUE(MetaImage::save(*plane, folder.file(name)));
				auto cube = makeRampSet(3, 3, 3);
				ASSERT_TRUE(MetaImage::save(*cube, folder.file(std::string("v") + name)));
			}
		}
		TempFolder folder;
	};
} // namespace

// The order of the draws is fixed: rotation, translation, template, factor. For a plane the
// rotation about x and y and the shift along z stay 0 and are not drawn.
TEST_F(RandomTemplateInpaintingTest, PoseTemplateAndFactorDrawn)
{
	const struct
	{
		bool volume;
		std::vector<std::string> names;
	} rows[] = {
	    {false, {"a.mha"}},
	    {false, {"a.mha", "b.mha", "c.mha"}},
	    {true, {"va.mha"}},
	    {true, {"va.mha", "vb.mha"}},
	};
	const Eigen::Vector3d R(10, 20, 30), T(1, 2, 3);
	// A plain interval from 0.5 to 2, in contrast to the rotation and translation ranges, which
	// reach equally far to both sides of 0.
	const Eigen::Vector2d M(0.5, 2);
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.names.size());
		std::vector<std::string> paths;
		for (const std::string& name : r.names)
			paths.push_back(folder.file(name));
		RandomTemplateInpaintingOperation random(paths, R, T, M, false);
		// The wrapper goes by the twin's name, which is also why its errors carry the prefix
		// "[ML.TemplateInpaintingOperation]".
		EXPECT_EQ(random.name(), "TemplateInpaintingOperation");
		random.seedRandomEngine(23);
		Random::Generator hand{uint64_t(23)};
		for (int call = 0; call < 5; ++call)
		{
			DataItem item = itemOf(volume(r.volume ? Eigen::Vector3i(8, 8, 8) : Eigen::Vector3i(8, 8, 1)));
			const auto before = copyOf(item);
			random.process(item);
			hand.getUniformReal(0.0f, 1.0f);
			Eigen::Vector3d rotation = Eigen::Vector3d::Zero(), translation = Eigen::Vector3d::Zero();
			if (r.volume)
			{
				// Drawn directly in double precision, without the narrowing to float that the
				// random rotation does.
				rotation.x() = hand.getUniformReal(-R.x(), R.x());
				rotation.y() = hand.getUniformReal(-R.y(), R.y());
			}
			rotation.z() = hand.getUniformReal(-R.z(), R.z());
			translation.x() = hand.getUniformReal(-T.x(), T.x());
			translation.y() = hand.getUniformReal(-T.y(), T.y());
			if (r.volume)
				translation.z() = hand.getUniformReal(-T.z(), T.z());
			// The choice costs a draw only if there is one: with a single path the factor follows
			// the translation directly. The upper bound is inclusive, so three paths draw from 0
			// to 2.
			const size_t index = paths.size() > 1 ? size_t(hand.getUniformInteger<int64_t>(0, int64_t(paths.size()) - 1)) : 0;
			// Drawn in double precision and narrowed only afterwards.
			const float factor = float(hand.getUniformReal(M[0], M[1]));
			const auto& twin = random.twin();
			ASSERT_EQ(twin.p_templateRotation.value(), rotation) << call;
			ASSERT_EQ(twin.p_templateTranslation.value(), translation) << call;
			ASSERT_EQ(twin.p_templatePath.value(), paths[index]) << call;
			ASSERT_EQ(twin.p_templateMultFactor.value(), factor) << call;
			ASSERT_EQ(random.randomEngine(), hand.engine()) << call;
			const auto expected = TemplateInpaintingOperation(paths[index], rotation, translation, false, factor).processImages(before);
			ASSERT_EQ(stored(*sisOf(item, "image")->get(0)), stored(*expected->get(0))) << call;
		}
	}
}

// The check for an empty list comes after the gate but before the pose is drawn, so a refused call
// leaves the twin's pose, the image and the rest of the stream alone.
TEST_F(RandomTemplateInpaintingTest, EmptyPathsRefusedBeforeAnyDraw)
{
	RandomTemplateInpaintingOperation random({}, Eigen::Vector3d(10, 10, 10), Eigen::Vector3d(1, 1, 1), Eigen::Vector2d(0.1, 0.1));
	random.seedRandomEngine(4);
	DataItem item = itemOf(volume({5, 5, 5}));
	const std::vector<double> before = stored(*sisOf(item, "image")->get(0));
	EXPECT_EQ(operationError([&] { random.process(item); }), "[ML.TemplateInpaintingOperation] Template paths cannot be empty.");
	EXPECT_EQ(random.randomEngine(), afterGate(4).engine());
	EXPECT_EQ(random.twin().p_templateRotation.value(), Eigen::Vector3d::Zero());
	EXPECT_EQ(random.twin().p_templateTranslation.value(), Eigen::Vector3d::Zero());
	EXPECT_EQ(stored(*sisOf(item, "image")->get(0)), before);

	// Without a reference element nothing is drawn, not even the empty list is looked at.
	DataItem empty;
	Log::ScopedCapture log;
	EXPECT_NO_THROW(random.process(empty));
	EXPECT_TRUE(log->contains("Could not find a relevant data to randomize the random operation.", Log::Warning));

	// The factor is stored in single precision.
	RandomTemplateInpaintingOperation tenth({folder.file("a.mha")}, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
	                                        Eigen::Vector2d(0.1, 0.1));
	DataItem plane = itemOf(volume({6, 6, 1}));
	tenth.process(plane);
	EXPECT_EQ(tenth.twin().p_templateMultFactor.value(), 0.1f);
	EXPECT_EQ(tenth.twin().p_templateRotation.value(), Eigen::Vector3d::Zero());
}

TEST_F(RandomTemplateInpaintingTest, KeysAndTheRoundTripThroughARandomChoice)
{
	initialisedPlugin();
	Log::ScopedCapture log;
	Properties onlyPaths;
	onlyPaths.setParam("template_paths", std::vector<std::string>{folder.file("a.mha")});
	// The paths alone are not enough, since further keys are required, and the factory returns
	// null instead of a half-configured operation.
	EXPECT_EQ(getCppOperationFactory()->create("RandomTemplateInpainting", onlyPaths), nullptr);
	EXPECT_TRUE(log->contains("Missing required configure parameter"));

	auto random = std::make_shared<RandomTemplateInpaintingOperation>(
	    std::vector<std::string>{folder.file("a.mha")}, Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(1, 1, 0), Eigen::Vector2d(1, 2), true);
	const Properties written = random->configuration();
	for (const char* key :
	     {"probability", "template_paths", "rotation_range", "translation_range", "template_mult_factor_range", "add_values_to_existing"})
		EXPECT_TRUE(written.contains(key)) << key;
	// These are the twin's counterparts of the ranges above. They are drawn for each applied call
	// and so do not belong in the configuration.
	for (const char* key : {"template_path", "template_rotation", "template_translation", "template_mult_factor"})
		EXPECT_FALSE(written.contains(key)) << key;

	// Added as an object, it is written under its registry name, not under its operation name.
	RandomChoiceOperation choice;
	choice.addOperation(random, 1.0f);
	RandomChoiceOperation again;
	ASSERT_TRUE(again.configure(choice.configuration()));
	ASSERT_EQ(again.operations().size(), 1u);
	// The cast tells the random wrapper from the plain inpainting operation, whose name it shares;
	// recreating it by that name would give the wrong type.
	const auto* recreated = dynamic_cast<const RandomTemplateInpaintingOperation*>(again.operations().front().get());
	ASSERT_NE(recreated, nullptr);
	EXPECT_TRUE(recreated->twin().p_addValuesToExisting.value());
	EXPECT_EQ(recreated->p_rotationRange.value(), Eigen::Vector3d(0, 0, 5));
}

// The same seed must give the same pixels with one thread and with four, and whether the sequence
// is run on files or through the API. The list mixes operations with their own draws and one that
// is skipped at times, so a draw out of place would carry over into the output.
TEST(RandomOperationsPipeline, OneSeedOneResultOnEveryRunThreadCountAndPath)
{
	const std::string text = "processing:\n"
	                         "  - RandomLinearIntensityMapping:\n"
	                         "      random_range: 0.3\n"
	                         "  - RandomMRIBiasFieldGeneration:\n"
	                         "      center_beta_dist_params: [2, 2]\n"
	                         "      field_amplitude_random_range: [0.1, 0.3]\n"
	                         "      length_scale_mm_random_range: [20, 60]\n"
	                         "      distance_scaling_random_range: [0.5, 1]\n"
	                         "      invert_probability: 0.5\n"
	                         "      output_is_field: false\n"
	                         "  - RandomPolyCrop:\n"
	                         "      number_range: [2, 5]\n"
	                         "      min_radius: 0.8\n"
	                         "  - RandomSmooth:\n"
	                         "      half_kernel_bounds: [1, 2]\n"
	                         "      device: force_cpu\n"
	                         "  - RandomResolutionReduction:\n"
	                         "      max_spacing: [2, 2, 2]\n"
	                         "      probability: 0.7\n";
	TempFolder folder;
	const std::string sequencePath = folder.file("sequence.yaml");
	// The temporary stream is closed at the end of the statement, so the text is completely on
	// disk before the runner reads it.
	std::ofstream(sequencePath) << text;
	ASSERT_TRUE(MetaImage::save(*makeRampSet(24, 20, 10), folder.file("in.mha")));
	initialisedPlugin();

	// The thread count outlives this test, so it is remembered here and put back after the loop.
	const int before = omp_get_max_threads();
	std::vector<std::vector<double>> results;
	for (const int threads : {1, 4})
	{
		omp_set_num_threads(threads);
		SequenceRunOptions options;
		options.seed = 42;
		options.device = ComputingDevice::ForceCPU;
		const std::string out = folder.file("out" + std::to_string(threads) + ".mha");
		const Status status = runSequenceOnFiles(sequencePath, {{"image", folder.file("in.mha")}}, {{"image", out}}, options);
		ASSERT_EQ(status.code, 0) << status.message.value_or("");
		results.push_back(stored(*MetaImage::load(out)->get(0)));
	}
	omp_set_num_threads(before);
	// Compared without tolerance: even a rounding difference from another split of the work
	// between threads would count as a failure.
	EXPECT_EQ(results[0], results[1]);

	// The same sequence through the API, seeded alike.
	const std::unique_ptr<Properties> file = PropertiesYAML::createFromString(text);
	ASSERT_TRUE(file);
	const std::optional<Properties> list = findOperationList(*file, "");
	ASSERT_TRUE(list);
	OperationsSequence sequence(propertyListToProcessingSpecs(list->subProperties()));
	// Device and seed repeat the options of the file runs and have to be set before processing
	// starts.
	sequence.setOperationsComputingDevice(ComputingDevice::ForceCPU);
	sequence.setOperationSeeds(42);
	DataItem item = itemOf(std::shared_ptr<SharedImageSet>(MetaImage::load(folder.file("in.mha"))));
	ASSERT_EQ(sequence.process(item, Phase::Always).code, 0);
	const std::vector<double> api = stored(*sisOf(item, "image")->get(0));
	ASSERT_EQ(api.size(), results[0].size());
	// The runner's result has been through an image file while this one stayed in memory, so both
	// are compared in single precision.
	for (size_t i = 0; i < api.size(); ++i)
		ASSERT_EQ(float(api[i]), float(results[0][i])) << i;
	// Guards the comparisons above, which a sequence that changed nothing would pass as well.
	EXPECT_NE(results[0], stored(*makeRampSet(24, 20, 10)->get(0)));
}
