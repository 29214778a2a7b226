/*
 * Runs models end to end: a test writes a small YAML model file into a folder, initialises a
 * MachineLearningModel from it and predicts on synthetic images whose pixels follow a known
 * formula. The test engine multiplies by two and adds an offset, so the expected output can be
 * computed for any pixel. How frames and patches were grouped is read back from the engine's log
 * messages, which is why those tests capture at Debug level before they predict. Failures are
 * checked through the returned status, an empty result and the logged errors. The first half uses
 * version 8 models and their operation lists, the later part version 7 models with a sampling
 * block.
 */
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/fixtures/CreationTestUtils.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/Engine.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// The value of the test images: distinct per frame, channel and position.
	double value(int frame, int x, int y, int z, int c)
	{
		// Frame 1, channel 1 at x=2, y=3, z=4 gives 1000 + 100 + 40 + 3 + 0.02 = 1143.02. The x
		// step of 0.01 is the smallest one; expectAffine's tolerance depends on it.
		return 1000.0 * frame + 100.0 * c + 10.0 * z + y + 0.01 * x;
	}

	// The frame number goes into the pixel values, so frames returned in the wrong order are off
	// by at least 1000 per place before the engine's scaling.
	std::shared_ptr<SharedImageSet> modelInputSet(int frames, int width, int height, int slices, int channels = 1)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < frames; ++f)
			set->add(makeFloatImage(width, height, slices, channels, [f](int x, int y, int z, int c) { return value(f, x, y, z, c); }));
		return set;
	}

	// The item shares ownership of the set. A caller that passes its own pointer by copy still
	// holds the images afterwards, which OutputsReferToTheInputAndKeepItAlive has to undo by hand.
	DataItem inputItem(std::shared_ptr<SharedImageSet> set)
	{
		DataItem item;
		item.set("Input", std::move(set));
		return item;
	}

	// The result refers into the item and does not own the images. A temporary item lasts to the
	// end of the full expression, so outputSet(m->predict(...)) works as a direct argument, but a
	// reference kept for later statements needs a named item.
	const SharedImageSet& outputSet(const DataItem& out, const std::string& field = "Prediction")
	{
		const auto* element = out.get<SISBasedElement>(field);
		EXPECT_NE(element, nullptr) << field;
		return *element->sis();
	}

	/// Every frame f of the output is scale·input + offset, on the input's grid.
	void expectAffine(const SharedImageSet& out, int frames, const Eigen::Vector3i& size, double offset = 1.0)
	{
		// An ASSERT in a helper leaves the helper and not the calling test. Here it keeps the loop
		// from asking for frames that do not exist.
		ASSERT_EQ(out.size(), frames);
		for (int f = 0; f < frames; ++f)
		{
			ASSERT_EQ(out.get(f)->descriptor().dimensions(), size) << f;
			// After scaling, a shift by one pixel in x changes the value by 0.02, twice the
			// tolerance of 0.01, so even that shift is noticed. Float rounding stays well below:
			// near 8000 neighbouring floats are about 0.0005 apart.
			EXPECT_LT(maxDifference(*out.get(f), [f, offset](int x, int y, int z, int c) { return 2.0 * value(f, x, y, z, c) + offset; }),
			          1e-2)
			    << "frame " << f;
		}
	}

	// Loads the engine plugin before each test body and builds models from YAML text. gtest
	// constructs a new fixture object per test, so no test sees the folder object of another.
	class ModelTest : public ::testing::Test
	{
	protected:
		void SetUp() override { loadTestEnginePlugin(); }
		std::unique_ptr<MachineLearningModel> model(const std::string& text)
		{
			auto m = std::make_unique<MachineLearningModel>();
			// The last argument is the deferral switch, off here, whereas
			// DefersTheEngineToTheFirstPrediction turns it on. The status check does not stop the
			// test, so a model that failed to initialise is still returned, with its message in
			// the test output.
			const Status status = m->init(folder.write("model.yaml", text), PredictionOutput::Image, false);
			EXPECT_EQ(status.code, 0) << status.message.value_or("");
			return m;
		}
		ModelFolder folder;
	};
} // namespace

// ---- initialisation ------------------------------------------------------------------------------------------------

