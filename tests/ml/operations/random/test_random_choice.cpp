/*
 * Exercises RandomChoiceOperation, which draws one of its sub-operations by weight and runs it.
 * Expected draws are rebuilt with a Random::Generator on the same seed and SelectionStream and
 * compared one by one, so the tests depend on one uniform number per selection. Failures are
 * checked in two forms: constructing, selecting and processing throw a prefixed message, while
 * configure returns false and logs one. Tests that make operations by name call
 * initialisedPlugin() first.
 */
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

#include <limits>
#include <typeinfo>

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
		// A name may be repeated: each call adds an entry of its own, which the operation counts
		// in the messages below depend on.
		for (const std::string& name : names)
			operations->addSubProperties(name)->setParam("roi_size", Eigen::Vector3i(2, 2, 1));
		if (weights)
			p.setParam("operation_weights", *weights);
		return p;
	}

	const std::string ChoicePrefix = "[ML.RandomChoiceOperation] ";
} // namespace

TEST(RandomChoiceOperation, DrawsInProportionToTheWeights)
{
	RandomChoiceOperation choice(samplers(3), {1, 0, 3});
	choice.seedRandomEngine(12);
	// The same draws from first principles: u uniform in [0, 1) from the selection stream of the seed, the first
	// index whose cumulative weight (0.25, 0.25, 1) is at least u.
	Random::Generator reference;
	reference.reseed(12, RandomChoiceOperation::SelectionStream);
	std::vector<int> counts(3, 0);
	for (int i = 0; i < 4000; ++i)
	{
		const double u = reference.getUniformReal(0.0, 1.0);
		// Index 1 has weight 0 and so the same cumulative value as index 0. The search stops at
		// the first match, so u = 0.25 gives 0 and u = 0.3 goes straight to 2.
		const int expected = u <= 0.25 ? 0 : 2;
		const int index = choice.selectedIndex();
		ASSERT_EQ(index, expected) << i;
		++counts[size_t(index)];
	}
	EXPECT_EQ(counts[1], 0);
	// The share of index 0 has a standard deviation of sqrt(0.25 * 0.75 / 4000), about 0.007, so
	// 0.03 leaves room for more than four of them.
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
	EXPECT_EQ(operationError([&] { choice.selectedIndex(3); }), ChoicePrefix + "Selected index 3 out of bounds for number of operations (3)");
	// A negative index is an error as well, not a request to draw; leaving the argument out is
	// what asks for a draw.
	EXPECT_EQ(operationError([&] { choice.selectedIndex(-1); }), ChoicePrefix + "Selected index -1 out of bounds for number of operations (3)");
}

