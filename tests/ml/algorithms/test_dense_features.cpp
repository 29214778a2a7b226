// DenseFeatures: its parameters, the preset table and the resolution of presets by the registered engines, the shipped
// preset without its trained network, and runs of a custom model with the neighbourhood test engine.
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Resource.h"
#include "host/imagemath/TestImages.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/DenseFeaturesAlgorithm.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML::TestSupport;
using ImageMathTest::makeImage;
using ImageMathTest::stored;

namespace
{
	const char* const kDenseFeaturesTestCategory = "DenseFeaturesAlgorithm";

	bool logged(const Log::CapturingSink& log, const std::string& message)
	{
		return loggedExactly(log, kDenseFeaturesTestCategory, Log::Error, message);
	}

	std::string attribute(const Properties& p, const std::string& key, const std::string& name)
	{
		for (const auto& [n, v] : p.paramAttributes(key))
			if (n == name)
				return v;
		return "<none>";
	}

	/// A model configuration for the neighbourhood engine (radius 1, output twice as coarse), the engine named as
	/// given, blocks of cores of 8 with 2 voxels of margin, uint8 inputs made float first.
	std::string descriptorsModel(const std::string& engine, const std::string& modelFile, int padding = 2)
	{
		return "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: " + engine + "\n  ModelFile: " + modelFile +
		       "\nPreProcessing:\n  - MakeFloat: {}\nSampling:\n  padding: " + std::to_string(padding) +
		       "\n  maxPatchSize: 12\n  DimensionDivisor: 4\n  downsampling: 2\n  batchSize: 4\n";
	}

	std::unique_ptr<SharedImageSet> byteVolume(int w, int h, int d)
	{
		std::vector<double> values(size_t(w * h * d));
		for (size_t i = 0; i < values.size(); ++i)
			values[i] = double(i % 251);
		auto set = std::make_unique<SharedImageSet>();
		set->add(makeImage(PixelType::UByte, w, h, d, 1, values));
		return set;
	}
} // namespace

TEST(DenseFeaturesAlgorithm, ParametersAndTheirPresentation)
{
	SharedImageSet images;
	DenseFeaturesAlgorithm algorithm(images);
	EXPECT_EQ(algorithm.p_model.label(), "ML Model");
	EXPECT_EQ(algorithm.p_model.attributes().at("values"), "DenseFeatures-Default,Custom");
	EXPECT_EQ(algorithm.p_modelPath.label(), "Custom model path");
	EXPECT_EQ(algorithm.p_modelPath.attributes().at("hidden"), "true");

	// The path is shown only when the custom entry (the last) is selected, not for indices beyond it.
	for (const auto& [model, hidden] : std::vector<std::pair<int, std::string>>{{0, "true"}, {1, "false"}, {7, "true"}, {-1, "true"}})
	{
		algorithm.p_model = model;
		Properties p;
		algorithm.configuration(&p);
		EXPECT_EQ(attribute(p, "modelPath", "hidden"), hidden) << model;
		int read = -2;
		EXPECT_TRUE(p.param("model", read));
		EXPECT_EQ(read, model);
	}

	// setCustomModel signals only what changes.
	int modelChanges = 0, pathChanges = 0;
	algorithm.p_model.signalValueChanged.connect([&] { ++modelChanges; });
	algorithm.p_modelPath.signalValueChanged.connect([&] { ++pathChanges; });
	algorithm.setCustomModel("a.yaml");
	algorithm.setCustomModel("a.yaml");
	EXPECT_EQ(algorithm.p_model.value(), 1);
	EXPECT_EQ(algorithm.p_modelPath.value(), "a.yaml");
	EXPECT_EQ(modelChanges, 1);
	EXPECT_EQ(pathChanges, 1);

	// One datum holding an image set.
	Algorithm* created = nullptr;
	EXPECT_FALSE(DenseFeaturesAlgorithm::createCompatible(DataList(), &created));
	SharedImageSet other;
	EXPECT_FALSE(DenseFeaturesAlgorithm::createCompatible(DataList({&images, &other}), &created));
	EXPECT_EQ(created, nullptr);
	EXPECT_TRUE(DenseFeaturesAlgorithm::createCompatible(DataList(&images), nullptr));
	EXPECT_TRUE(DenseFeaturesAlgorithm::createCompatible(DataList(&images), &created));
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_NE(dynamic_cast<DenseFeaturesAlgorithm*>(owned.get()), nullptr);
}

