#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Random.h"
#include "ml/loaders/BatchDataLoader.h"
#include "ml/loaders/SampleDataLoader.h"
#include "ml/operations/random/RandomChoiceOperation.h"
#include "ml/samplers/CenterROISampler.h"
#include "ml/samplers/RandomROISampler.h"

#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// n items, each a 16×16 ramp under "x".
	std::unique_ptr<GeneratedReader> rampReader(int n)
	{
		return std::make_unique<GeneratedReader>(
		    n,
		    [](int)
		    {
			    DataItem item;
			    item.set("x", makeRampSet(16, 16));
			    return item;
		    },
		    "RampReader");
	}

	/// A random 4×4 cut and a central 2×2 cut with the weights 1 and 3.
	Properties samplerConfiguration(int seed)
	{
		Properties p;
		Properties* set = p.addSubProperties("sampler_set");
		set->addSubProperties("RandomROISampler")->setParam("roi_size", Eigen::Vector3i(4, 4, 1));
		set->addSubProperties("CenterROISampler")->setParam("roi_size", Eigen::Vector3i(2, 2, 1));
		p.setParam("operation_weights", std::vector<float>{1, 3});
		p.setParam("sampler_selection_seed", seed);
		return p;
	}

	std::unique_ptr<SampleDataLoader> fromConfiguration(const Properties& p, std::unique_ptr<DataLoader> source)
	{
		std::vector<std::unique_ptr<DataLoader>> sources;
		sources.push_back(std::move(source));
		return std::make_unique<SampleDataLoader>(std::move(sources), p);
	}

	/// Per item: the width of the cut and its first value, which tells where it was cut.
	std::vector<std::pair<int, float>> cuts(DataLoader& loader)
	{
		std::vector<std::pair<int, float>> out;
		while (auto item = loader.next())
		{
			const SharedImage& image = *item->get<SISBasedElement>("x")->sis()->get(0);
			out.emplace_back(image.descriptor().width, voxelOf<float>(image, 0, 0));
		}
		return out;
	}

	class ScriptedSampler : public CenterROISampler
	{
	public:
		ScriptedSampler() { m_name = "ScriptedSamplerOperation"; }
	};
} // namespace

TEST(SampleDataLoader, SeededChoicesRepeat)
{
	initialisedPlugin();
	auto first = fromConfiguration(samplerConfiguration(5), rampReader(400));
	const auto seen = cuts(*first);
	ASSERT_EQ(seen.size(), 400u);
	// The choice from first principles: one uniform draw per item from the selection stream of a generator
	// seeded with 5; the random sampler (cumulative weight 0.25) when the draw is at most 0.25.
	Random::Generator reference;
	reference.reseed(5, RandomChoiceOperation::SelectionStream);
	int random = 0;
	for (const auto& [width, value] : seen)
	{
		const bool expectRandom = reference.getUniformReal(0.0, 1.0) <= 0.25;
		ASSERT_EQ(width, expectRandom ? 4 : 2);
		if (expectRandom)
			++random;
		else
			EXPECT_EQ(value, rampValue(7, 7, 0));
	}
	EXPECT_NEAR(random / 400.0, 0.25, 0.06);
	// The same pipeline again gives the same choices and regions; so does a new epoch after reinit().
	auto second = fromConfiguration(samplerConfiguration(5), rampReader(400));
	EXPECT_EQ(cuts(*second), seen);
	second->reinit();
	EXPECT_EQ(cuts(*second), seen);
	EXPECT_EQ(second->size(), 400u);
	EXPECT_EQ(second->cardinality(), Cardinality::Finite);

	// The chain: this loader, its inner map loader, the source.
	std::ostringstream chart;
	debugMermaidOutput(*second, chart);
	EXPECT_EQ(chart.str(),
	          "graph LR\n   DL_0(SampleDataLoader)\n   DL_1 --> DL_0\n   DL_1(MapDataLoader)\n   DL_2 --> DL_1\n   DL_2(RampReader)\n");
}

