// AddRandomNoise: the noise kinds and their names, the probability draw, seeds, gamma noise.
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/AddRandomNoiseOperation.h"

#include "host/core/Random.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Defaults give 32 · 32 · 4 = 4096 one-channel pixels. The product is formed in int before it
	// is widened, so the extents must stay small.
	std::shared_ptr<SharedImageSet> constant(PixelType type, double value, int w = 32, int h = 32, int d = 4)
	{
		return setOf(makeImage(type, w, h, d, 1, std::vector<double>(size_t(w * h * d), value)));
	}

	// Needs at least one value, since an empty vector would divide zero by zero.
	double mean(const std::vector<double>& v)
	{
		double s = 0.0;
		for (double x : v)
			s += x;
		return s / double(v.size());
	}
} // namespace

TEST(AddRandomNoiseOperation, NoiseKindsByName)
{
	// The mixed cases show that the lookup ignores case.
	const std::pair<const char*, NoiseDistribution> names[] = {{"uniform", NoiseDistribution::Uniform},
	                                                           {"GAUSSIAN", NoiseDistribution::Gaussian},
	                                                           {"Gamma", NoiseDistribution::Gamma},
	                                                           {"shot", NoiseDistribution::Shot}};
	for (const auto& [text, kind] : names)
		EXPECT_EQ(stringToNoiseDistribution(text), kind) << text;
	const std::string known = ", supported are ['uniform', 'gaussian', 'gamma', 'shot']";
	// The message quotes the name as it was passed, so the capital P here and the small p in the
	// next check must both survive.
	EXPECT_EQ(operationError([] { stringToNoiseDistribution("Poisson"); }), "Unknown noise distribution 'Poisson'" + known);
	EXPECT_EQ(operationError([] { AddRandomNoiseOperation("poisson", 1.0, 1.0); }), "Unknown noise distribution 'poisson'" + known);

	// With intensity 0 and probability 1, a default operation is always applied but adds nothing.
	const auto byName = operationByName<AddRandomNoiseOperation>("AddRandomNoise");
	ASSERT_TRUE(byName);
	EXPECT_EQ(byName->distribution(), NoiseDistribution::Uniform);
	EXPECT_EQ(byName->p_intensity.value(), 0.0);
	EXPECT_EQ(byName->p_probability.value(), 1.0);

	AddRandomNoiseOperation op;
	Properties gaussian;
	gaussian.setParam("type", "GAUSSIAN");
	gaussian.setParam("random_range", 2.0);
	expectConfiguration(op, gaussian, true, {"Using deprecated parameter 'random_range'. Please use: 'intensity' instead."});
	EXPECT_EQ(op.p_intensity.value(), 2.0);
	// The configuration writes the kind in lower case, whatever spelling was read.
	EXPECT_EQ(op.configuration().paramText("type"), "gaussian");

	// A name of no kind fails and keeps the kind; missing keys and non-finite numbers fail too.
	Properties poisson = gaussian;
	// The copy still carries a usable 'random_range', so only the type can make this configuration
	// fail.
	poisson.setParam("type", "poisson");
	EXPECT_FALSE(op.configure(poisson));
	EXPECT_EQ(op.distribution(), NoiseDistribution::Gaussian);
	Properties noIntensity;
	noIntensity.setParam("type", "uniform");
	expectConfiguration(op, noIntensity, false, {"Missing required configure parameter 'intensity'"});
	Properties infinite = noIntensity;
	infinite.setParam("intensity", std::numeric_limits<double>::infinity());
	expectConfiguration(op, infinite, false, {"Parameter 'intensity' must be a finite number"});

	// A probability is one from 0 to 1; another is refused when configured, not taken for "always" or "never".
	for (const auto& [probability, taken] : {std::pair{1.5, false}, {-0.5, false}, {0.0, true}, {1.0, true}})
	{
		// Both ends of the range are taken. The message prints the number in fmt's shortest form,
		// 1.5, where std::to_string would give 1.500000.
		Properties p = noIntensity;
		p.setParam("intensity", 1.0);
		p.setParam("probability", probability);
		expectConfiguration(
		    op, p, taken,
		    taken ? std::vector<std::string>{}
		          : std::vector<std::string>{"Parameter 'probability' must lie between 0 and 1, got " + fmt::format("{}", probability)});
	}
}