TEST_F(ModelTest, CutsTheOperationListsAtSplitAndRecombine)
{
	// The same Crop text goes into both lists. In the pre-processing it stands behind the first
	// split and so belongs to the patches; in the post-processing no recombination follows, so it
	// belongs to whole images.
	const std::string crop = "- Crop:\n    size: [4, 4, 1]\n    offset: [0, 0, 0]\n";
	const auto m = model(affineModel("Verbose: true\n", "",
	                                 "- Pad:\n    padding: 1\n- SplitIntoPatches:\n    patch_size: [8, 8, 1]\n" + crop +
	                                     "- SplitIntoPatches:\n    patch_size: [2, 2, 1]\n",
	                                 crop + "- Pad:\n    padding: 1\n"));
	// Only what stands before the first split stays in the frame sequence. The split itself
	// appears in no sequence: its settings become the patch grid. The second split, behind the
	// first, is kept as an ordinary patch operation.
	EXPECT_EQ(m->preprocessingSequence()->getOperationNames(), std::vector<std::string>{"PadOperation"});
	ASSERT_TRUE(m->patchGrid().has_value());
	EXPECT_EQ(m->patchGrid()->patchSize, Eigen::Vector3i(8, 8, 1));
	ASSERT_NE(m->patchPreprocessingSequence(), nullptr);
	EXPECT_EQ(m->patchPreprocessingSequence()->getOperationNames(),
	          (std::vector<std::string>{"CropOperation", "SplitIntoPatchesOperation"}));
	// Without a RecombinePatches entry there is no place to cut the post-processing list, so it
	// stays whole and the patch sequence is null instead of empty.
	EXPECT_EQ(m->postprocessingSequence()->getOperationNames(), (std::vector<std::string>{"CropOperation", "PadOperation"}));
	EXPECT_EQ(m->patchPostprocessingSequence(), nullptr);
	EXPECT_FALSE(m->patchRecombination().has_value());
	// The top-level Verbose key must reach all three sequences that exist in this model. The patch
	// sequence was asserted to be non-null above, so the loop may dereference it.
	for (const OperationsSequence* s : std::initializer_list<const OperationsSequence*>{
	         m->preprocessingSequence(), m->postprocessingSequence(), m->patchPreprocessingSequence()})
		EXPECT_TRUE(s->verbose());

	// A split that is the last entry still sets the grid, but leaves nothing to run per patch, and
	// that too is a null sequence.
	const auto last = model(affineModel("", "", "- SplitIntoPatches:\n    patch_size: [8, 8, 1]\n"));
	EXPECT_TRUE(last->patchGrid().has_value());
	EXPECT_EQ(last->patchPreprocessingSequence(), nullptr);
}

// An operation can throw in its constructor or while it reads its properties. Both must end as a
// status with code 1 and a null model, not as an exception that leaves createWithStatus.
TEST_F(ModelTest, AnOperationThatThrowsWhileCreatedFailsTheModelWithItsMessage)
{
	ScopedThrowingOperations throwing(*getSubOperationFactory("TestOperationFactory"));
	// The list holds character pointers; naming std::string as the loop type converts each one, so
	// that it can be joined with + below.
	for (const std::string name : {"TestThrowsOnConstruction", "TestThrowsOnConfigure"})
	{
		Log::ScopedCapture log;
		auto [m, status] =
		    MachineLearningModel::createWithStatus(folder.write("throws.yaml", affineModel("", "", "- " + name + ": {}\n")), PredictionOutput::Image);
		EXPECT_EQ(m, nullptr);
		EXPECT_EQ(status.code, 1);
		// The status names the operation and why it could not be made.
		EXPECT_EQ(status.message.value_or("").rfind(
		              "Could not create the pre-processing sequence: Cannot add invalid Operation instance: Could not create operation " + name + ": ", 0),
		          0u)
		    << status.message.value_or("");
		EXPECT_TRUE(log->contains("Could not create operation " + name + ": ", Log::Error)) << name;
	}
}

