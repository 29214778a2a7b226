#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Random.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/random/RandomChoiceOperation.h"
#include "ml/samplers/CenterROISampler.h"
#include "ml/samplers/RandomROISampler.h"
#include "ml/support/PropertiesYAML.h"

#include "ml/fixtures/LoaderTestUtils.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::vector<std::shared_ptr<Operation>> samplers(int n)
	{
		std::vector<std::shared_ptr<Operation>> out;
		for (int i = 0; i < n; ++i)
			out.push_back(std::make_shared<CenterROISampler>());
		return out;
	}

	/// A block of sub-operations named after registered samplers.
	Properties block(const std::vector<std::string>& names, std::optional<std::vector<float>> weights = std::nullopt)
	{
		Properties p;
		Properties* operations = p.addSubProperties("operations");
		for (const std::string& name : names)
			operations->addSubProperties(name)->setParam("roi_size", Eigen::Vector3i(2, 2, 1));
		if (weights)
			p.setParam("operation_weights", *weights);
		return p;
	}

	const std::string Prefix = "[ML.RandomChoiceOperation] ";
} // namespace

TEST(RandomChoiceOperation, DrawsInProportionToTheWeights)
{
	RandomChoiceOperation choice(samplers(3), {1, 0, 3});
	choice.seedRandomEngine(12);
	// The same draws from first principles: u uniform in [0, 1), the first index whose cumulative weight
	// (0.25, 0.25, 1) is at least u.
	Random::Generator reference(uint64_t(12));
	std::vector<int> counts(3, 0);
	for (int i = 0; i < 4000; ++i)
	{
		const double u = reference.getUniformReal(0.0, 1.0);
		const int expected = u <= 0.25 ? 0 : 2;
		const int index = choice.selectedIndex();
		ASSERT_EQ(index, expected) << i;
		++counts[size_t(index)];
	}
	EXPECT_EQ(counts[1], 0);
	EXPECT_NEAR(double(counts[0]) / 4000.0, 0.25, 0.03);

	// Seeding the choice again restarts the same indices; the sub-operations keep their state.
	std::vector<int> first;
	choice.seedOperationSelection(3);
	for (int i = 0; i < 20; ++i)
		first.push_back(choice.selectedIndex());
	choice.seedOperationSelection(3);
	for (int i = 0; i < 20; ++i)
		EXPECT_EQ(choice.selectedIndex(), first[size_t(i)]);

	// A given index is checked, not drawn.
	EXPECT_EQ(choice.selectedIndex(2), 2);
	EXPECT_EQ(operationError([&] { choice.selectedIndex(3); }), Prefix + "Selected index 3 out of bounds for number of operations (3)");
	EXPECT_EQ(operationError([&] { choice.selectedIndex(-1); }), Prefix + "Selected index -1 out of bounds for number of operations (3)");
}

TEST(RandomChoiceOperation, WeightChecks)
{
	const struct
	{
		std::vector<float> weights;
		std::string message;
	} rows[] = {
	    {{0, 0}, "Weights are all zero"},
	    {{2, -1}, "Operation weight must be non-negative."},
	    {{1, 1, 1}, "Got 2 operations, but got 3 weights."},
	};
	for (const auto& r : rows)
		EXPECT_EQ(operationError([&] { RandomChoiceOperation(samplers(2), r.weights); }), Prefix + r.message);

	initialisedPlugin();
	Log::ScopedCapture capture;
	RandomChoiceOperation configured;
	EXPECT_FALSE(configured.configure(block({"CenterROISampler", "CenterROISampler"}, std::vector<float>{0, 0})));
	EXPECT_TRUE(capture->contains("Weights are all zero", Log::Error));
	EXPECT_EQ(operationError([&] { configured.selectedIndex(); }), Prefix + "Weights are all zero");

	RandomChoiceOperation subset;
	EXPECT_FALSE(subset.configure(block({"CenterROISampler", "CenterROISampler", "RandomROISampler"}, std::vector<float>{1, 2})));
	EXPECT_TRUE(capture->contains("Weights are only provided for a subset of operations, if operation weights are specified, one operation "
	                              "weight per operation is needed."));
	RandomChoiceOperation tooMany;
	EXPECT_FALSE(tooMany.configure(block({"CenterROISampler", "CenterROISampler", "RandomROISampler"}, std::vector<float>{1, 2, 3, 4})));
	EXPECT_TRUE(capture->contains("Got 3 operations, but got 4 weights."));

	// Weights stay from an earlier configuration.
	RandomChoiceOperation kept;
	EXPECT_TRUE(kept.configure(block({"CenterROISampler", "CenterROISampler", "RandomROISampler"}, std::vector<float>{1, 1, 2})));
	capture->clear();
	EXPECT_FALSE(kept.configure(block({"CenterROISampler", "RandomROISampler"})));
	EXPECT_TRUE(capture->contains("Got 2 operations, but got 3 weights."));

	RandomChoiceOperation unknown;
	EXPECT_FALSE(unknown.configure(block({"Teleport"})));
	EXPECT_TRUE(capture->contains("Could not create operation Teleport"));
}