TEST(AddRandomNoiseOperation, TheProbabilityDrawAndNothingToAdd)
{
	// No intensity: the set comes back as it is, after one float draw of the generator.
	AddRandomNoiseOperation quiet;
	quiet.seedRandomEngine(5);
	auto set = constant(PixelType::Float, 1.0, 4, 4, 1);
	EXPECT_EQ(quiet.processImages(set), set);
	// The next raw outputs agree only if both engines stand at the same position, so a skipped or
	// an extra draw in the operation would show here.
	Random::Generator reference(5);
	reference.getUniformReal(0.0f, 1.0f);
	EXPECT_EQ(quiet.randomGenerator()(), reference());
	EXPECT_EQ(stored(*set->get(0)), std::vector<double>(16, 1.0));
	// A negative intensity counts as nothing to add, just as probability zero does, and a null set
	// comes back as null.
	EXPECT_EQ(AddRandomNoiseOperation("gaussian", -1.0, 1.0).processImages(set), set);
	EXPECT_EQ(AddRandomNoiseOperation("gaussian", 1.0, 0.0).processImages(set), set);
	EXPECT_EQ(AddRandomNoiseOperation().processImages(nullptr), nullptr);

	// Probability one half: the same seed gives the same applied and skipped calls.
	auto pattern = [](unsigned seed)
	{
		AddRandomNoiseOperation op("uniform", 1.0, 0.5);
		// Seeded once before the loop, so the 32 calls walk along one sequence; seeding inside it
		// would repeat the same decision 32 times.
		op.seedRandomEngine(seed);
		std::vector<bool> applied;
		for (int i = 0; i < 32; ++i)
		{
			auto in = constant(PixelType::Float, 0.0, 2, 2, 1);
			// Uniform noise returns a new set when applied, so comparing pointers is enough. This
			// would not work for gamma, which returns its input set.
			applied.push_back(op.processImages(in) != in);
		}
		return applied;
	};
	const auto first = pattern(11);
	EXPECT_EQ(pattern(11), first);
	EXPECT_NE(std::count(first.begin(), first.end(), true), 0);
	EXPECT_NE(std::count(first.begin(), first.end(), false), 0);
}

TEST(AddRandomNoiseOperation, SeededOperationsReproduceTheirNoise)
{
	for (const char* kind : {"uniform", "gaussian", "shot", "gamma"})
	{
		auto run = [&](unsigned seed)
		{
			AddRandomNoiseOperation op(kind, 2.0, 1.0);
			op.seedRandomEngine(seed);
			std::vector<std::vector<double>> out;
			// Each call gets a fresh input, because gamma writes into the set it is given and a
			// second call would otherwise add to the first one's noise.
			for (int call = 0; call < 2; ++call)
				out.push_back(stored(*op.processImages(constant(PixelType::Float, 10.0, 8, 8, 2))->get(0)));
			return out;
		};
		const auto a = run(3), b = run(3), c = run(4);
		EXPECT_EQ(a, b) << kind;
		EXPECT_NE(a[0], a[1]) << kind << ": each application draws new noise";
		EXPECT_NE(a[0], c[0]) << kind;
	}
}

TEST(AddRandomNoiseOperation, HostKindsMakeANewSetAndLeaveTheInput)
{
	auto in = constant(PixelType::UByte, 100.0);
	AddRandomNoiseOperation op("uniform", 10.0, 1.0);
	auto out = op.processImages(in);
	ASSERT_NE(out, in);
	EXPECT_EQ(stored(*in->get(0)), std::vector<double>(32 * 32 * 4, 100.0));
	EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::UByte);
	const auto v = stored(*out->get(0));
	// Uniform noise of ±10 has a deviation of about 5.8, so the mean of 4096 pixels scatters by
	// about 0.09. Values from 90 to 110 stay clear of the byte limits, so saturation cannot shift
	// the mean.
	EXPECT_NEAR(mean(v), 100.0, 0.3);
	EXPECT_GE(*std::min_element(v.begin(), v.end()), 90.0);
	EXPECT_LE(*std::max_element(v.begin(), v.end()), 110.0);

	// Vectors get noise like images.
	DataItem item;
	item.set("vector", setOf(makeImage(PixelType::Float, 1, 1, 1, 3, {1, 2, 3})));
	AddRandomNoiseOperation("gaussian", 1.0, 1.0).process(item);
	EXPECT_NE(stored(*sisOf(item, "vector")->get(0)), (std::vector<double>{1, 2, 3}));
}