TEST(RandomChoiceOperation, WeightChecks)
{
	const struct
	{
		// NaN compares false with every number, so neither a sign check nor a zero-sum check would
		// stop it. {2, -1} sums to 1, so the sum alone wouldn't reveal the negative weight either.
		std::vector<float> weights;
		std::string message;
	} rows[] = {
	    {{0, 0}, "Weights are all zero"},
	    {{2, -1}, "Operation weight must be non-negative."},
	    {{1, 1, 1}, "Got 2 operations, but got 3 weights."},
	    {{std::numeric_limits<float>::quiet_NaN(), 1}, "Operation weight must be a finite number."},
	    {{std::numeric_limits<float>::infinity(), 1}, "Operation weight must be a finite number."},
	};
	for (const auto& r : rows)
		EXPECT_EQ(operationError([&] { RandomChoiceOperation(samplers(2), r.weights); }), ChoicePrefix + r.message);

	initialisedPlugin();
	// Opened after the constructor rows, so their messages can't satisfy the searches below.
	// configure reports through the log and its return value instead of throwing.
	Log::ScopedCapture capture;
	RandomChoiceOperation configured;
	EXPECT_FALSE(configured.configure(block({"CenterROISampler", "CenterROISampler"}, std::vector<float>{0, 0})));
	EXPECT_TRUE(capture->contains("Weights are all zero", Log::Error));
	// The failed configuration made no operations; weights added unchecked fail at the selection.
	EXPECT_EQ(operationError([&] { configured.selectedIndex(); }), ChoicePrefix + "No operations were provided");
	configured.addOperation(std::make_shared<CenterROISampler>(), 0.0f);
	configured.addOperation(std::make_shared<CenterROISampler>(), 0.0f);
	EXPECT_EQ(operationError([&] { configured.selectedIndex(); }), ChoicePrefix + "Weights are all zero");

	RandomChoiceOperation subset;
	EXPECT_FALSE(subset.configure(block({"CenterROISampler", "CenterROISampler", "RandomROISampler"}, std::vector<float>{1, 2})));
	EXPECT_TRUE(capture->contains("Weights are only provided for a subset of operations, if operation weights are specified, one operation "
	                              "weight per operation is needed."));
	RandomChoiceOperation tooMany;
	EXPECT_FALSE(tooMany.configure(block({"CenterROISampler", "CenterROISampler", "RandomROISampler"}, std::vector<float>{1, 2, 3, 4})));
	EXPECT_TRUE(capture->contains("Got 3 operations, but got 4 weights."));

	// Non-finite weights are refused at configuration too.
	RandomChoiceOperation infinite;
	EXPECT_FALSE(infinite.configure(block({"CenterROISampler"}, std::vector<float>{std::numeric_limits<float>::infinity()})));
	EXPECT_TRUE(capture->contains("Operation weight must be a finite number.", Log::Error));

	// A new list without weights weighs its operations equally, whatever the earlier list had.
	RandomChoiceOperation renewed;
	EXPECT_TRUE(renewed.configure(block({"CenterROISampler", "CenterROISampler", "RandomROISampler"}, std::vector<float>{1, 1, 2})));
	// The second call replaces the list. Had it extended the list or kept the old weights,
	// weights() would hold more than two entries.
	EXPECT_TRUE(renewed.configure(block({"CenterROISampler", "RandomROISampler"})));
	EXPECT_EQ(renewed.weights(), (std::vector<float>{1, 1}));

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
	EXPECT_EQ(operationError([&] { empty->process(item); }), ChoicePrefix + "No operations were provided");
	// Configuring nothing at all only gives a warning, but weights with no operations to apply
	// them to make configure fail.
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
	// The weights send the draw to the random sampler, and the two region sizes show which one
	// ran: a width of 4, not 2.
	RandomChoiceOperation choice({center, random}, {0, 1});
	DataItem item;
	item.set("x", makeRampSet(8, 8));
	choice.process(item);
	EXPECT_EQ(item.get<SISBasedElement>("x")->sis()->get(0)->descriptor().width, 4);

	// Seeding reaches every sub-operation; rewinding them restarts their draws.
	choice.seedRandomEngine(5);
	EXPECT_EQ(random->seed(), 5u);
	// Runs the choice on a fresh ramp, as processing replaces the item's set by the crop. The
	// first voxel of a crop stands for the position it was drawn at.
	const auto region = [&]
	{
		DataItem ramp;
		ramp.set("x", makeRampSet(8, 8));
		choice.process(ramp);
		return voxelOf<float>(*ramp.get<SISBasedElement>("x")->sis()->get(0), 0, 0);
	};
	// Elements of a braced list are evaluated left to right, so the draws keep their order here
	// and in the comparison below.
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
		// The text names the operations without their suffix; operationNames() gives the full
		// names.
		EXPECT_EQ(choice.operationNames(), (std::vector<std::string>{"MakeFloatOperation", "InvertOperation"}));
		EXPECT_EQ(choice.weights(), (std::vector<float>{1, 3}));
		EXPECT_FALSE(capture->contains("was specified but not used"));
	}
}

TEST(RandomChoiceOperation, TheSelectionHasAStreamOfItsOwn)
{
	// Seeded alike, the choice and its operations draw from different streams: the selection's numbers are
	// those of the seed's selection stream, not the first numbers of the operations' own generators.
	RandomChoiceOperation choice(samplers(2), {1, 1});
	choice.seedRandomEngine(8);
	Random::Generator selection, plain(uint64_t(8));
	selection.reseed(8, RandomChoiceOperation::SelectionStream);
	int differing = 0;
	for (int i = 0; i < 64; ++i)
	{
		const double u = selection.getUniformReal(0.0, 1.0);
		EXPECT_EQ(choice.selectedIndex(), u <= 0.5 ? 0 : 1) << i;
		// Counts the draws where the two streams would choose differently. Independent streams
		// disagree in about half of 64 draws, some 32, while one shared stream would give 0, so 10
		// separates the cases with room to spare. plain has to draw on every pass to stay in step.
		differing += (plain.getUniformReal(0.0, 1.0) <= 0.5) != (u <= 0.5);
	}
	EXPECT_GT(differing, 10);
	for (const auto& operation : choice.operations())
		EXPECT_EQ(operation->seed(), std::optional<unsigned>(8u));

	// Unseeded, the choice still draws from its own stream.
	RandomChoiceOperation fresh(samplers(2), {1, 1});
	Random::Generator unseeded;
	unseeded.reseed(Random::Pcg64Engine::defaultSeed, RandomChoiceOperation::SelectionStream);
	for (int i = 0; i < 16; ++i)
		EXPECT_EQ(fresh.selectedIndex(), unseeded.getUniformReal(0.0, 1.0) <= 0.5 ? 0 : 1) << i;
}