// Each bad file is tried through the three ways to create a model: createWithStatus returns the
// message, the constructor throws it, and create returns null and logs it. The wording must be the
// same in all three.
TEST_F(ModelTest, InitialisationFailuresAndTheirMessages)
{
	struct Case
	{
		std::string text, message;
	};
	// In the last case the sizes 16, 16 and 8 less the overlap of 8 leave steps of 8, 8 and 0, so
	// the depth alone makes the block invalid. The second case shows that operation names are
	// matched with their case.
	const Case cases[] = {
	    {"Version: 8\n", "Could not configure the model: Missing required configure parameter 'Type'"},
	    {affineModel("", "", "- splitIntoPatches:\n    patch_size: 8\n"),
	     "Could not create the pre-processing sequence: Cannot add invalid Operation instance: splitIntoPatches is not a registered "
	     "operation"},
	    {affineModel("", "  Name: nothing\n"), "Could not create engine 'nothing'."},
	    {affineModel("MaxBatchSize: 0\n"), "Could not configure the model: Max batch size must be positive or -1 (no maximum batch size)."},
	    // The sampling block's step between sub-images is the maximum size less the overlap.
	    {affineModel("Sampling:\n  PixelsOverlap: -3\n"),
	     "Could not create SplitImagesAlgorithm from invalid samplingParameters. The overlap must not be negative, got -3."},
	    {affineModel("Sampling:\n  MaxSizeSubdivision: [16, 16, 8]\n  PixelsOverlap: 8\n"),
	     "Could not create SplitImagesAlgorithm from invalid samplingParameters. The overlap of 8 leaves no step between sub-images of "
	     "at most 8 pixels."},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture log;
		auto [m, status] = MachineLearningModel::createWithStatus(folder.write("bad.yaml", c.text), PredictionOutput::Image);
		EXPECT_EQ(m, nullptr);
		EXPECT_EQ(status.message.value_or(""), c.message);
		try
		{
			// Reuses the file written a few lines above; only its path is needed. ADD_FAILURE is
			// reached only if the constructor returns normally.
			MachineLearningModel thrown(folder.file("bad.yaml"), PredictionOutput::Image);
			ADD_FAILURE() << "no exception";
		}
		catch (const MLModelException& e)
		{
			EXPECT_EQ(e.what(), c.message);
		}
		// Drops what the two earlier attempts logged, so the check below can only be met by an
		// entry that create itself wrote.
		log->clear();
		EXPECT_EQ(MachineLearningModel::create(folder.file("bad.yaml"), PredictionOutput::Image), nullptr);
		EXPECT_TRUE(log->contains(c.message, Log::Error)) << c.message;
	}

	// Deferring the engine does not defer the check of its name: an unregistered type already
	// fails in init, with a longer text than the one for immediate creation.
	MachineLearningModel deferred;
	EXPECT_EQ(
	    deferred.init(folder.write("d.yaml", affineModel("", "  Name: nothing\n")), PredictionOutput::Image, true).message.value_or(""),
	    "Engine 'nothing' is not a registered type.\nPlease check that your C++ plugins are properly loaded or Python packages are "
	    "installed in your current environment.");
}

TEST_F(ModelTest, SplitAndRecombineEntriesThatDoNotConfigureSayWhy)
{
	// The step between patches is a share of the patch in (0, 1]; whether or not a recombination follows, the
	// model says what is wrong with it instead of reporting a missing split or predicting on whole images.
	const std::string stepError = "The pre-processing operation 'SplitIntoPatches' could not be configured: [ML.SplitROISampler] "
	                              "`patch_step_size` value must be in range (0, 1].";
	const std::string recombine = "- RecombinePatches:\n    mode: Weighted\n";
	// NaN is in the list because every ordered comparison with it is false: a check that rejects
	// values at or below 0 or above 1 would let it through, while one that demands a value inside
	// the range refuses it.
	for (const char* step : {"0", "-0.5", "nan", "1.5"})
		for (const bool recombined : {true, false})
		{
			SCOPED_TRACE(std::string(step) + (recombined ? " with recombination" : " alone"));
			const std::string text =
			    affineModel("", "", "- SplitIntoPatches:\n    patch_size: [8, 8, 1]\n    patch_step_size: " + std::string(step) + "\n",
			                recombined ? recombine : "");
			auto [m, status] = MachineLearningModel::createWithStatus(folder.write("step.yaml", text), PredictionOutput::Image);
			EXPECT_EQ(m, nullptr);
			EXPECT_EQ(status.message.value_or(""), stepError);
		}

	// A recombination that does not configure would hand back the patches unjoined. Its parameter logs the reason.
	const std::string text = affineModel("", "", "- SplitIntoPatches:\n    patch_size: [8, 8, 1]\n",
	                                     "- RecombinePatches:\n    mode: Weighted\n    device: Sideways\n");
	auto [m, status] = MachineLearningModel::createWithStatus(folder.write("device.yaml", text), PredictionOutput::Image);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(status.message.value_or(""), "The post-processing operation 'RecombinePatches' could not be configured: Failed to configure "
	                                       "operation with the given properties: Parameter 'device': Unknown computing device 'Sideways', supported are "
	                                       "['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']");

	// Recombination without any split entry keeps its own message.
	auto [alone, aloneStatus] =
	    MachineLearningModel::createWithStatus(folder.write("alone.yaml", affineModel("", "", "", recombine)), PredictionOutput::Image);
	EXPECT_EQ(alone, nullptr);
	EXPECT_EQ(aloneStatus.message.value_or(""),
	          "Recombination was specified in the post-processing, but no splitting was defined in the pre-processing.");
}

