/*
 * A sequence builds its operations from specs, runs those whose phase mask shares a bit with the
 * requested phase, and turns an exception into a status or null results. StepOperation makes this
 * observable by counting runs and storing random draws, while the registered "TestAdd" shows the
 * effect on pixels. Construction and processing report problems through separate codes, 1 and 2,
 * and a failed run leaves the item empty. The last tests follow the operation list through its
 * Properties and YAML forms.
 */
#include "ml/fixtures/OperationTestUtils.h"

#include "host/core/Log.h"
#include "ml/support/Exceptions.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/support/PropertiesYAML.h"
#include "ml/elements/ImageElement.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Notes every run and one random draw per image; throws a chosen text when asked.
	class StepOperation : public Operation
	{
	public:
		// Policy::Everything makes the step run on whatever fields an item has. An empty failure
		// text means that it succeeds.
		explicit StepOperation(std::string name, std::string failure = {})
		    : Operation(std::move(name), ProcessingPolicy::Everything)
		    , m_failure(std::move(failure))
		{
		}
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
		{
			// Counted before the throw, so a failing run is included in the count but adds no
			// draw.
			++runs;
			if (!m_failure.empty())
				throw std::runtime_error(m_failure);
			// The wide range makes it very unlikely that two differently seeded generators agree
			// by chance.
			draws.push_back(randomGenerator().getUniformInteger(0, 1 << 30));
			return images;
		}
		bool doesNotModifyInput() const override { return readOnly; }

		// Mutable because processImages() is const, yet has to note each run.
		mutable int runs = 0;
		mutable std::vector<int> draws;
		bool readOnly = false;

	private:
		std::string m_failure;
	};

	std::shared_ptr<StepOperation> step(const std::string& name, const std::string& failure = {})
	{
		return std::make_shared<StepOperation>(name, failure);
	}

	// The name resolves only after registerTestOperations() was called.
	Operation::Specs addSpecs(int offset, Phase phase = Phase::Always)
	{
		Operation::Specs specs;
		specs.name = "TestAdd";
		specs.properties.setParam("offset", offset);
		specs.phase = phase;
		return specs;
	}
} // namespace

TEST(OperationsSequence, ConstructionStopsAtTheFirstOperationThatCannotBeMade)
{
	registerTestOperations();
	Log::ScopedCapture capture;
	OperationsSequence sequence({addSpecs(1), {"NoSuchOperation", Properties(), Phase::Always}, addSpecs(2)});
	// The third spec is valid but is not reached any more. The list shows the operation's own
	// name, "AddOperation", not the registered name "TestAdd" used in the specs.
	EXPECT_EQ(sequence.getOperationNames(), std::vector<std::string>{"AddOperation"});
	EXPECT_EQ(sequence.status().code, 1);
	EXPECT_EQ(sequence.status().message, "Cannot add invalid Operation instance: NoSuchOperation is not a registered operation");
	EXPECT_TRUE(capture->contains("Cannot add invalid Operation instance", Log::Error));
	// The factory's line, and the status's that carries it.
	EXPECT_EQ(capture->count("is not a registered operation"), 2);

	OperationsSequence empty(std::vector<Operation::Specs>{});
	EXPECT_EQ(empty.status().code, 0);
	EXPECT_FALSE(empty.status().message.has_value());
	EXPECT_TRUE(empty.doesNotModifyInput());

	// Adding null is refused with code 1, but it does not block the sequence: the next addition
	// succeeds, and the size of 1 shows that null was not stored.
	EXPECT_EQ(empty.addOperation(nullptr).code, 1);
	const Status added = empty.addOperation(addSpecs(3));
	EXPECT_EQ(added.code, 0);
	EXPECT_EQ(empty.operations().size(), 1u);
}

TEST(OperationsSequence, OnlyOperationsSharingAPhaseBitRun)
{
	struct Row
	{
		Phase call;
		std::vector<int> runs;
	};
	// Under Phase::Inference, the first mask has no common bit, the second and third do, and the
	// last has no bits at all, which gives {0, 1, 1, 0}. A zero mask cannot match even
	// Phase::Always.
	const std::vector<Phase> masks = {Phase::Training, Phase::Always, Phase::Validation | Phase::Inference, static_cast<Phase>(0)};
	for (const Row& row : {Row{Phase::Inference, {0, 1, 1, 0}}, Row{Phase::Training, {1, 1, 0, 0}}, Row{Phase::Validation, {0, 1, 1, 0}},
	                       Row{Phase::Always, {1, 1, 1, 0}}, Row{static_cast<Phase>(0), {0, 0, 0, 0}}})
	{
		OperationsSequence sequence;
		std::vector<std::shared_ptr<StepOperation>> steps;
		for (size_t i = 0; i < masks.size(); ++i)
		{
			steps.push_back(step("S" + std::to_string(i)));
			sequence.addOperation(steps.back(), masks[i]);
		}
		// The item has a single field, so a step that is executed counts exactly one run.
		DataItem item = makeItem(false);
		EXPECT_EQ(sequence.process(item, row.call).code, 0);
		for (size_t i = 0; i < steps.size(); ++i)
			EXPECT_EQ(steps[i]->runs, row.runs[i]) << "phase " << int(row.call) << ", operation " << i;
		EXPECT_EQ(sequence.getOperationNames().size(), 4u) << "masked operations are still listed";
	}
}