TEST(DenseFeaturesAlgorithm, PresetsResolveByTheRegisteredEngines)
{
	const struct
	{
		std::vector<std::string> engines;
		int model;
		std::string expected;
	} cases[] = {
	    {{"torch", "onnx"}, 0, "DenseFeatures/2023/model-Torch.yaml"},
	    {{"torch"}, 0, "DenseFeatures/2023/model-Torch.yaml"},
	    {{"onnx"}, 0, "DenseFeatures/2023/model-ONNX.yaml"},
	    {{}, 0, ""},
	    // The custom entry and anything beyond the table take the path as it stands.
	    {{"torch"}, 1, "my/model.yaml"},
	    {{"torch"}, 7, "my/model.yaml"},
	    {{}, -1, "my/model.yaml"},
	};
	for (const auto& c : cases)
	{
		const EngineAliases engines(c.engines, "neighbourhood");
		SharedImageSet images;
		DenseFeaturesAlgorithm algorithm(images);
		algorithm.p_model = c.model;
		algorithm.p_modelPath = "my/model.yaml";
		Log::ScopedCapture log;
		EXPECT_EQ(algorithm.modelPath(), c.expected) << c.model << " " << c.engines.size();
		EXPECT_EQ(logged(log.sink(), "Preset model 'DenseFeatures-Default' cannot be used since neither ONNX or Torch engine is available"),
		          c.expected.empty());
	}
}