TEST(RandomChoiceOperation, AFailedConfigurationKeepsTheOperationsAndWeights)
{
	initialisedPlugin();
	RandomChoiceOperation choice;
	ASSERT_TRUE(choice.configure(block({"CenterROISampler", "RandomROISampler"}, std::vector<float>{1, 3})));
	// A copy of the list of shared pointers. Comparing it later checks identity, so even equal
	// operations made anew would count as a change.
	const auto before = choice.operations();
	Log::ScopedCapture capture;
	// Each entry fails for a reason of its own: an unknown name, two weights for three operations,
	// a zero sum, and weights without operations. All run on one choice, so it has to survive them
	// in turn.
	const Properties failing[] = {block({"Teleport"}),
	                              block({"CenterROISampler", "RandomROISampler", "CenterROISampler"}, std::vector<float>{5, 5}),
	                              block({"CenterROISampler"}, std::vector<float>{0}),
	                              []
	                              {
		                              Properties weightsOnly;
		                              // Two weights would fit the two operations already held, yet
		                              // configure doesn't apply them to the old list.
		                              weightsOnly.setParam("operation_weights", std::vector<float>{2, 2});
		                              return weightsOnly;
	                              }()};
	for (const Properties& p : failing)
	{
		EXPECT_FALSE(choice.configure(p));
		EXPECT_EQ(choice.operations(), before);
		EXPECT_EQ(choice.weights(), (std::vector<float>{1, 3}));
	}
}

TEST(RandomChoiceOperation, SeedAndDeviceReachOperationsMadeInTheSameConfiguration)
{
	initialisedPlugin();
	Properties p = block({"CenterROISampler", "RandomROISampler"});
	// The keys sit beside the operations block, not inside it, so the choice has to hand them on
	// to operations it creates in the same call.
	p.setParam("seed", 9);
	p.setParam("device", std::string("ForceCPU"));
	RandomChoiceOperation choice;
	ASSERT_TRUE(choice.configure(p));
	ASSERT_EQ(choice.operations().size(), 2u);
	for (const auto& operation : choice.operations())
	{
		EXPECT_EQ(operation->seed(), std::optional<unsigned>(9u)) << operation->name();
		EXPECT_EQ(operation->computingDevice(), ComputingDevice::ForceCPU) << operation->name();
	}
	// Without the keys the operations keep their own settings.
	RandomChoiceOperation plain;
	ASSERT_TRUE(plain.configure(block({"CenterROISampler"})));
	EXPECT_EQ(plain.operations().front()->seed(), std::nullopt);
}

TEST(RandomChoiceOperation, TheConfigurationNamesEveryOperationByItsRegistryName)
{
	// Every registered operation that configures from its own configuration, in a random choice by name: the
	// round trip makes the same kinds again.
	initialisedPlugin();
	OperationFactory& factory = *getCppOperationFactory();
	Log::ScopedCapture quiet;
	int checked = 0;
	for (const std::string& name : factory.availableTypes())
	{
		std::unique_ptr<Operation> made = factory.create(name, std::nullopt);
		// Left out are types that can't be made without a configuration or that refuse the one
		// they report themselves, since the round trip needs both.
		if (!made || !factory.create(name, made->configuration()))
			continue;
		RandomChoiceOperation choice(std::vector<Operation::Specs>{Operation::Specs{name, made->configuration(), Phase::Always}});
		RandomChoiceOperation again;
		// again knows nothing but the written configuration, so the name in it has to be one the
		// registry can resolve.
		ASSERT_TRUE(again.configure(choice.configuration())) << name;
		ASSERT_EQ(again.operations().size(), 1u) << name;
		// Dereferencing makes typeid give the dynamic type; applied to the pointers it would say
		// nothing about the kind of operation.
		EXPECT_EQ(std::string(typeid(*again.operations().front()).name()), std::string(typeid(*made).name())) << name;
		++checked;
	}
	// Guards the loop: had every type been skipped, the test would pass without checking anything.
	EXPECT_GT(checked, 60);
}