TEST(OperationsSequence, AFailingOperationClearsTheItemAndReportsEveryOperation)
{
	OperationsSequence sequence;
	const auto a = step("A"), b = step("B", "x"), c = step("C"), masked = step("D");
	sequence.addOperation(a);
	sequence.addOperation(b);
	sequence.addOperation(c);
	// Masked out in every phase, yet it appears in the message. The indices therefore count all
	// operations, not just those that ran, and the failing B is reported as 1.
	sequence.addOperation(masked, static_cast<Phase>(0));
	DataItem item = makeItem(false);
	const Status status = sequence.process(item, Phase::Always);
	EXPECT_EQ(status.code, 2);
	EXPECT_EQ(status.message, "In OperationsSequence: [(0: A), (1: B), (2: C), (3: D), ]\nError at operation 1: x");
	EXPECT_TRUE(item.empty());
	EXPECT_EQ(a->runs, 1);
	// Operations after the failing one are not started.
	EXPECT_EQ(c->runs, 0);
}

TEST(OperationsSequence, ImageAndLabelOverload)
{
	registerTestOperations();
	OperationsSequence sequence({addSpecs(2)});
	const auto image = makeSet(1, 4, 4);
	const auto [outImage, outLabel] = sequence.process(image, nullptr, Phase::Inference);
	// The set is changed in place and handed back as the same object. A null label is allowed and
	// stays null.
	EXPECT_EQ(outImage, image);
	EXPECT_EQ(outLabel, nullptr);
	EXPECT_EQ(pixels(*image, 0)[0], 2);

	// The label counts as a label only through its own tag.
	const auto label = makeSet(1, 4, 4);
	sequence.process(image, label, Phase::Inference);
	EXPECT_EQ(pixels(*label, 0)[0], 2);

	Log::ScopedCapture capture;
	EXPECT_EQ(sequence.process(nullptr, Phase::Always), nullptr);
	EXPECT_TRUE(capture->contains("Invalid input", Log::Error));

	OperationsSequence failing;
	failing.addOperation(step("Boom", "bang"));
	// This overload has no status to return, so two null pointers signal the failure and the
	// reason is found only in the log.
	const auto [i, l] = failing.process(makeSet(1, 4, 4), makeSet(1, 4, 4), Phase::Always);
	EXPECT_EQ(i, nullptr);
	EXPECT_EQ(l, nullptr);
	EXPECT_TRUE(capture->contains("Error at operation 0: bang", Log::Error));
}

TEST(OperationsSequence, SeedsAreSharedReportedAndRestartable)
{
	OperationsSequence sequence;
	const auto a = step("A"), b = step("B"), c = step("C");
	// Three starting points: A already has the seed that is about to be set, B has a different one
	// and C has none. Only B may cause a warning.
	a->seedRandomEngine(5);
	b->seedRandomEngine(9);
	for (const auto& s : {a, b, c})
		sequence.addOperation(s);
	{
		Log::ScopedCapture capture;
		sequence.setOperationSeeds(5);
		EXPECT_EQ(countOf(capture.sink(), "", Log::Warning), 1);
		EXPECT_TRUE(capture->contains("setOperationSeeds: B was already seeded with a different value - overriding!", Log::Warning));
		EXPECT_EQ(capture->count("Operations seeds were reset."), 1);
	}
	for (const auto& s : {a, b, c})
		EXPECT_EQ(s->seed(), 5u);
	{
		OperationsSequence fresh;
		fresh.addOperation(step("N"));
		Log::ScopedCapture capture;
		// Operations that were never seeded are given their first seed silently, without even the
		// reset message.
		fresh.setOperationSeeds(3);
		EXPECT_TRUE(capture->entries().empty());
	}

	DataItem item = makeItem(false);
	sequence.process(item, Phase::Always);
	// Resetting restarts the generators from their seed, so the second run must repeat the first
	// draw. Without it the generators would simply continue.
	sequence.resetOperationSeeds();
	sequence.process(item, Phase::Always);
	for (const auto& s : {a, b, c})
	{
		// One image in each of two runs gives two draws. The assertion protects the index accesses
		// below.
		ASSERT_EQ(s->draws.size(), 2u);
		EXPECT_EQ(s->draws[0], s->draws[1]);
	}
	EXPECT_EQ(a->draws, b->draws) << "every operation gets the same seed, not a derived one";
}

