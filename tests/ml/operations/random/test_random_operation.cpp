// The random wrapper on a small twin of the tests: the gate, the key split, forwarding and the configuration.
#include "host/core/Log.h"
#include "host/core/Random.h"
#include "host/imagemath/TestImages.h"
#include "ml/data/KeypointSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/operations/random/RandomOperation.h"

#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Draws the twin's "offset" from "offset_range"; "throw" is declared on both sides.
	class RandomAddOperation : public RandomOperation<AddOperation>
	{
	public:
		explicit RandomAddOperation(double probability = 1.0)
		    : RandomOperation("RandomAddOperation", std::make_unique<AddOperation>(), probability)
		{
			setRandomizedParameters({&twin().p_offset});
		}

		using RandomOperation<AddOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override
		{
			++samplerCalls;
			this->reference = reference;
			twin().p_offset = randomGenerator().getUniformInteger(p_range.value()[0], p_range.value()[1]);
		}

		OperationParameter<Eigen::Vector2i> p_range{"offset_range", Eigen::Vector2i(0, 10), this, ParamRequired::No, "old_range"};
		OperationParameter<bool> p_throw{"throw", false, this};
		const DataElement* reference = nullptr;
		int samplerCalls = 0;
	};

	DataItem byteItem()
	{
		DataItem item;
		item.set("image", makeSet(1, 2, 2));
		return item;
	}
} // namespace

TEST(RandomOperation, TheGateDrawsOnceAndTheSamplerFollows)
{
	// The same draws by hand: u = float in [0, 1), applied when u <= p, then the offset from the same stream.
	using ImageMathTest::NaN;
	for (double p : {1.0, 1.5, 0.3, 0.0, -0.1, NaN})
	{
		SCOPED_TRACE(p);
		RandomAddOperation random(p);
		random.seedRandomEngine(21);
		Random::Generator reference(uint64_t(21));
		int applied = 0;
		for (int call = 0; call < 400; ++call)
		{
			DataItem item = byteItem();
			const int before = random.twin().p_offset.value();
			random.process(item);
			const float u = reference.getUniformReal(0.0f, 1.0f);
			if (p < double(u))
			{
				// Skipped: nothing drawn, nothing changed.
				ASSERT_EQ(pixels(*item.get<ImageElement>("image")->sis(), 0)[0], 0) << call;
				ASSERT_EQ(random.twin().p_offset.value(), before) << call;
				continue;
			}
			++applied;
			const int offset = reference.getUniformInteger(0, 10);
			ASSERT_EQ(random.twin().p_offset.value(), offset) << call;
			ASSERT_EQ(pixels(*item.get<ImageElement>("image")->sis(), 0)[0], offset) << call;
		}
		EXPECT_EQ(random.twin().imageCalls, applied);
		EXPECT_EQ(random.samplerCalls, applied);
		if (p >= 1.0 || std::isnan(p))
		{
			EXPECT_EQ(applied, 400);
		}
		if (p <= 0.0)
		{
			EXPECT_EQ(applied, 0);
		}
		if (p == 0.3)
		{
			EXPECT_NEAR(applied / 400.0, 0.3, 0.08);
		}
	}
}

