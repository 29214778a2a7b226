/*
 * Runs HyperSpaceAlgorithm on a volume whose values depend linearly on the world position, so the
 * result can be computed for whatever grid it lands on. The models are written to temporary
 * folders: the affine ones scale and shift the image, while RecordingEngine stores what it
 * receives in g_seen for the test to read after compute(). The fixture registers that engine
 * before a test loads a model naming it. Further tests cover resampling back, reuse of the loaded
 * model, failures after a good run, and the settings.
 */
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/algorithms/HyperSpaceAlgorithm.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/VectorElement.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/inference/Engine.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// Linear interpolation reproduces a linear function up to rounding, so resampling must not
	// change the values at a given place. The first pixel of volume(), at (-5.5, -5.5, -5.5),
	// holds 3 - 2.75 + 1.375 - 0.6875 = 0.9375.
	double field(const Eigen::Vector3d& p)
	{
		return 3.0 + 0.5 * p.x() - 0.25 * p.y() + 0.125 * p.z();
	}

	/// A 12³ float volume at spacing 1, centred on the origin, holding field() at every pixel centre.
	std::unique_ptr<SharedImageSet> volume()
	{
		return std::make_unique<SharedImageSet>(
		    makeFloatImage(12, 12, 12, 1, [](int x, int y, int z, int) { return field(Eigen::Vector3d(x - 5.5, y - 5.5, z - 5.5)); }));
	}

	/// What the recording engine saw last: the "spacing" values and the spacing of the "image" frame.
	struct Seen
	{
		std::vector<float> spacingField;
		Eigen::Vector3d imageSpacing = Eigen::Vector3d::Zero();
	};
	// Global because the factory creates the engine inside the model, where the test has no handle
	// on it. Each prediction overwrites it and nothing resets it, so read it after a successful
	// run of the recorder.
	Seen g_seen;

	/// Records its input and answers with a copy of the image.
	class RecordingEngine : public Engine
	{
	public:
		RecordingEngine()
		    : Engine("hyperspace_recorder")
		{
		}
		std::string framework() const override { return "test"; }
		bool isModelLoaded() const override { return true; }
		DataItem predict(const DataItem& item) override
		{
			checkInputFields(item);
			const auto* spacing = item.get<VectorElement>("spacing");
			const auto* image = item.get<ImageElement>("image");
			// A field that is absent or of another kind stops the prediction here, before its
			// pixels are read.
			if (!spacing || !image)
				throw std::runtime_error("recording engine: wrong input kinds");
			const auto* values = static_cast<const float*>(spacing->sis()->get(0)->mem()->data());
			// The spacing is one pixel with a channel per axis, so the channel count is the number
			// of values. They are copied, since the input item need not outlive the call.
			g_seen.spacingField.assign(values, values + spacing->sis()->get(0)->descriptor().channels);
			g_seen.imageSpacing = image->sis()->get(0)->descriptor().spacing;
			DataItem out;
			// Answers under the first configured output name, so the model file must list at least
			// one.
			out.set(config().p_outputFields.value().front(), std::shared_ptr<SharedImageSet>(image->sis()->clone()));
			return out;
		}
	};

	class HyperSpace : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			loadTestEnginePlugin();
			// SetUp runs before each test, but the static initialiser runs once per process, so
			// the type is registered a single time.
			static const bool registered = []
			{
				getCppEngineFactory()->registerType<RecordingEngine>("hyperspace_recorder",
				                                                     [](const Properties& p)
				                                                     {
					                                                     auto engine = std::make_unique<RecordingEngine>();
					                                                     // Passes the configuration on before the engine is
					                                                     // handed out; predict() later reads the output name
					                                                     // from config().
					                                                     engine->init(p);
					                                                     return engine;
				                                                     });
				return true;
			}();
			(void)registered;
		}

		/// A model reading the fields in this order (the affine engine works on the first).
		static std::string model(const ModelFolder& folder, const std::string& inputs, const std::string& outputs = "[out]")
		{
			// Names the inputs twice, for the preprocessing and for the engine, in the same order.
			// The file name is fixed: a second call on the same folder overwrites the first model
			// and returns the same path, so tests that need two models use two folders.
			return folder.write("model.yaml", affineModel("PreprocessingInputFields: " + inputs + "\n",
			                                              "  InputFields: " + inputs + "\n  OutputFields: " + outputs + "\n"));
		}
	};
} // namespace