TEST(OperationsSequence, SettingsReachEveryOperation)
{
	OperationsSequence sequence;
	const auto a = step("A"), b = step("B");
	sequence.addOperation(a);
	sequence.addOperation(b);
	sequence.setOperationsComputingDevice(ComputingDevice::ForceCPU);
	sequence.setErrorOnUnexpectedBehaviour(true);
	for (const auto& s : {a, b})
	{
		EXPECT_EQ(s->computingDevice(), ComputingDevice::ForceCPU);
		EXPECT_TRUE(s->errorOnUnexpectedBehaviour());
	}
	EXPECT_FALSE(sequence.doesNotModifyInput());
	// The flags change after the steps were added, so the sequence has to ask its operations at
	// each call instead of remembering an answer.
	a->readOnly = b->readOnly = true;
	EXPECT_TRUE(sequence.doesNotModifyInput());
}

TEST(OperationsSequence, VerboseRunsLogTimings)
{
	OperationsSequence sequence;
	sequence.addOperation(step("A"));
	DataItem item = makeItem(false);
	Log::ScopedCapture capture;
	sequence.process(item, Phase::Always);
	// Checked before verbose mode is turned on, since the capture keeps the lines of both runs.
	EXPECT_FALSE(capture->contains("executed in"));
	sequence.setVerbose(true);
	sequence.process(item, Phase::Always);
	EXPECT_TRUE(capture->contains("A executed in ", Log::Info));
	EXPECT_TRUE(capture->contains("OperationsSequence executed in ", Log::Info));
}

TEST(OperationsSequence, OperationListFormat)
{
	Properties list;
	Properties* resample = list.addSubProperties("Resample");
	resample->setParam("resolution", 2.0);
	// Lower-case names separated by spaces are accepted. Writing the specs back gives "Training
	// Validation", so the text may change while the mask stays equal.
	resample->setParam("phase", "training validation");
	list.addSubProperties("Sigmoid");

	const auto specs = propertyToProcessingSpecs(list);
	ASSERT_EQ(specs.size(), 2u);
	EXPECT_EQ(specs[0].name, "Resample");
	EXPECT_EQ(specs[0].phase, Phase::Training | Phase::Validation);
	// Reading the phase does not remove it from the operation's properties.
	EXPECT_EQ(specs[0].properties.paramText("phase"), "training validation");
	EXPECT_EQ(specs[1].phase, Phase::Always);

	// A named block is one operation whose "phase" is not read.
	const auto single = propertyToProcessingSpecs(*resample);
	ASSERT_EQ(single.size(), 1u);
	EXPECT_EQ(single[0].phase, Phase::Always);

	std::vector<Operation::Specs> all = specs;
	all.push_back({"Pad", Properties(), Phase::Inference});
	const auto written = processingSpecsToPropertyList(all);
	ASSERT_EQ(written.size(), 3u);
	EXPECT_EQ(written[0]->paramText("phase"), "Training Validation");
	EXPECT_EQ(written[1]->paramText("phase"), "Always");
	EXPECT_EQ(written[2]->name(), "Pad");
	// These pointers are borrowed from `written`, which must stay alive until the specs have been
	// read back.
	std::vector<Properties*> raw;
	for (const auto& p : written)
		raw.push_back(p.get());
	const auto back = propertyListToProcessingSpecs(raw);
	ASSERT_EQ(back.size(), 3u);
	for (size_t i = 0; i < back.size(); ++i)
	{
		EXPECT_EQ(back[i].name, all[i].name);
		EXPECT_EQ(back[i].phase, all[i].phase);
		// The default of -1 lets operations without a resolution compare equal on both sides.
		EXPECT_EQ(back[i].properties.getParam<double>("resolution", -1), all[i].properties.getParam<double>("resolution", -1));
	}

	// A zero mask can be written, as empty text, but not read back: an empty phase is an error and
	// does not fall back to Always.
	const auto zero = processingSpecsToPropertyList({{"X", Properties(), static_cast<Phase>(0)}});
	EXPECT_EQ(zero[0]->paramText("phase"), "");
	EXPECT_THROW(propertyListToProcessingSpecs({zero[0].get()}), ParamException);
	// `resample` points into `list`, so the unknown phase name takes effect in the list that is
	// converted next.
	resample->setParam("phase", "sometimes");
	EXPECT_THROW(propertyToProcessingSpecs(list), ParamException);
}

TEST(OperationsSequence, BuiltFromYamlOperationList)
{
	registerTestOperations();
	// The entries form a list, so the same operation name can occur twice and both are kept in
	// order.
	const auto yaml = PropertiesYAML::createFromString("version: 1\n"
	                                                   "preprocessing:\n"
	                                                   "  - TestAdd:\n"
	                                                   "      offset: 3\n"
	                                                   "  - TestAdd:\n"
	                                                   "      offset: 100\n"
	                                                   "      phase: training\n");
	ASSERT_NE(yaml, nullptr);
	const Properties* section = yaml->subProperties("preprocessing");
	ASSERT_NE(section, nullptr);
	OperationsSequence sequence(propertyListToProcessingSpecs(section->subProperties()));
	ASSERT_EQ(sequence.status().code, 0);
	DataItem item = makeItem(false);
	EXPECT_EQ(sequence.process(item, Phase::Inference).code, 0);
	// The second entry is limited to training, so inference adds 3 and not 3 + 100 = 103.
	EXPECT_EQ(pixels(*item.get<ImageElement>("image")->sis(), 0)[0], 3);
}