TEST(DenseFeaturesAlgorithm, WithoutEngineOrPathNothingRuns)
{
	auto images = byteVolume(8, 8, 2);
	DenseFeaturesAlgorithm algorithm(*images);
	{
		Log::ScopedCapture log;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Error);
		EXPECT_EQ(log->count("cannot be used since neither ONNX or Torch engine is available"), 1);
		EXPECT_EQ(algorithm.takeOutput().size(), 0);
	}
	// The custom entry with an empty path stops silently.
	algorithm.setCustomModel("");
	Log::ScopedCapture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_FALSE(log->contains("Error in running model"));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(DenseFeaturesAlgorithm, ShippedPresetFailsCleanlyWithoutItsTrainedNetwork)
{
	// Both configurations are in the plug-in's model repository with the sampling of the network.
	initialisedPlugin();
	for (const char* name : {"DenseFeatures/2023/model-Torch.yaml", "DenseFeatures/2023/model-ONNX.yaml"})
	{
		const auto file = PropertiesYAML::createFromResource(name);
		ASSERT_NE(file, nullptr) << name;
		const Properties* sampling = file->subProperties("Sampling");
		ASSERT_NE(sampling, nullptr) << name;
		int value = 0;
		EXPECT_TRUE(sampling->param("DimensionDivisor", value));
		EXPECT_EQ(value, 16);
	}
	const EngineAliases engines({"torch"}, "neighbourhood");
	auto images = byteVolume(8, 8, 2);
	DenseFeaturesAlgorithm algorithm(*images);
	Log::ScopedCapture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_TRUE(log->contains("Error in running model 'DenseFeatures/2023/model-Torch.yaml'. The engine could not load the model file",
	                          Log::Error));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(DenseFeaturesAlgorithm, CustomModelGivesDescriptorsAndThePreprocessedInput)
{
	loadTestEnginePlugin();
	ModelFolder folder;
	folder.write("neighbourhood.txt", "1 2\n");
	auto images = byteVolume(19, 13, 5);
	images->get(0)->setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0));
	DenseFeaturesAlgorithm algorithm(*images);
	algorithm.setCustomModel(folder.write("descriptors.yaml", descriptorsModel("neighbourhood", "neighbourhood.txt")));
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 2);
	EXPECT_EQ(algorithm.takeOutput().size(), 0);

	// The sampling of the file: blocks of 8 or 12 (cores of 4 or 8, margins of 2), the output halved. x: 19 in 3 cores of
	// 8 (36 voxels processed against 40), y: 13 in 2 cores of 8 (24 against 32), z: 5 in 1 core of 8 (12 against 16).
	const auto descriptors = output.extractFirstImage();
	ASSERT_NE(descriptors, nullptr);
	const ImageDescriptor& d = descriptors->get(0)->descriptor();
	EXPECT_EQ(d.dimensions(), Eigen::Vector3i(12, 8, 4));
	EXPECT_EQ(d.pixelType, PixelType::Float);
	EXPECT_EQ(d.spacing, Eigen::Vector3d(1.0, 2.0, 4.0));
	const auto preprocessed = output.extractFirstImage();
	ASSERT_NE(preprocessed, nullptr);
	EXPECT_EQ(preprocessed->get(0)->descriptor().pixelType, PixelType::Float);
	EXPECT_EQ(stored(*preprocessed->get(0)), stored(*images->get(0)));

	// A file that is not there is an error with the reason, and the outputs of the run before are dropped: the
	// pre-processed input alone must not pass for descriptors.
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	algorithm.setCustomModel(folder.file("absent.yaml"));
	Log::ScopedCapture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_TRUE(log->contains("Error in running model '" + folder.file("absent.yaml") + "'. ", Log::Error));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(DenseFeaturesAlgorithm, CancelingStopsTheRunWithoutOutput)
{
	loadTestEnginePlugin();
	ModelFolder folder;
	folder.write("neighbourhood.txt", "1 2\n");
	auto images = byteVolume(19, 13, 5);
	DenseFeaturesAlgorithm algorithm(*images);
	algorithm.setCustomModel(folder.write("descriptors.yaml", descriptorsModel("neighbourhood", "neighbourhood.txt")));
	CancelOnTask progress("Computing dense features...");
	algorithm.setProgress(&progress);
	Log::ScopedCapture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Canceled);
	EXPECT_FALSE(log->contains("Error in running model"));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(DenseFeaturesAlgorithm, RunFailuresAreReportedWithThePath)
{
	loadTestEnginePlugin();
	ModelFolder folder;
	folder.write("neighbourhood.txt", "1 2\n");
	const std::string path = folder.write("descriptors.yaml", descriptorsModel("neighbourhood", "neighbourhood.txt", -1));
	auto images = byteVolume(8, 8, 2);
	DenseFeaturesAlgorithm algorithm(*images);
	algorithm.setCustomModel(path);
	Log::ScopedCapture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_TRUE(logged(log.sink(), "Invalid sampling parameters: \"padding\" must be at least 0, got -1."));
	// The run's failure names its cause.
	EXPECT_TRUE(logged(log.sink(), "Error in running model '" + path + "'. Invalid sampling parameters: \"padding\" must be at least 0, got -1."));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(DenseFeaturesAlgorithm, AddedPresetsKeepTheCustomEntryLast)
{
	const auto names = []
	{
		std::string out;
		for (const auto& preset : DenseFeaturesAlgorithm::models())
			out += preset.first + ";";
		return out;
	};
	SharedImageSet images;
	DenseFeaturesAlgorithm before(images);
	DenseFeaturesAlgorithm::addModel("X", "p", false);
	EXPECT_EQ(names(), "DenseFeatures-Default;X;Custom;");
	// A preset of a repository of its own, put first: every index moves by one.
	loadTestEnginePlugin();
	const auto repository = std::make_shared<MemoryRepository>(
	    "DenseTest", std::map<std::string, std::string>{{"DenseTest/model-ONNX.yaml", descriptorsModel("onnx", "model.onnx")},
	                                                    {"DenseTest/model.onnx", "1 2\n"}});
	Resource::addRepository(repository);
	DenseFeaturesAlgorithm::addModel("Test", "DenseTest/model", true);
	EXPECT_EQ(names(), "Test;DenseFeatures-Default;X;Custom;");
	EXPECT_EQ(before.p_model.attributes().at("values"), "DenseFeatures-Default,Custom");

	const EngineAliases engines({"onnx"}, "neighbourhood");
	auto volume = byteVolume(9, 9, 3);
	DenseFeaturesAlgorithm algorithm(*volume);
	EXPECT_EQ(algorithm.p_model.attributes().at("values"), "Test,DenseFeatures-Default,X,Custom");
	EXPECT_EQ(algorithm.modelPath(), "DenseTest/model-ONNX.yaml");
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(algorithm.takeOutput().size(), 2);
	algorithm.p_model = 3;
	algorithm.p_modelPath = "custom.yaml";
	EXPECT_EQ(algorithm.modelPath(), "custom.yaml");
	Resource::removeRepository(repository.get());
}