TEST_F(ModelTest, DefersTheEngineToTheFirstPrediction)
{
	MachineLearningModel m;
	ASSERT_TRUE(m.init(folder.write("model.yaml", affineModel()), PredictionOutput::Image, true).ok());
	EXPECT_EQ(m.engine(), nullptr);
	Log::ScopedCapture log;
	// An empty item is turned down before the engine is needed, so the failed call must not create
	// one. The first prediction with real input does.
	EXPECT_TRUE(m.predict(DataItem()).empty());
	EXPECT_TRUE(log->contains("Empty input.", Log::Error));
	EXPECT_EQ(m.engine(), nullptr);
	EXPECT_FALSE(m.predict(inputItem(modelInputSet(1, 8, 8, 1))).empty());
	ASSERT_NE(m.engine(), nullptr);
	EXPECT_EQ(m.engine()->name(), "affine");
}

// ---- version-8 paths ------------------------------------------------------------------------------------------------

TEST_F(ModelTest, BatchesFramesByMaxBatchSize)
{
	struct Case
	{
		int maxBatchSize;
		std::vector<std::string> calls;
	};
	// Five frames are taken in order and the last batch holds the rest: a maximum of 2 gives 2 + 2
	// + 1, a maximum of 4 gives 4 + 1, and -1 puts all five into one call.
	const Case cases[] = {
	    {2, {"2 frames of 12x10x1", "2 frames of 12x10x1", "1 frames of 12x10x1"}},
	    {4, {"4 frames of 12x10x1", "1 frames of 12x10x1"}},
	    {-1, {"5 frames of 12x10x1"}},
	    {1, {"1 frames of 12x10x1", "1 frames of 12x10x1", "1 frames of 12x10x1", "1 frames of 12x10x1", "1 frames of 12x10x1"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.maxBatchSize);
		auto m = model(affineModel("MaxBatchSize: " + std::to_string(c.maxBatchSize) + "\n"));
		Log::ScopedCapture log(Log::Debug);
		const DataItem out = m->predict(inputItem(modelInputSet(5, 12, 10, 1)));
		// This holds for a maximum of 1 as well: flat images stay on the batch path and are sent
		// in batches of one. Volumes with the same setting go frame by frame, see
		// PaddingOperationsAreUndoneAfterBatchesAsAfterFrames.
		EXPECT_TRUE(log->contains("Batch mode: true", Log::Debug));
		EXPECT_EQ(engineCalls(log.sink()), c.calls);
		expectAffine(outputSet(out), 5, {12, 10, 1});
	}

	// A file cannot ask for batches of 0 frames (see InitialisationFailuresAndTheirMessages); a size set in code
	// after reading is still refused before the engine runs.
	auto zero = model(affineModel());
	// Changes the parameter after the file was checked, so the refusal has to come from predict
	// itself.
	zero->config()->p_maxBatchSize.setValue(0);
	Log::ScopedCapture log;
	EXPECT_TRUE(zero->predict(inputItem(modelInputSet(3, 12, 10, 1))).empty());
	EXPECT_TRUE(log->contains("Max batch size must be positive or -1 (no maximum batch size).", Log::Error));
	EXPECT_TRUE(log->contains("No prediction was returned.", Log::Error));
}

TEST_F(ModelTest, VolumesGoFrameByFrameUnlessBatchesAreAllowed)
{
	// This model sets no MaxBatchSize. Volumes of 4 slices are then passed one at a time, and
	// three frames give three equal calls.
	auto single = model(affineModel());
	Log::ScopedCapture log(Log::Debug);
	expectAffine(outputSet(single->predict(inputItem(modelInputSet(3, 6, 5, 4)))), 3, {6, 5, 4});
	EXPECT_TRUE(log->contains("Batch mode: false", Log::Debug));
	EXPECT_EQ(engineCalls(log.sink()), std::vector<std::string>(3, "1 frames of 6x5x4"));

	log->clear();
	auto batched = model(affineModel("MaxBatchSize: 8\n"));
	expectAffine(outputSet(batched->predict(inputItem(modelInputSet(3, 6, 5, 4)))), 3, {6, 5, 4});
	EXPECT_EQ(engineCalls(log.sink()), std::vector<std::string>{"3 frames of 6x5x4"});

	// Frames of different sizes cannot share a call.
	log->clear();
	// All frames are flat and the model allows 8 per call, so the odd width of 7 is the one reason
	// left for leaving batch mode.
	auto mixed = modelInputSet(2, 6, 5, 1);
	mixed->add(makeFloatImage(7, 5, 1, 1, [](int x, int y, int z, int c) { return value(2, x, y, z, c); }));
	const DataItem out = batched->predict(inputItem(mixed));
	EXPECT_TRUE(log->contains("Batch mode: false", Log::Debug));
	// Only the count is compared, because expectAffine expects one common size for all frames.
	EXPECT_EQ(outputSet(out).size(), 3);
}

TEST_F(ModelTest, PatchPredictionsAreRecombinedOnTheFramesGrid)
{
	// Neighbouring patches predict the same value where they overlap, so any average gives 2 x + 1 back.
	// Steps of 4, 4 and 2 pixels: 20 x 13 x 9 has 4 x 3 x 4 positions, a depth of 3 only the position 0.
	struct Case
	{
		std::string mode;
		Eigen::Vector3i size;
		int frames;
		size_t patches;
	};
	// Along an axis there are ceil((size - patch) / step) + 1 positions: 20 gives 12 / 4 + 1 = 4,
	// 13 gives ceil(5 / 4) + 1 = 3, and 9 gives ceil(5 / 2) + 1 = 4, together 48. With a depth of
	// 3 the patch depth becomes 3 too, leaving 4 x 3 x 1 = 12.
	const Case cases[] = {
	    {"Weighted", {20, 13, 9}, 2, 48},
	    {"Default", {20, 13, 9}, 1, 48},
	    {"Weighted", {20, 13, 3}, 1, 12}, // patches deeper than the image are cut back to its depth
	    {"Default", {8, 8, 4}, 1, 1},     // one patch: nothing to recombine
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mode + " " + std::to_string(c.size[2]));
		auto m = model(affineModel("", "", "- SplitIntoPatches:\n    patch_size: [8, 8, 4]\n    patch_step_size: 0.5\n",
		                           "- RecombinePatches:\n    mode: " + c.mode + "\n    device: ForceCPU\n"));
		ASSERT_TRUE(m->patchRecombination().has_value());
		Log::ScopedCapture log(Log::Debug);
		const DataItem out = m->predict(inputItem(modelInputSet(c.frames, c.size[0], c.size[1], c.size[2], 2)));
		const auto calls = engineCalls(log.sink());
		// Patches are not batched here: every patch of every frame is its own engine call, so two
		// frames of 48 patches make 96 calls.
		EXPECT_EQ(calls.size(), c.patches * size_t(c.frames));
		expectAffine(outputSet(out), c.frames, c.size);
	}
}