TEST(AddRandomNoiseOperation, GammaNoiseOnEveryPixelTypeInPlace)
{
	// Intensity k adds k · Gamma(k, 1): mean k², variance k³.
	for (const double k : {0.5, 1.0, 2.0})
	{
		// For k = 2, Gamma(2, 1) has mean 2 and variance 2; scaling by 2 gives mean 4 and variance
		// 8. The fixed seed keeps these statistical checks repeatable.
		auto set = constant(PixelType::Float, 0.0, 64, 64, 8);
		AddRandomNoiseOperation op("gamma", k, 1.0);
		op.seedRandomEngine(1);
		EXPECT_EQ(op.processImages(set), set);
		const auto v = stored(*set->get(0));
		double var = 0.0;
		const double m = mean(v);
		for (double x : v)
			var += (x - m) * (x - m);
		var /= double(v.size());
		EXPECT_NEAR(m, k * k, 0.02 * k * k) << k;
		EXPECT_NEAR(var, k * k * k, 0.04 * k * k * k) << k;
		EXPECT_GE(*std::min_element(v.begin(), v.end()), 0.0) << k;
	}

	// Integer frames take the noise too, rounded and saturated; real-world units through shift and scale.
	auto bytes = constant(PixelType::UByte, 250.0, 16, 16, 1);
	// The noise averages 3 · 3 = 9, which takes many pixels past 255. A value that wrapped around
	// instead of saturating would fall below 250.
	AddRandomNoiseOperation("gamma", 3.0, 1.0).processImages(bytes);
	const auto b = stored(*bytes->get(0));
	EXPECT_EQ(*std::max_element(b.begin(), b.end()), 255.0);
	EXPECT_GE(*std::min_element(b.begin(), b.end()), 250.0);
	auto mapped = setOf(makeImage(PixelType::Float, 64, 64, 1, 1, std::vector<double>(64 * 64, 20.0), 10.0, 2.0)); // intensity 0
	AddRandomNoiseOperation("gamma", 1.0, 1.0).processImages(mapped);
	// Read as intensities, k = 1 gives a mean of 1; noise added to the stored values without
	// conversion would miss it.
	EXPECT_NEAR(mean(intensities(*mapped)), 1.0, 0.05);

	// Same sequence as the sampler on the block engines from the frame's seed, the operation engine's next draw;
	// the same on one thread and on all.
	const size_t block = AddRandomNoiseOperation::kGammaBlock;
	Random::Generator g(8);
	// Stands for the probability draw, which comes before the frame seed; without it the seed
	// would be taken one position too early.
	g.getUniformReal(0.0f, 1.0f);
	const uint64_t frameSeed = g.engine()();
	std::vector<double> expected;
	for (const size_t b : {size_t(0), size_t(1)})
	{
		// A block's values depend only on the frame seed and the block index, which is why the
		// thread count cannot change them.
		Random::Pcg64Engine engine = AddRandomNoiseOperation::gammaBlockEngine(frameSeed, b);
		for (size_t i = 0; i < (b == 0 ? block : 3); ++i)
			expected.push_back(double(float(2.0 * AddRandomNoiseOperation::gammaSample(2.0, engine))));
	}
	const int before = omp_get_max_threads();
	for (const int threads : {1, before})
	{
		omp_set_num_threads(threads);
		// Three pixels beyond one block make a second, partly filled block. The expected values
		// contain noise alone, so the frame has to start at zero.
		auto frame = setOf(makeImage(PixelType::Double, int(block) + 3, 1, 1, 1));
		AddRandomNoiseOperation op("gamma", 2.0, 1.0);
		op.seedRandomEngine(8);
		op.processImages(frame);
		EXPECT_EQ(stored(*frame->get(0)), expected) << threads << " threads";
	}
	// The thread setting outlives this test, so it is put back for those that follow.
	omp_set_num_threads(before);

	auto empty = std::make_shared<SharedImageSet>();
	EXPECT_EQ(AddRandomNoiseOperation("gamma", 1.0, 1.0).processImages(empty), empty);
}