TEST_F(HyperSpace, PredictsOnTheResampledImageAndTheChosenSpacing)
{
	// The affine model of this folder answers 2 * value + 1.
	ModelFolder doubling(2.0, 1.0);
	auto input = volume();
	HyperSpaceAlgorithm algorithm(input.get());

	// The image, resampled to 1.5 with its extent kept: 8³ pixels, still showing the field where they lie.
	algorithm.p_modelPath = model(doubling, "[image, spacing]");
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	auto out = algorithm.outputImage();
	ASSERT_TRUE(out);
	// The extent of 12 at spacing 1.5 gives 8 pixels per axis. Their centres run from -5.25 to
	// 5.25, inside the input's centres from -5.5 to 5.5, so the whole frame can be compared
	// without leaving out a border.
	const SharedImage& frame = *out->get(0);
	EXPECT_EQ(frame.descriptor().dimensions(), Eigen::Vector3i(8, 8, 8));
	EXPECT_TRUE(frame.descriptor().spacing.isApprox(Eigen::Vector3d::Constant(1.5)));
	EXPECT_LT(
	    maxDifference(frame, [&](int x, int y, int z, int) { return 2.0 * field(frame.pixelToWorld(Eigen::Vector3d(x, y, z))) + 1.0; }),
	    1e-4);

	// What the model gets: the resampled image and the spacing as one pixel of three channels.
	algorithm.p_spacingX = 2.0;
	// Three different spacings, so that swapped axes would show. The extent of 12 then gives 12 /
	// 2 = 6, 12 / 3 = 4 and 12 / 4 = 3 pixels.
	algorithm.p_spacingY = 3.0;
	algorithm.p_spacingZ = 4.0;
	// The new path makes the next compute() load the recorder in place of the affine model.
	algorithm.p_modelPath = doubling.write("recorder.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
	                                                        "Engine:\n  Name: hyperspace_recorder\n  ModelFile: affine.txt\n"
	                                                        "  InputFields: [image, spacing]\n  OutputFields: [out]\n");
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(g_seen.spacingField, (std::vector<float>{2.0f, 3.0f, 4.0f}));
	EXPECT_TRUE(g_seen.imageSpacing.isApprox(Eigen::Vector3d(2, 3, 4)));
	out = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(6, 4, 3));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST_F(HyperSpace, ResamplesBackOntoTheInputOnRequest)
{
	ModelFolder doubling(2.0, 1.0);
	auto input = volume();
	HyperSpaceAlgorithm algorithm(input.get());
	Properties settings;
	settings.setParam("modelPath", model(doubling, "[image, spacing]"));
	settings.setParam("resampleToOriginal", true);
	algorithm.configure(&settings);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	auto out = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	const SharedImage& frame = *out->get(0);
	EXPECT_EQ(frame.descriptor().dimensions(), Eigen::Vector3i(12, 12, 12));
	EXPECT_TRUE(frame.pixelToWorldMatrix().isApprox(input->get(0)->pixelToWorldMatrix()));
	// Inside the resampled grid's pixel centres the field comes back unchanged.
	const auto* px = static_cast<const float*>(frame.mem()->data());
	// The outermost pixels are left out: pixel 0 lies at -5.5, beyond the resampled grid's first
	// centre at -5.25, and has no neighbours on both sides to interpolate between. Pixel 1 at -4.5
	// does.
	for (int z = 1; z < 11; ++z)
		for (int y = 1; y < 11; ++y)
			for (int x = 1; x < 11; ++x)
				ASSERT_NEAR(px[frame.descriptor().index(x, y, z)], 2.0 * field(Eigen::Vector3d(x - 5.5, y - 5.5, z - 5.5)) + 1.0, 1e-4);
}

TEST_F(HyperSpace, KeepsTheModelUntilItsPathChanges)
{
	// The factors differ, so the values also tell which of the two models produced an output.
	ModelFolder doubling(2.0, 1.0), tripling(3.0, 0.0);
	auto input = volume();
	HyperSpaceAlgorithm algorithm(input.get());
	algorithm.p_modelPath = model(doubling, "[image, spacing]");
	algorithm.compute();
	const MachineLearningModel* first = algorithm.model();
	ASSERT_NE(first, nullptr);
	// Nothing was changed in between, so the same model object must serve both runs.
	algorithm.compute();
	EXPECT_EQ(algorithm.model(), first);

	// Another path is another model.
	algorithm.p_modelPath = model(tripling, "[image, spacing]");
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_NE(algorithm.model(), first);
	auto out = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	const SharedImage& frame = *out->get(0);
	EXPECT_LT(maxDifference(frame, [&](int x, int y, int z, int) { return 3.0 * field(frame.pixelToWorld(Eigen::Vector3d(x, y, z))); }),
	          1e-4);
}

