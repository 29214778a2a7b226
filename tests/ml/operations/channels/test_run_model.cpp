// RunModel with the affine test engine (prediction = 2·input + 1): routing of fields, errors, reuse of the model.
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/fixtures/OperationTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/elements/ImageElement.h"
#include "ml/operations/channels/RunModelOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// One frame of 4 x 3 x 2 pixels holding value + x. The slope along x lets a test notice a
	// wrong pixel order, and the base value tells which field the model was fed.
	std::shared_ptr<SharedImageSet> floatSet(double value)
	{
		return std::make_shared<SharedImageSet>(makeFloatImage(4, 3, 2, 1, [value](int x, int, int, int) { return value + x; }));
	}

	/// Every pixel of the field is 2·(value + x) + 1.
	void expectAffineOf(const DataItem& item, const std::string& field, double value)
	{
		// For value 3 the pixels at x = 0 and x = 2 must be 7 and 11. The ASSERT below leaves this
		// helper only; the calling test goes on.
		const auto* element = item.get<ImageElement>(field);
		ASSERT_TRUE(element) << field;
		EXPECT_LT(maxDifference(*element->sis()->get(0), [value](int x, int, int, int) { return 2.0 * (value + x) + 1.0; }), 1e-4);
	}

	class RunModelTest : public ::testing::Test
	{
	protected:
		// Runs before every test of the fixture, so the engine is there before a model is loaded.
		void SetUp() override { loadTestEnginePlugin(); }
		std::string singleInput() { return folder.write("single.yaml", affineModel()); }
		// Both fields are required of the item, but only 'Image' is passed on to the network, so
		// predictions follow 'Image' whatever 'Mask' holds.
		std::string twoInputs()
		{
			return folder.write("two.yaml", affineModel("PreprocessingInputFields: [Image, Mask]\n", "  InputFields: [Image]\n"));
		}
		// Belongs to the fixture object, which gtest creates anew for each test, so model files do
		// not carry over from one test to the next.
		ModelFolder folder;
	};
} // namespace

TEST_F(RunModelTest, TheOnlyImageOrTheSelectedFieldIsTheModelsInput)
{
	RunModelOperation op(singleInput());
	DataItem item;
	// The field is not called 'Input', the name the model asks for; being the only image is what
	// gets it routed.
	item.set("ct", floatSet(3));
	op.process(item);
	EXPECT_EQ(item.fields(), (std::unordered_set<std::string>{"ct", "Prediction"}));
	expectAffineOf(item, "Prediction", 3);
	EXPECT_LT(maxDifference(*item.get<ImageElement>("ct")->sis()->get(0), [](int x, int, int, int) { return 3.0 + x; }), 1e-6)
	    << "the input field stays as it was";

	// Two fields and no selection: nothing is routed, so the model looks for "Input" itself.
	DataItem pair;
	pair.set("ct", floatSet(1));
	pair.set("label", floatSet(5));
	pair.get("label")->tagAsTarget();
	RunModelOperation unrouted(singleInput());
	EXPECT_EQ(operationError([&] { unrouted.process(pair); }),
	          "[ML.RunModelOperation] Input data item doesn't contain field 'Input'. The fields required by the model specified in " +
	              folder.file("single.yaml") + " are: [Input]");
	// "apply_to" routes the label map.
	RunModelOperation routed(singleInput());
	// The selection also reaches a field tagged as target. At x = 0 the result is 2·5 + 1 = 11,
	// where 'ct' would give 3. The run also shows that the failed one left no 'Prediction' behind,
	// since that would be refused.
	routed.setActiveFields(std::set<std::string>{"label"});
	routed.process(pair);
	expectAffineOf(pair, "Prediction", 5);
}