TEST_F(ModelTest, SplitWithoutRecombinationKeepsEveryPatch)
{
	// A step share of 1 makes the step as long as the patch, so the patches lie side by side. A
	// width of 16 is covered by two patches of 8, starting at x = 0 and x = 8.
	auto m = model(affineModel("", "", "- SplitIntoPatches:\n    patch_size: [8, 8, 2]\n    patch_step_size: 1\n"));
	auto set = modelInputSet(1, 16, 8, 2);
	Log::ScopedCapture log(Log::Debug);
	const DataItem out = m->predict(inputItem(set));
	const Eigen::Vector3i offsets[] = {{0, 0, 0}, {8, 0, 0}};
	EXPECT_EQ(engineCalls(log.sink()), std::vector<std::string>(2, "1 frames of 8x8x2"));
	// One input frame becomes two output frames, one per patch, in the order of the offsets.
	const SharedImageSet& patches = outputSet(out);
	ASSERT_EQ(patches.size(), 2);
	for (int k = 0; k < 2; ++k)
	{
		// Patch pixels count from the patch's own corner, so the offset is added before asking for
		// the expected value. The first pixel of the second patch must be 2 * 0.08 + 1 = 1.16,
		// that of the first patch 1.
		const Eigen::Vector3i o = offsets[k];
		EXPECT_LT(maxDifference(*patches.get(k),
		                        [&](int x, int y, int z, int c) { return 2.0 * value(0, x + o[0], y + o[1], z + o[2], c) + 1.0; }),
		          1e-2)
		    << k;
	}
}