TEST(RandomOperation, TheReferenceElement)
{
	// Image fields and target flags in item order, the selection, and the field that serves as reference.
	const auto image = [] { return makeSet(1, 4, 4); };
	const auto vector = [] { return makeSet(1, 1, 1); };
	const auto keypoints = [] { return std::make_shared<KeypointSet>(); };
	DataItem labelFirst;
	labelFirst.set("label", image());
	labelFirst.get("label")->tagAsTarget();
	labelFirst.set("image", image());
	DataItem noImage;
	noImage.set("points", keypoints());
	noImage.get("points")->tagAsTarget();
	noImage.set("vector", vector());
	noImage.set("more", keypoints());
	const struct
	{
		std::string name;
		DataItem* item;
		std::optional<std::set<std::string>> selection;
		std::string expected; // empty: none
	} rows[] = {
	    {"an input image after a label", &labelFirst, std::nullopt, "image"},
	    {"the first non-target without images", &noImage, std::nullopt, "vector"},
	    {"a selected target", &labelFirst, std::set<std::string>{"label"}, "label"},
	    {"a selection of nothing present", &labelFirst, std::set<std::string>{"absent"}, ""},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.name);
		Log::ScopedCapture log;
		RandomAddOperation random;
		random.setActiveFields(r.selection);
		random.randomizeOperation(*r.item);
		EXPECT_EQ(random.reference, r.expected.empty() ? nullptr : r.item->get(r.expected));
		EXPECT_EQ(log->count("Could not find a relevant data to randomize the random operation."), r.expected.empty() ? 1 : 0);
	}

	// Without elements: a warning once per wrapper, the sampler runs without a reference and the twin still runs.
	Log::ScopedCapture log;
	RandomAddOperation random;
	DataItem empty;
	random.process(empty);
	random.process(empty);
	EXPECT_EQ(log->count("Could not find a relevant data to randomize the random operation."), 1);
	EXPECT_EQ(random.samplerCalls, 2);
	EXPECT_EQ(random.reference, nullptr);
	// Under the error setting the text is thrown every time, before the sampler and the twin run.
	random.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { random.process(empty); }),
	          "[ML.RandomAddOperation] Could not find a relevant data to randomize the random operation.");
	EXPECT_EQ(random.samplerCalls, 2);
}

TEST(RandomOperation, KeysGoWhereTheyAreDeclared)
{
	const std::string unused = "' was specified but not used during the configuration of the operation.";
	RandomAddOperation random;
	Properties p;
	p.setParam("offset_range", Eigen::Vector2i(2, 3)); // the wrapper's
	p.setParam("offset", 7);                           // the twin's, drawn before every use
	p.setParam("throw", false);                        // both
	p.setParam("stray", 1);                            // neither
	Log::ScopedCapture log;
	ASSERT_TRUE(random.configure(p));
	EXPECT_EQ(random.p_range.value(), Eigen::Vector2i(2, 3));
	EXPECT_EQ(random.twin().p_offset.value(), 7);
	EXPECT_EQ(countOf(log.sink(), "Parameter 'stray" + unused, Log::Warning), 2);
	EXPECT_EQ(log->count("'offset_range" + unused) + log->count("'offset" + unused) + log->count("'throw" + unused), 0);

	// Deprecated aliases reach only the side that reads them, also in strict mode.
	Properties aliases;
	aliases.setParam("old_range", Eigen::Vector2i(4, 4));
	aliases.setParam("old_offset", 9);
	aliases.setParam("error_on_unexpected_behaviour", true);
	log->clear();
	ASSERT_TRUE(random.configure(aliases));
	EXPECT_EQ(random.p_range.value(), Eigen::Vector2i(4, 4));
	EXPECT_EQ(random.twin().p_offset.value(), 9);
	EXPECT_EQ(log->count(unused), 0);
	EXPECT_EQ(log->count("Using deprecated parameter 'old_range'. Please use: 'offset_range' instead."), 1);
	Properties stray;
	stray.setParam("stray", 1);
	EXPECT_FALSE(random.configure(stray));

	// The twin's failure stops the configuration: the wrapper keeps its probability.
	RandomAddOperation kept(0.25);
	Properties bad;
	bad.setParam("probability", 0.75);
	bad.setParam("offset", std::string("many"));
	EXPECT_FALSE(kept.configure(bad));
	EXPECT_EQ(kept.p_probability.value(), 0.25);
}