TEST(SampleDataLoader, SeedingAfterConstruction)
{
	initialisedPlugin();
	Properties p = samplerConfiguration(-1);
	auto loader = fromConfiguration(p, rampReader(30));
	loader->setSamplerSelectionSeed(7);
	const auto seven = cuts(*loader);
	auto other = fromConfiguration(samplerConfiguration(7), rampReader(30));
	EXPECT_EQ(cuts(*other), seven);
	// A negative value changes nothing: the generators go on.
	other->reset();
	other->setSamplerSelectionSeed(-1);
	loader->reset();
	EXPECT_EQ(cuts(*other), cuts(*loader));
}

TEST(SampleDataLoader, ConfigurationErrors)
{
	initialisedPlugin();
	Log::ScopedCapture capture;
	EXPECT_EQ(failureOf([] { fromConfiguration(Properties(), values({1})); }), "Invalid or missing 'sampler' sub property: the stage needs its samplers as a list under 'sampler_set'");
	Properties unknown;
	unknown.addSubProperties("sampler_set")->addSubProperties("Teleport");
	EXPECT_EQ(failureOf([&] { fromConfiguration(unknown, values({1})); }), "Invalid configuration for the 'sampler'.");

	// "num_parallel_calls" is taken and ignored; the samplers see neither it nor the selection seed.
	capture->clear();
	Properties p = samplerConfiguration(1);
	p.setParam("num_parallel_calls", 4);
	auto loader = fromConfiguration(p, rampReader(3));
	EXPECT_EQ(cuts(*loader).size(), 3u);
	EXPECT_FALSE(capture->contains("was specified but not used"));
}

TEST(SampleDataLoader, SamplerFailuresBecomeLoaderErrors)
{
	initialisedPlugin();
	// Items of two frames: the samplers work on single frames only.
	auto loader = fromConfiguration(samplerConfiguration(2), std::make_unique<BatchDataLoader>(rampReader(4), 2));
	Log::ScopedCapture capture;
	const std::string failure = failureOf([&] { loader->next(); });
	EXPECT_EQ(failure.rfind("SampleDataLoader execution failed: ", 0), 0u) << failure;
	EXPECT_NE(failure.find("Samplers only work for single-frame image sets, please split the data item beforehand."), std::string::npos);
	int logged = 0;
	for (const auto& e : capture->entries())
		if (e.category == "SampleDataLoader" && e.level == Log::Error)
			++logged;
	EXPECT_EQ(logged, 1);
	// The loader stays usable: the next item fails the same way (by whichever sampler is drawn), not otherwise.
	const std::string again = failureOf([&] { loader->next(); });
	EXPECT_EQ(again.rfind("SampleDataLoader execution failed: ", 0), 0u) << again;
	EXPECT_NE(again.find("Samplers only work for single-frame image sets, please split the data item beforehand."), std::string::npos);
}

TEST(SampleDataLoader, PrefetchReadiness)
{
	initialisedPlugin();
	auto center = std::make_shared<CenterROISampler>();
	center->p_roiSize = Eigen::Vector3i(2, 2, 1);
	SampleDataLoader native(rampReader(1), {center});
	EXPECT_EQ(native.canBePrefetched().code, 0);
	EXPECT_EQ(cuts(native), (std::vector<std::pair<int, float>>{{2, rampValue(7, 7, 0)}}));

	SampleDataLoader scripted(rampReader(1), {center, std::make_shared<ScriptedSampler>()}, std::vector<float>{1, 1});
	const Status status = scripted.canBePrefetched();
	EXPECT_EQ(status.code, 1);
	EXPECT_EQ(status.message.value_or(""),
	          "Can't use multi-threading with python code (Hi GIL!). Either remove `ScriptedSampler` from your "
	          "sampling pipeline, or remove `prefetch` at this stage.");
}