TEST_F(HyperSpace, FailuresKeepTheEarlierOutput)
{
	ModelFolder doubling(2.0, 1.0);
	auto input = volume();
	const std::string good = model(doubling, "[image, spacing]");
	// A folder of its own, because writing model.yaml into the first one would replace the good
	// model.
	ModelFolder twoFields(2.0, 1.0);
	const std::string twoOutputs = twoFields.write(
	    "model.yaml", affineModel("PredictionOutput: [Image, Image]\n", "  InputFields: [image, spacing]\n  OutputFields: [a, b]\n"));
	const struct
	{
		const char* what;
		std::string path;
		std::string message; // logged here, without a category; empty when the model driver reports
	} rows[] = {{"no model", doubling.file("missing.yaml"), ""}, {"two images", twoOutputs, "Output did not contain an image"}};
	for (const auto& row : rows)
	{
		HyperSpaceAlgorithm algorithm(input.get());
		// A good run comes first, so that there is an output which the failing run on the same
		// object could lose.
		algorithm.p_modelPath = good;
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success);
		algorithm.p_modelPath = row.path;
		Log::ScopedCapture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Error) << row.what;
		if (!row.message.empty())
		{
			bool found = false;
			// Compares category, level and whole message, since this error is expected without a
			// category.
			for (const auto& e : capture->entries())
				found |= e.category.empty() && e.level == Log::Error && e.message == row.message;
			EXPECT_TRUE(found) << row.what;
		}
		// The 8 x 8 x 8 frame is the result of the good run and can still be taken although the
		// status is Error.
		auto kept = algorithm.takeOutput().extractFirstImage();
		ASSERT_TRUE(kept) << row.what;
		EXPECT_EQ(kept->get(0)->descriptor().dimensions(), Eigen::Vector3i(8, 8, 8)) << row.what;

		Log::ScopedCapture none;
		// With the output taken and the last run failed there is nothing to return: the answer is
		// null, with an error in the log.
		EXPECT_EQ(algorithm.outputImage(), nullptr);
		EXPECT_TRUE(none->contains("Cannot retrieve output image: algorithm has not been computed succesfully.", Log::Error));
	}

	SharedImageSet twoFrames;
	// The same frame twice, so the number of frames is the sole difference from the input that
	// worked.
	twoFrames.add(input->getShared(0));
	twoFrames.add(input->getShared(0));
	HyperSpaceAlgorithm frames(&twoFrames);
	frames.p_modelPath = good;
	Log::ScopedCapture capture;
	frames.compute();
	EXPECT_EQ(frames.status(), Algorithm::IncompatibleInput);
	EXPECT_TRUE(capture->contains("Input image has more than one frame.", Log::Error));
	// Constructing without an input is allowed; compute() is what reports it.
	HyperSpaceAlgorithm nothing(nullptr);
	nothing.compute();
	EXPECT_EQ(nothing.status(), Algorithm::IncompatibleInput);
}

TEST_F(HyperSpace, SettingsAndCompatibility)
{
	// Reading the settings needs no input image.
	HyperSpaceAlgorithm algorithm(nullptr);
	Properties p;
	algorithm.configuration(&p);
	EXPECT_EQ(p.paramText("spacingY"), "1.5");
	EXPECT_EQ(p.paramAttributes("spacingZ"),
	          (std::vector<std::pair<std::string, std::string>>{
	              {"decimals", "2"}, {"max", "5.0"}, {"min", "1.0"}, {"step", "0.1"}, {"withSlider", "true"}}));
	EXPECT_EQ(p.paramText("resampleToOriginal"), "false");
	EXPECT_EQ(p.paramType("modelPath"), PropertiesDetail::Path);

	SharedImageSet vol(makeFloatImage(4, 4, 4, 1, [](int, int, int, int) { return 0.0; }));
	SharedImageSet other(makeFloatImage(4, 4, 4, 1, [](int, int, int, int) { return 0.0; }));
	// One slice in z makes it a plane, which is refused although its other sizes equal those of
	// the volumes.
	SharedImageSet plane(makeFloatImage(4, 4, 1, 1, [](int, int, int, int) { return 0.0; }));
	const struct
	{
		const char* what;
		DataList data;
		bool accepted;
	} rows[] = {{"a volume", {&vol}, true}, {"a plane", {&plane}, false}, {"two volumes", {&vol, &other}, false}, {"nothing", {}, false}};
	for (const auto& row : rows)
	{
		Algorithm* created = nullptr;
		EXPECT_EQ(HyperSpaceAlgorithm::createCompatible(row.data, &created), row.accepted) << row.what;
		// Frees the created algorithm at the end of each row.
		std::unique_ptr<Algorithm> owned(created);
		EXPECT_EQ(created != nullptr, row.accepted) << row.what;
	}
}