TEST_F(ModelTest, AFailingPatchSequenceStopsThePrediction)
{
	for (const char* list : {"pre", "post"})
	{
		// This operation configures without complaint, because a missing record shows only when
		// the sequence runs. The model is therefore created normally and the failure falls into
		// predict.
		const std::string failing = "- Inverse:\n    target_identifier: nowhere\n";
		const std::string split = "- SplitIntoPatches:\n    patch_size: [4, 4, 1]\n";
		// The failing entry is put behind the split or before the recombination. Both places
		// belong to the patch sequences, which is what the logged "of a patch" confirms.
		const bool pre = std::string(list) == "pre";
		auto m =
		    model(affineModel("", "", split + (pre ? failing : ""), (pre ? "" : failing) + "- RecombinePatches:\n    mode: Default\n"));
		Log::ScopedCapture log;
		EXPECT_TRUE(m->predict(inputItem(modelInputSet(1, 8, 8, 1))).empty());
		const std::string what = std::string(list) == "pre" ? "pre-processing" : "post-processing";
		// The prefix and the cause must stand in the same entry. Two separate searches of the log
		// could be met by two unrelated messages.
		bool found = false;
		for (const auto& e : log.sink().entries())
			found |= e.level == Log::Error && e.message.rfind("Error during " + what + " of a patch: ", 0) == 0 &&
			         e.message.find("Failed to find operation with record identifier 'nowhere' to invert") != std::string::npos;
		EXPECT_TRUE(found) << list;
		EXPECT_TRUE(log->contains("No prediction was returned.", Log::Error));
	}
}

TEST_F(ModelTest, MissingOutputFieldsAreAnErrorUnlessIgnored)
{
	const std::string twoOutputs = "PredictionOutput: [Image, Image]\n";
	// PredictionOutput needs as many entries as there are output fields, hence the two images for
	// Seg and Aux.
	auto missing = model(affineModel(twoOutputs, "  OutputFields: [Seg, Aux]\n  Fail: missing_fields\n"));
	// One frame comes as a volume of 4 slices, which goes frame by frame without a MaxBatchSize,
	// the three others are flat. The error must read the same for both shapes of input.
	for (const int frames : {1, 3})
	{
		Log::ScopedCapture log;
		EXPECT_TRUE(missing->predict(inputItem(modelInputSet(frames, 8, 8, frames == 1 ? 4 : 1))).empty());
		EXPECT_TRUE(log->contains("The engine's prediction lacks the output field(s) `Aux` listed in 'OutputFields'.", Log::Error));
		EXPECT_TRUE(log->contains("No prediction was returned.", Log::Error));
	}

	auto ignored = model(affineModel(twoOutputs, "  OutputFields: [Seg, Aux]\n  OutputFieldsToIgnore: [Aux]\n  Fail: missing_fields\n"));
	const DataItem out = ignored->predict(inputItem(modelInputSet(2, 8, 8, 1)));
	EXPECT_FALSE(out.contains("Aux"));
	expectAffine(outputSet(out, "Seg"), 2, {8, 8, 1});
}

TEST_F(ModelTest, EngineExceptionsBecomeLoggedFailures)
{
	auto m = model(affineModel("", "  Fail: throw\n"));
	Log::ScopedCapture log;
	EXPECT_TRUE(m->predict(inputItem(modelInputSet(1, 8, 8, 1))).empty());
	EXPECT_TRUE(log->contains("Prediction failed: affine engine: failure on request", Log::Error));
	EXPECT_TRUE(log->contains("No prediction was returned.", Log::Error));
	// The overload for image sets has no item to leave empty, so it reports the same failure as a
	// null pointer.
	EXPECT_EQ(m->predict(*modelInputSet(1, 8, 8, 1)), nullptr);
}

TEST_F(ModelTest, OutputsReferToTheInputAndKeepItAlive)
{
	auto m = model(affineModel("PredictionOutput: [Image, Vector]\n", "  OutputFields: [Seg, Score]\n  OutputKind: image\n"));
	auto set = modelInputSet(2, 8, 8, 1);
	// The lambda is called on the spot, because the selection is filled by a method call and could
	// not be written as a single expression. Frame 1 is chosen so that the selection can be
	// recognised on the output.
	set->setSelection(
	    []
	    {
		    Selection s;
		    s.setSingle(1);
		    return s;
	    }());
	// A weak pointer sees whether the images still exist without keeping them alive.
	std::weak_ptr<SharedImageSet> watch = set;
	DataItem out;
	{
		DataItem input = inputItem(set);
		// Gives up the test's own share, so that once the inner item is destroyed at the end of
		// the block, the set can live on only if the prediction holds it.
		set.reset();
		out = m->predict(input);
	}
	ASSERT_FALSE(out.empty());
	const auto* itemReference = out.components().get<ReferenceImageDataComponent>();
	ASSERT_NE(itemReference, nullptr);
	// The input item is gone, but the image it held lives on as the outputs' reference.
	ASSERT_FALSE(watch.expired());
	EXPECT_EQ(itemReference->referenceImage(), watch.lock().get());
	const SharedImageSet& seg = outputSet(out, "Seg");
	ASSERT_NE(seg.components().get<ReferenceImageDataComponent>(), nullptr);
	EXPECT_EQ(seg.components().get<ReferenceImageDataComponent>()->referenceImage(), watch.lock().get());
	EXPECT_EQ(seg.selection().indices(), std::vector<int>{1});
	// Replacing the item drops the outputs and their references. If the model kept a share of its
	// own, the input would still be alive afterwards. The references taken from the item above
	// must not be used past this line.
	out = DataItem();
	EXPECT_TRUE(watch.expired());
}