TEST(RandomChoiceOperation, ConfigurationRoundTrip)
{
	initialisedPlugin();
	RandomChoiceOperation choice;
	ASSERT_TRUE(choice.configure(block({"CenterROISampler", "RandomROISampler"})));
	EXPECT_EQ(choice.weights(), (std::vector<float>{1, 1}));
	EXPECT_EQ(choice.operationNames(), (std::vector<std::string>{"CenterROISampler", "RandomROISampler"}));
	const Properties written = choice.configuration();
	std::vector<float> weights;
	ASSERT_TRUE(written.param("operation_weights", weights));
	EXPECT_EQ(weights, (std::vector<float>{1, 1}));
	RandomChoiceOperation again;
	ASSERT_TRUE(again.configure(written));
	EXPECT_EQ(again.operationNames(), choice.operationNames());

	// Made by the factory without operations: configured with a warning, and empty when used.
	Log::ScopedCapture capture;
	std::unique_ptr<Operation> empty = getCppOperationFactory()->create("RandomChoice", Properties());
	ASSERT_TRUE(empty);
	EXPECT_TRUE(capture->contains("No operations were configured", Log::Warning));
	EXPECT_TRUE(empty->doesNotModifyInput());
	DataItem item = valueItem(1);
	EXPECT_EQ(operationError([&] { empty->process(item); }), Prefix + "No operations were provided");
	Properties weightsOnly;
	weightsOnly.setParam("operation_weights", std::vector<float>{1});
	EXPECT_FALSE(RandomChoiceOperation().configure(weightsOnly));
	EXPECT_TRUE(capture->contains("Operation weights are provided but no operations were configured."));
}

TEST(RandomChoiceOperation, AppliesTheChosenOperation)
{
	auto center = std::make_shared<CenterROISampler>();
	center->p_roiSize = Eigen::Vector3i(2, 2, 1);
	auto random = std::make_shared<RandomROISampler>();
	random->p_roiSize = Eigen::Vector3i(4, 4, 1);
	RandomChoiceOperation choice({center, random}, {0, 1});
	DataItem item;
	item.set("x", makeRampSet(8, 8));
	choice.process(item);
	EXPECT_EQ(item.get<SISBasedElement>("x")->sis()->get(0)->descriptor().width, 4);

	// Seeding reaches every sub-operation; rewinding them restarts their draws.
	choice.seedRandomEngine(5);
	EXPECT_EQ(random->seed(), 5u);
	const auto region = [&]
	{
		DataItem ramp;
		ramp.set("x", makeRampSet(8, 8));
		choice.process(ramp);
		return voxelOf<float>(*ramp.get<SISBasedElement>("x")->sis()->get(0), 0, 0);
	};
	std::vector<float> first = {region(), region(), region()};
	choice.resetOperationsSeeds();
	EXPECT_EQ((std::vector<float>{region(), region(), region()}), first);
}

TEST(RandomChoiceOperation, OperationsByNameAloneInEitherLayout)
{
	initialisedPlugin();
	for (const char* text : {"operations:\n  - MakeFloat\n  - Invert\noperation_weights: [1, 3]\n",
	                         "operations: [MakeFloat, Invert]\noperation_weights: [1, 3]\n"})
	{
		SCOPED_TRACE(text);
		const auto properties = PropertiesYAML::createFromString(text);
		ASSERT_TRUE(properties);
		Log::ScopedCapture capture;
		RandomChoiceOperation choice;
		ASSERT_TRUE(choice.configure(*properties));
		EXPECT_EQ(choice.operationNames(), (std::vector<std::string>{"MakeFloatOperation", "InvertOperation"}));
		EXPECT_EQ(choice.weights(), (std::vector<float>{1, 3}));
		EXPECT_FALSE(capture->contains("was specified but not used"));
	}
}