TEST(RandomOperation, AProbabilityOutsideZeroToOneIsRefusedWhenConfigured)
{
	const double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
	const struct
	{
		double probability;
		std::string refusal; ///< empty: accepted
	} rows[] = {
	    {NaN, "Parameter 'probability' must be a finite number, got nan"},
	    {Inf, "Parameter 'probability' must be a finite number, got inf"},
	    {-Inf, "Parameter 'probability' must be a finite number, got -inf"},
	    {1.5, "Parameter 'probability' must lie between 0 and 1, got 1.5"},
	    {-0.1, "Parameter 'probability' must lie between 0 and 1, got -0.1"},
	    {0.0, ""},
	    {1.0, ""},
	    {0.25, ""},
	};
	for (const auto& r : rows)
	{
		SCOPED_TRACE(r.probability);
		RandomAddOperation random;
		Properties properties;
		properties.setParam("probability", r.probability);
		Log::ScopedCapture log;
		EXPECT_EQ(random.configure(properties), r.refusal.empty());
		if (!r.refusal.empty())
		{
			EXPECT_TRUE(log->contains(r.refusal, Log::Error));
		}
	}
}

TEST(RandomOperation, SettingsReachTheTwin)
{
	RandomAddOperation random;
	Properties p;
	p.setParam("seed", 77);
	p.setParam("device", std::string("ForceCPU"));
	p.setParam("processing_policy", 2);
	p.setParam("error_on_unexpected_behaviour", true);
	ASSERT_TRUE(random.configure(p));
	for (const Operation* op : {static_cast<const Operation*>(&random), static_cast<const Operation*>(&random.twin())})
	{
		EXPECT_EQ(op->seed(), std::optional<unsigned>(77u)) << op->name();
		EXPECT_EQ(op->computingDevice(), ComputingDevice::ForceCPU) << op->name();
		EXPECT_EQ(op->processingPolicy(), Operation::ProcessingPolicy::OnlyLabels) << op->name();
		EXPECT_TRUE(op->errorOnUnexpectedBehaviour()) << op->name();
	}
	random.seedRandomEngine(5);
	random.setComputingDevice(ComputingDevice::GPUIfGlImage);
	EXPECT_EQ(random.twin().seed(), std::optional<unsigned>(5u));
	EXPECT_EQ(random.twin().computingDevice(), ComputingDevice::GPUIfGlImage);

	// The selection and the device are handed over again on every applied call.
	random.setActiveFields(std::set<std::string>{"image"});
	random.twin().setComputingDevice(ComputingDevice::ForceGPU);
	random.setProcessingPolicy(Operation::ProcessingPolicy::Everything);
	DataItem item = byteItem();
	random.process(item);
	EXPECT_EQ(random.twin().activeFields(), random.activeFields());
	EXPECT_EQ(random.twin().computingDevice(), ComputingDevice::GPUIfGlImage);
	EXPECT_FALSE(random.doesNotModifyInput());
	EXPECT_FALSE(random.supportsInversion());
}

TEST(RandomOperation, TheConfigurationLeavesOutWhatIsDrawn)
{
	RandomAddOperation random(0.4);
	random.p_throw = true;
	DataItem item = byteItem();
	random.seedRandomEngine(3);
	random.twin().seedRandomEngine(1234); // a seed the wrapper never had
	random.seedRandomEngine(3);
	Properties written = random.configuration();
	EXPECT_DOUBLE_EQ(written.getParam<double>("probability"), 0.4);
	EXPECT_TRUE(written.contains("offset_range"));
	EXPECT_TRUE(written.getParam<bool>("throw"));
	EXPECT_FALSE(written.contains("offset"));
	EXPECT_EQ(written.getParam<unsigned>("seed"), 3u);

	// A wrapper without a seed writes none, whatever its twin holds.
	RandomAddOperation unseeded;
	unseeded.twin().seedRandomEngine(99);
	EXPECT_FALSE(unseeded.configuration().contains("seed"));

	// Drawn keys are optional: a configuration without them succeeds, and the round trip gives the same wrapper.
	RandomAddOperation again;
	ASSERT_TRUE(again.configure(written));
	EXPECT_EQ(again.configuration().getParam<double>("probability"), 0.4);
	EXPECT_EQ(again.seed(), std::optional<unsigned>(3u));
}