TEST_F(ModelTest, CancellationEndsThePredictionWithoutOutput)
{
	// Declared before the models, which are given its address, so it is destroyed after them. It
	// is cancelled before any prediction starts.
	Progress progress;
	progress.cancel();
	struct Case
	{
		int frames;
		std::string text, message;
	};
	// The images have 2 slices, so the first model takes them frame by frame, while the second
	// allows batches. The two cases end with different log messages, but both with an empty
	// result.
	const Case cases[] = {
	    {3, affineModel(), "No prediction was returned."},
	    {1, affineModel("MaxBatchSize: 4\n"), "Prediction was cancelled."},
	};
	for (const Case& c : cases)
	{
		auto m = model(c.text);
		m->setProgress(&progress);
		Log::ScopedCapture log;
		EXPECT_TRUE(m->predict(inputItem(modelInputSet(c.frames, 6, 6, 2))).empty());
		EXPECT_TRUE(log->contains(c.message, Log::Error)) << c.message;
	}
}

TEST_F(ModelTest, PredictOnAnImageSetGivesTheFirstOutput)
{
	auto m = model(affineModel());
	// The test's only pointer to the input set is a temporary that ends with this statement, so
	// the checks below read the output after it is gone.
	const auto out = m->predict(*modelInputSet(2, 5, 4, 1));
	ASSERT_NE(out, nullptr);
	expectAffine(*out, 2, {5, 4, 1});
}

// ---- paths below version 8 -------------------------------------------------------------------------------------------

namespace
{
	// Without UpgradeToMLModelV2 a version 7 file stays at version 7. The sampling text follows
	// directly under its key, so its lines must be indented; topLevel needs unindented lines that
	// end in a newline.
	std::string v7Model(const std::string& sampling, const std::string& topLevel = "")
	{
		return "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n" + topLevel +
		       "Engine:\n  Name: affine\n  ModelFile: affine.txt\nSampling:\n" + sampling;
	}
} // namespace

TEST_F(ModelTest, BatchPathPadsForTheEngineAndUnpadsTheResult)
{
	struct Case
	{
		std::string sampling;
		int slices, maxBatch;
		std::string call;
		Eigen::Vector3i outSize;
	};
	// Sizes are raised to the next multiple of the divisor: 30 becomes 32 and 20 becomes 24 with
	// 8. A flat image keeps its depth of 1 although the divisor there is 4. With SkipUnpadding the
	// padded size is also the output size.
	const Case cases[] = {
	    {"  DimensionDivisor: [8, 8, 4]\n  SkipUnpadding: false\n", 1, 4, "3 frames of 32x24x1", {30, 20, 1}},
	    {"  DimensionDivisor: [8, 8, 4]\n  SkipUnpadding: true\n", 1, 4, "3 frames of 32x24x1", {32, 24, 1}},
	    // The depth of volumes counts: 10 slices are padded to 12.
	    {"  DimensionDivisor: [8, 8, 4]\n  SkipUnpadding: false\n", 10, 4, "3 frames of 32x24x12", {30, 20, 10}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.call);
		auto m = model(v7Model(c.sampling, "MaxBatchSize: " + std::to_string(c.maxBatch) + "\n"));
		Log::ScopedCapture log(Log::Debug);
		const DataItem out = m->predict(inputItem(modelInputSet(3, 30, 20, c.slices)));
		EXPECT_TRUE(log->contains("Batch mode: true", Log::Debug));
		EXPECT_EQ(engineCalls(log.sink()), std::vector<std::string>{c.call});
		const SharedImageSet& result = outputSet(out);
		ASSERT_EQ(result.size(), 3);
		// Pixel values are compared only where the output is back on the input's grid; for a
		// padded result the formula says nothing about the border, so its size is checked alone.
		if (c.outSize == Eigen::Vector3i(30, 20, c.slices))
			expectAffine(result, 3, c.outSize);
		else
			EXPECT_EQ(result.get(0)->descriptor().dimensions(), c.outSize);
	}
}