TEST_F(RunModelTest, SeveralSelectedFieldsAreAnErrorForASingleInput)
{
	Log::ScopedCapture capture;
	DataItem item;
	item.set("a", floatSet(1));
	item.set("Input", floatSet(2));
	RunModelOperation op(singleInput());
	// Two fields for one input are logged as an error but do not stop the run: the selection is
	// dropped and the model finds 'Input' by its name. At x = 0 that gives 5, where 'a' would give
	// 3.
	op.setActiveFields(std::set<std::string>{"a", "Input"});
	op.process(item);
	EXPECT_TRUE(capture->contains("Only a single active field can be used in this Operation, provided that the model expects a single "
	                              "input.",
	                              Log::Error));
	expectAffineOf(item, "Prediction", 2); // the item's own "Input"

	// A selected field the item lacks fails in the lookup.
	RunModelOperation missing(singleInput());
	// This surfaces as std::out_of_range and not as the operation's own error, so code that
	// catches only the latter will not see it.
	missing.setActiveFields(std::set<std::string>{"nothing"});
	EXPECT_THROW(missing.process(item), std::out_of_range);
}

TEST_F(RunModelTest, ModelsWithSeveralInputsTakeTheirFieldsByName)
{
	Log::ScopedCapture capture;
	RunModelOperation op(twoInputs());
	// A selection has no effect on a model with two inputs. It is reported, and 'Mask' is still
	// required.
	op.setActiveFields(std::set<std::string>{"Image"});
	DataItem item;
	item.set("Image", floatSet(4));
	EXPECT_EQ(operationError([&] { op.process(item); }),
	          "[ML.RunModelOperation] Input data item doesn't contain field 'Mask'. The fields required by the model specified in " +
	              folder.file("two.yaml") + " are: [Image, Mask]");
	EXPECT_EQ(capture->count("Active fields or 'apply_to' can be used only with single input models"), 1);
	item.set("Mask", floatSet(9));
	// The same object recovers from the failed run once the missing field is there. At x = 0 the
	// result is 2·4 + 1 = 9, from 'Image' and not from the 9 in 'Mask', which would give 19.
	op.process(item);
	expectAffineOf(item, "Prediction", 4);
	EXPECT_EQ(capture->count("Active fields or 'apply_to' can be used only with single input models"), 1) << "once per operation";
}

TEST_F(RunModelTest, OutputsNeverReplaceFieldsAndTheModelIsKept)
{
	RunModelOperation op(singleInput());
	DataItem item;
	item.set("Input", floatSet(1));
	op.process(item);
	// The output name is taken by the first run, so running again on the same item is refused
	// instead of overwriting the earlier prediction.
	EXPECT_EQ(operationError([&] { op.process(item); }), "[ML.RunModelOperation] Item already contains field 'Prediction'");

	// The model was loaded once; a new path does not replace it.
	op.p_configPath = folder.file("missing.yaml");
	DataItem other;
	other.set("Input", floatSet(7));
	op.process(other);
	expectAffineOf(other, "Prediction", 7);

	// Construction with a bad path does not throw; the failure appears at the first process().
	RunModelOperation broken(folder.file("missing.yaml"));
	const std::string error = operationError([&] { broken.process(other); });
	// Searching backwards from position 0 matches only at the very start, so this tests for a
	// prefix.
	EXPECT_EQ(error.rfind("[ML.RunModelOperation] ", 0), 0u);
	EXPECT_GT(error.size(), std::string("[ML.RunModelOperation] ").size()) << "the model's own reason";
}

TEST_F(RunModelTest, RunsInsideASequenceFromTheRegistry)
{
	Properties p;
	p.setParam("config_path", singleInput());
	std::unique_ptr<Operation> op = registeredOperations().create("RunModel", p);
	ASSERT_TRUE(op);
	// Through the single-set entry point the outputs go with the temporary item; the set comes back.
	const auto set = floatSet(2);
	// Compares pointers, so the very same set has to come back and not a copy.
	EXPECT_EQ(op->process(set), set);
	EXPECT_FALSE(registeredOperations().create("RunModel", Properties())) << "config_path is required";
}
