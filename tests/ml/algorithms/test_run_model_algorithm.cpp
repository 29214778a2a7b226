/*
 * Runs the model algorithm on small synthetic images with model files written to a folder by the
 * fixture, using a test engine called affine. The fixture's run() computes once, checks the status
 * and stores how many output signals were sent, which tests then read from lastSignals. The tests
 * follow a run from configuration path to model loading, mapping of inputs to fields, prediction
 * and handing over of the output. They also pin down when a loaded model is reused and what a
 * failed run leaves behind. The last test needs no engine and checks which input data are
 * accepted.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/inference/MachineLearningModel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Builds a 6 by 5 image whose pixels encode their position as base + x + 10 * y. With base 3,
	// the pixel at x = 2, y = 1 holds 15, so a swapped axis or wrong input changes the values.
	std::unique_ptr<SharedImageSet> namedSet(const std::string& name, float base)
	{
		auto set =
		    std::make_unique<SharedImageSet>(makeFloatImage(6, 5, 1, 1, [base](int x, int y, int, int) { return base + x + 10 * y; }));
		set->setName(name);
		return set;
	}

	class RunModel : public ::testing::Test
	{
	protected:
		// Runs before each test of this fixture, since the model files name an engine that the
		// plug-in has to supply first.
		void SetUp() override { loadTestEnginePlugin(); }

		// Returns the value to assign to p_configPath. Calls without a name all write model.yaml,
		// which lets a test change a model behind an unchanged path.
		std::string model(const std::string& text, const std::string& name = "model.yaml") { return folder.write(name, text); }

		// Counts the output signals of this one compute() call. The connection is removed before
		// returning because the lambda refers to a local counter; left connected, it would write
		// to a dead variable on the next run.
		void run(MachineLearningModelAlgorithm& a, int expectedStatus)
		{
			int signals = 0;
			const int id = a.signalOutputChanged.connect([&signals] { ++signals; });
			a.compute();
			a.signalOutputChanged.disconnect(id);
			EXPECT_EQ(a.status(), expectedStatus);
			lastSignals = signals;
		}

		// GoogleTest builds a new fixture object for each test, so each one has its own folder
		// member and starts with lastSignals at 0.
		ModelFolder folder;
		int lastSignals = 0;
	};
} // namespace

TEST_F(RunModel, PredictsOnTheSelectedImage)
{
	auto input = namedSet("CT", 3.0f);
	// The list is built from a raw pointer while the test keeps ownership, so the image is
	// declared first and outlives the algorithm.
	MachineLearningModelAlgorithm a(DataList{input.get()});
	a.p_configPath = model(affineModel());
	run(a, Algorithm::Success);
	EXPECT_EQ(lastSignals, 1);
	OwningDataList out = a.takeOutput();
	ASSERT_EQ(out.size(), 1);
	auto* prediction = dynamic_cast<SharedImageSet*>(out.get(0));
	ASSERT_NE(prediction, nullptr);
	EXPECT_EQ(prediction->name(), "Prediction");
	// The expected result is twice the input plus one: the pixel at x = 2, y = 1 goes in as 15 and
	// comes out as 31.
	EXPECT_LT(maxDifference(*prediction->get(0), [](int x, int y, int, int) { return 2.0 * (3 + x + 10 * y) + 1.0; }), 1e-4);
	// The first call handed the output over, so a second one finds nothing left.
	EXPECT_EQ(a.takeOutput().size(), 0);
}

TEST_F(RunModel, KeepsTheModelUntilTheFileChanges)
{
	auto input = namedSet("CT", 0.0f);
	MachineLearningModelAlgorithm a(DataList{input.get()});
	a.p_configPath = model(affineModel());
	run(a, Algorithm::Success);
	const MachineLearningModel* first = a.model();
	ASSERT_NE(first, nullptr);
	run(a, Algorithm::Success);
	EXPECT_EQ(a.model(), first);
	EXPECT_TRUE(a.isModelUpToDate());

	// A new modification time makes the next run read the file again.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// Rewrites model.yaml while p_configPath stays as it is, so only the file itself can reveal
	// the change.
	model(affineModel("MaxBatchSize: 2\n"));
	EXPECT_FALSE(a.isModelUpToDate());
	run(a, Algorithm::Success);
	EXPECT_NE(a.model(), nullptr);
	// A new object may be given the address of a freed one, so comparing pointers would not prove
	// a reload. The batch size of 2 exists only in the rewritten text.
	EXPECT_EQ(a.model()->config()->maxBatchSize(), 2);

	// A resource has no modification time: its model is kept as long as the name stays.
	auto repository = std::make_shared<MemoryRepository>(
	    "RunModelTest",
	    std::map<std::string, std::string>{{"models/affine.yaml", affineModel("", "  ModelFile: " + folder.file("affine.txt") + "\n")}});
	Resource::addRepository(repository);
	a.p_configPath = "models/affine.yaml";
	run(a, Algorithm::Success);
	const MachineLearningModel* fromResource = a.model();
	run(a, Algorithm::Success);
	EXPECT_EQ(a.model(), fromResource);
	// The repository was registered through a static function and would otherwise outlast this
	// test. The checks since then are EXPECTs, which do not leave the function on failure, so this
	// line is still reached.
	Resource::removeRepository(repository.get());
}

TEST_F(RunModel, MapsInputsToTheModelsFieldsByPosition)
{
	auto a1 = namedSet("A", 0), b = namedSet("B", 100), c = namedSet("C", 200);
	const std::string twoInputs = model(affineModel("PreprocessingInputFields: [Input, Mask]\n", "  InputFields: [Input, Mask]\n"));
	MachineLearningModelAlgorithm algorithm(DataList{a1.get(), b.get(), c.get()});
	algorithm.p_configPath = twoInputs;
	ASSERT_TRUE(algorithm.init(true).ok());
	// Fields are paired with inputs in order: Input gets A and Mask gets B, while the third image
	// C stays unused.
	EXPECT_EQ(algorithm.dataMapping(), (std::map<std::string, std::string>{{"Input", "A"}, {"Mask", "B"}}));

	// A mapping given by configuration survives a new model with the same fields and goes with other fields.
	Properties mapping;
	mapping.setParam("configPath", twoInputs);
	Properties* block = mapping.addSubProperties("Data Mapping");
	// C differs from the positional choice B, so the check after the next run can tell a kept
	// mapping from one built anew.
	block->setParam("Mask", std::string("C"));
	block->setParam("Input", std::string("A"));
	algorithm.configure(&mapping);
	algorithm.p_configPath = model(affineModel("PreprocessingInputFields: [Input, Mask]\n", "  InputFields: [Input, Mask]\n"), "same.yaml");
	run(algorithm, Algorithm::Success);
	EXPECT_EQ(algorithm.dataMapping(), (std::map<std::string, std::string>{{"Input", "A"}, {"Mask", "C"}}));
	// The new model has the single field Image, so the entries for Input and Mask are dropped and
	// the first image is chosen by position again.
	algorithm.p_configPath = model(affineModel("PreprocessingInputFields: [Image]\n", "  InputFields: [Image]\n"), "other.yaml");
	run(algorithm, Algorithm::Success);
	EXPECT_EQ(algorithm.dataMapping(), (std::map<std::string, std::string>{{"Image", "A"}}));

	Properties written;
	algorithm.configuration(&written);
	ASSERT_NE(written.subProperties("Data Mapping"), nullptr);
	EXPECT_EQ(written.subProperties("Data Mapping")->paramText("Image"), "A");
	const auto attributes = written.subProperties("Data Mapping")->paramAttributes("Image");
	ASSERT_FALSE(attributes.empty());
	EXPECT_EQ(attributes.front().first, "values");
	// The attribute lists the names of all three inputs as choices, although the model reads only
	// one.
	EXPECT_EQ(attributes.front().second, "A,B,C");

	// No model has been loaded here, so there are no fields to map and the block is left out; the
	// path parameter is written regardless.
	MachineLearningModelAlgorithm single(DataList{a1.get()});
	Properties singleWritten;
	single.configuration(&singleWritten);
	EXPECT_EQ(singleWritten.subProperties("Data Mapping"), nullptr);
	EXPECT_TRUE(singleWritten.contains("configPath"));
}

TEST_F(RunModel, FailedSetUpsKeepThePreviousOutputAndSendNoSignal)
{
	auto input = namedSet("CT", 0.0f);
	struct Case
	{
		std::string text, message;
		// True where the model itself loads and only the set-up for the given inputs fails, as
		// with two expected fields and one image. The model then still counts as up to date after
		// the failed run.
		bool modelUsable;
	};
	const Case cases[] = {
	    {affineModel("PreprocessingInputFields: [Input, Mask]\n"), "Model expects 2 inputs, only 1 were given", true},
	    {"Version: -1\nType: NeuralNetwork\nEngine:\n  Name: affine\n  ModelFile: affine.txt\n",
	     "Could not configure the model: Upgrade function from Version -1 to Version 0 not implemented.", false},
	    {affineModel("", "  Name: nothing\n"), "Engine 'nothing' is not a registered type.", false},
	    {affineModel("MaxBatchSize: 0\n"), "Could not configure the model: Max batch size must be positive or -1 (no maximum batch size).",
	     false},
	    {affineModel("", "", "- SplitIntoPatches:\n    patch_size: [4, 4, 1]\n    patch_step_size: 0\n"),
	     "The pre-processing operation 'SplitIntoPatches' could not be configured: [ML.SplitROISampler] `patch_step_size` value must "
	     "be in range (0, 1].",
	     false},
	};
	for (const Case& c : cases)
	{
		MachineLearningModelAlgorithm a(DataList{input.get()});
		a.p_configPath = model(affineModel(), "good.yaml");
		// A good run first leaves an output in the algorithm, which the failing runs must not
		// discard.
		run(a, Algorithm::Success);
		a.p_configPath = model(c.text, "bad.yaml");
		Log::ScopedCapture log;
		run(a, Algorithm::Error);
		EXPECT_EQ(lastSignals, 0);
		EXPECT_TRUE(log->contains(c.message, Log::Error)) << c.message;
		EXPECT_EQ(a.isModelUpToDate(), c.modelUsable);
		// Running again fails the same way.
		log->clear();
		// The log was cleared just before, so the message has to come from this second run and a
		// remembered failure cannot pass silently.
		run(a, Algorithm::Error);
		EXPECT_TRUE(log->contains(c.message, Log::Error)) << c.message;
		EXPECT_EQ(a.takeOutput().size(), 1) << "the previous run's output stays";
	}
}

TEST_F(RunModel, OutputsWithoutPostProcessingAreTheEnginesFields)
{
	auto input = namedSet("CT", 0.0f);
	MachineLearningModelAlgorithm a(DataList{input.get()});
	// An ignored field the engine leaves out is not required in the output.
	a.p_configPath = model(affineModel("PredictionOutput: [Image, Image]\n",
	                                   "  OutputFields: [Seg, Aux]\n  OutputFieldsToIgnore: [Aux]\n  Fail: missing_fields\n"));
	run(a, Algorithm::Success);
	OwningDataList out = a.takeOutput();
	ASSERT_EQ(out.size(), 1);
	// Without post-processing the output carries the engine's field name, not the name Prediction
	// seen in the first test.
	EXPECT_EQ(out.get(0)->name(), "Seg");

	a.p_configPath = model(affineModel("", "  Fail: throw\n"), "throws.yaml");
	Log::ScopedCapture log;
	run(a, Algorithm::Error);
	// A failure during prediction still sends one signal, unlike the failed set-ups above, which
	// send none.
	EXPECT_EQ(lastSignals, 1);
	EXPECT_TRUE(log->contains("Prediction failed: affine engine: failure on request", Log::Error));
}

TEST(RunModelAlgorithm, AcceptsImagesAndPointCloudsOnly)
{
	SharedImageSet images;
	PointCloud points;
	Mesh mesh;
	// With a null second argument the call only answers whether the data fit. An empty list is
	// accepted, while a list with a mesh or a null entry is refused even if it also holds an
	// image.
	EXPECT_TRUE(MachineLearningModelAlgorithm::createCompatible(DataList{}, nullptr));
	EXPECT_TRUE(MachineLearningModelAlgorithm::createCompatible(DataList{&images, &points}, nullptr));
	EXPECT_FALSE(MachineLearningModelAlgorithm::createCompatible(DataList{&images, &mesh}, nullptr));
	EXPECT_FALSE(MachineLearningModelAlgorithm::createCompatible(DataList{&images, nullptr}, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(MachineLearningModelAlgorithm::createCompatible(DataList{&images}, &created));
	// The algorithm comes back as a raw pointer that the caller must delete, so it is wrapped at
	// once.
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<MachineLearningModelAlgorithm*>(owned.get()), nullptr);
}