TEST_F(ModelTest, FrameByFramePathSplitsAndRecombinesWithTheSplitAlgorithm)
{
	for (const char* weighted : {"false", "true"})
	{
		// With a maximum of 16 x 16 x 8 and an overlap of 4, sub-images advance by 12, 12 and 4
		// pixels. The engine works pixel by pixel, so overlapping sub-images agree, and plain and
		// weighted recombination must give the same result.
		auto m = model(v7Model(std::string("  MaxSizeSubdivision: [16, 16, 8]\n  PixelsOverlap: 4\n  DimensionDivisor: [4, 4, 2]\n"
		                                   "  RecombineWeighted: ") +
		                       weighted + "\n  SkipUnpadding: false\n"));
		Log::ScopedCapture log(Log::Debug);
		const DataItem out = m->predict(inputItem(modelInputSet(2, 30, 17, 11, 2)));
		EXPECT_TRUE(log->contains("Batch mode: false", Log::Debug));
		const auto calls = engineCalls(log.sink());
		ASSERT_FALSE(calls.empty());
		EXPECT_EQ(calls.front(), "1 frames of 16x16x8");
		expectAffine(outputSet(out), 2, {30, 17, 11});
	}

	// A model that splits 2-D images goes frame by frame even though batch mode could take them.
	auto flat = model(v7Model("  MaxSizeSubdivision: [16, 16, -1]\n  SkipUnpadding: false\n", "MaxBatchSize: 4\n"));
	Log::ScopedCapture log(Log::Debug);
	expectAffine(outputSet(flat->predict(inputItem(modelInputSet(2, 30, 20, 1)))), 2, {30, 20, 1});
	EXPECT_TRUE(log->contains("Batch mode: false", Log::Debug));
}

TEST_F(ModelTest, PaddingOperationsAreUndoneAfterBatchesAsAfterFrames)
{
	// The pre-processing records travel with the output containers, so the post-processing can undo the padding
	// whichever path ran: 30 x 20 is padded to 32 x 24 for the engine and comes back as 30 x 20.
	const std::string pad = "- PadDimsToNextMultiple:\n    dimension_divisor: [8, 8, 1]\n    record_identifier: pad\n";
	// The target name must equal the record_identifier of the padding above; it is the only link
	// between the two operations.
	const std::string inverse = "- Inverse:\n    target_identifier: pad\n";
	for (const char* batches : {"MaxBatchSize: 4\n", "MaxBatchSize: 1\n"})
	{
		SCOPED_TRACE(batches);
		auto m = model(affineModel(batches, "", pad, inverse));
		Log::ScopedCapture log(Log::Debug);
		const DataItem out = m->predict(inputItem(modelInputSet(3, 30, 20, 2)));
		// Index 14 is the digit of the setting, since "MaxBatchSize: " is 14 characters long. With
		// 2 slices a maximum of 4 allows batches and a maximum of 1 does not.
		EXPECT_TRUE(log->contains(std::string("Batch mode: ") + (batches[14] == '4' ? "true" : "false"), Log::Debug));
		EXPECT_EQ(engineCalls(log.sink()).front(), std::string(batches[14] == '4' ? "3" : "1") + " frames of 32x24x2");
		ASSERT_FALSE(out.empty());
		expectAffine(outputSet(out), 3, {30, 20, 2});
	}
}

TEST_F(ModelTest, ImagesFarShorterThanAPatchArePredictedAsOnePaddedPatch)
{
	// Patches of 8 x 8 x 4 stepping by 4 x 4 x 2: a height of 3 is short of the patch by more than a step. The
	// frame still gets one row of patches (x at 0, 4, 8, 12), padded to size and cut back after the engine.
	auto m = model(affineModel("", "", "- SplitIntoPatches:\n    patch_size: [8, 8, 4]\n    patch_step_size: 0.5\n",
	                           "- RecombinePatches:\n    mode: Weighted\n    device: ForceCPU\n"));
	for (const Eigen::Vector3i& size : {Eigen::Vector3i(20, 3, 4), Eigen::Vector3i(3, 2, 1)})
	{
		Log::ScopedCapture log(Log::Debug);
		const DataItem out = m->predict(inputItem(modelInputSet(2, size[0], size[1], size[2])));
		const auto calls = engineCalls(log.sink());
		const Eigen::Vector3i patch(8, 8, size[2] == 1 ? 1 : 4);
		// A width of 20 gives 4 patches per frame, 8 for two frames; a width of 3 gives one per
		// frame, 2 in all. The flat image gets patches of depth 1 and is not padded to 4.
		EXPECT_EQ(calls, std::vector<std::string>(size[0] == 20 ? 8 : 2, fmt::format("1 frames of {}x{}x{}", patch[0], patch[1], patch[2])));
		expectAffine(outputSet(out), 2, size);
	}
}
