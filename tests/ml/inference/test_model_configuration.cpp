/*
 * Reads small YAML texts as ModelConfiguration objects and checks the values, the version they are
 * brought to and the exact error texts. A test writes its text to a file in a temporary folder,
 * loads it and looks at the status first, because a bad file yields an object with a failed status
 * instead of an exception. Upgrade steps and notices are visible only in the log, so those tests
 * start capturing before they load. The later tests compare configurations with each other, write
 * one back to properties and try texts at the size bounds.
 */
#include "host/core/Log.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/fixtures/YamlTestUtils.h"
#include "ml/inference/ModelConfiguration.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using ML::TestSupport::TempFolder;

namespace
{
	/// The engine block as it stands from version 6 on, and as top-level keys before.
	std::string engineFor(int version)
	{
		// From version 6 on the text ends inside the Engine block. Tests use this by appending
		// lines indented with two spaces, which then become engine keys; top-level keys may follow
		// unindented.
		return version >= 6 ? "Engine:\n  Name: affine\n  ModelFile: affine.txt\n" : "Engine: affine\nModelFile: affine.txt\n";
	}

	struct Files : TempFolder
	{
		std::string write(const std::string& text, const std::string& name = "model.yaml") const
		{
			// The stream is a temporary that closes at the end of the statement, so the text is on
			// disk before the path is returned.
			std::ofstream(file(name)) << text;
			return file(name);
		}
		/// A configuration read from the text, with Image as the default output.
		std::unique_ptr<ModelConfiguration> load(const std::string& text, const std::string& name = "model.yaml") const
		{
			// Loading does not throw on a bad text, so callers have to look at the status before
			// they trust the values.
			return std::make_unique<ModelConfiguration>(write(text, name), PredictionOutput::Image);
		}
	};

	std::string messageOf(const ModelConfiguration& c)
	{
		// A missing message reads as an empty text, which lets the tables below write success as
		// "".
		return c.status.message.value_or("");
	}
} // namespace

TEST(ModelConfiguration, RefusesFilesThatAreNotYaml)
{
	Files files;
	struct Case
	{
		std::string name, message;
	};
	// This file exists and holds readable YAML, so its extension alone must cause the refusal. The
	// .configtxt and .model files are never written: they are refused by name, before anything is
	// opened.
	const std::string yml = files.write("Version: 8\n", "model.yml");
	const Case cases[] = {
	    {yml, "Failed to open Config file: " + yml + ". Config file should have .yaml extension and corresponding format."},
	    {files.file("old.configtxt"),
	     "Models specified in .configtxt or .model files are not supported anymore, please use a .yaml based model."},
	    {files.file("old.model"),
	     "Models specified in .configtxt or .model files are not supported anymore, please use a .yaml based model."},
	    {files.file("absent.yaml"),
	     "Could not parse " + files.file("absent.yaml") + " as YAML file: Couldn't open file " + files.file("absent.yaml")},
	};
	for (const Case& c : cases)
	{
		const ModelConfiguration config(c.name, PredictionOutput::Image);
		EXPECT_EQ(config.status.code, 1) << c.name;
		EXPECT_EQ(messageOf(config), c.message);
		// No version has been read at this point, and -1 stands for that.
		EXPECT_EQ(config.targetVersion, -1);
	}

	// A model file that is a FIFO fails at once (it is not waited on), and the log says what it is.
	const std::string fifo = files.file("pipe.yaml");
	// Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
	// so here, so a reader that just opened the path would hang the test.
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	Log::ScopedCapture log;
	const ModelConfiguration config(fifo, PredictionOutput::Image);
	EXPECT_EQ(messageOf(config), "Could not parse " + fifo + " as YAML file: Couldn't open file " + fifo + ": it is a FIFO, not a regular file");
	EXPECT_TRUE(log->contains(fifo + ": it is a FIFO, not a regular file", Log::Error));
}

TEST(ModelConfiguration, UpgradesStepByStepToTheTargetVersion)
{
	struct Case
	{
		int version;
		bool upgradeFlag;
		int target;
		std::vector<std::string> steps;
		bool notice;
	};
	// Without the flag an upgrade stops at version 7 and the notice is logged, even when the file
	// is at 7 already. With the flag it goes on to 8. A file of version 12 lies above the latest
	// one: no step runs and the target is 8.
	const Case cases[] = {
	    {8, false, 8, {}, false},
	    {7, false, 7, {}, true},
	    {7, true, 8, {"7 to Version 8"}, false},
	    {3, false, 7, {"3 to Version 4", "4 to Version 5", "5 to Version 6", "6 to Version 7"}, true},
	    {1,
	     true,
	     8,
	     {"1 to Version 2", "2 to Version 3", "3 to Version 4", "4 to Version 5", "5 to Version 6", "6 to Version 7", "7 to Version 8"},
	     false},
	    {12, false, 8, {}, false},
	};
	Files files;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.version);
		Log::ScopedCapture log(Log::Debug);
		// The engine keys must be in the layout of the file's own version, since the upgrade is
		// what moves them. The flag is not indented and therefore ends the Engine block.
		const auto config = files.load("Version: " + std::to_string(c.version) + "\nType: NeuralNetwork\n" + engineFor(c.version) +
		                               (c.upgradeFlag ? "UpgradeToMLModelV2: true\n" : ""));
		EXPECT_EQ(config->status.code, 0) << messageOf(*config);
		// The version stays as written in the file, while targetVersion tells where the upgrade
		// ended: a file of version 3 reports 3 and 7.
		EXPECT_EQ(config->version(), c.version);
		EXPECT_EQ(config->targetVersion, c.target);
		// Keeps the rest of each matching message, for example "7 to Version 8", in the order
		// logged, so a skipped, repeated or misplaced step shows up as a different list.
		std::vector<std::string> steps;
		for (const auto& e : log.sink().entries())
			if (e.message.rfind("Upgrading Inference Yaml Config from Version ", 0) == 0)
			{
				EXPECT_EQ(e.category, "ML.ModelConfiguration");
				steps.push_back(e.message.substr(std::string("Upgrading Inference Yaml Config from Version ").size()));
			}
		EXPECT_EQ(steps, c.steps);
		EXPECT_EQ(log->contains("The model configuration will be upgraded to version 7", Log::Info), c.notice);
	}
}

TEST(ModelConfiguration, NoticeOfTheVersion7Stop)
{
	Files files;
	Log::ScopedCapture log(Log::Info);
	// The configuration is dropped at once; only what it logged while loading matters.
	files.load("Version: 7\nType: NeuralNetwork\n" + engineFor(7));
	const std::string expected =
	    "The model configuration will be upgraded to version 7, but the latest available version is 8\n"
	    "\tNote that version 8 is associated with changes in the splitting/recombination logic that may affect model predictions.\n"
	    "\tWhile we do recommend to update the model because these changes contain bugfixes and improvements, note that this might "
	    "change the output of the model.\n"
	    "\tTherefore, config files are not automatically updated past version 7.\n"
	    "\tTo update the configuration and use the new behaviour, please set the flag `UpgradeToMLModelV2` to true (default is false) "
	    "in the YAML configuration file.\n"
	    "\tIf you want to save the upgraded version of the configurationfile from C++, use the `ModelConfiguration::save` function to "
	    "write it to a specified path.\n"
	    "\tIf you have the `quorvane-sdk` python package, you can also use the command `python -m "
	    "quorvane.machinelearning.update_model_configuration --input <path/to/config.yaml> --output <path/to/upgraded/config.yaml>`";
	// Counting finds a notice that is logged twice as well as one that is missing. The whole text
	// and the category have to match, not just a part.
	int found = 0;
	for (const auto& e : log.sink().entries())
		if (e.message == expected && e.category == "ML.ModelConfiguration")
			++found;
	EXPECT_EQ(found, 1);
}

TEST(ModelConfiguration, BadVersionsAreAFailedStatusNeverAnException)
{
	Files files;
	struct Case
	{
		std::string versionLine, message;
	};
	// The smallest int is stepped up by one to -2147483647, which does not overflow. A number
	// beyond the range of int is refused with its bounds instead of being wrapped to some other
	// version.
	const Case cases[] = {
	    {"Version: -1\n", "Upgrade function from Version -1 to Version 0 not implemented."},
	    {"Version: -2147483648\n", "Upgrade function from Version -2147483648 to Version -2147483647 not implemented."},
	    {"", "Missing required configure parameter 'Version'"},
	    {"Version: seven\n", "Parameter 'Version' could not be parsed, please check the syntax: 'seven' is not an integer"},
	    {"Version: 99999999999\n", "Parameter 'Version' could not be parsed, please check the syntax: '99999999999' is not an integer: 99999999999 is too "
	     "large (whole numbers here lie from -2147483648 to 2147483647)"},
	};
	for (const Case& c : cases)
	{
		// Declared outside the macro, which puts its statement into a block of its own; a variable
		// declared in there would be gone before the checks.
		std::unique_ptr<ModelConfiguration> config;
		ASSERT_NO_THROW(config = files.load(c.versionLine + "Type: NeuralNetwork\n" + engineFor(8)));
		EXPECT_EQ(config->status.code, 1);
		EXPECT_EQ(messageOf(*config), c.message);
	}
}

TEST(ModelConfiguration, ReadsKeysAndChecksThemAgainstEachOther)
{
	Files files;
	struct Case
	{
		std::string lines;
		PredictionOutput defaultOutput;
		std::string message; // empty: success
	};
	// The default output stands in only when the key is absent. In [image, unknown] a single
	// Unknown is enough for a refusal, and it is reported ahead of the count of 2 against 1 field.
	// That row also shows that the names are matched without regard to case.
	const Case cases[] = {
	    {"", PredictionOutput::Image, ""},
	    {"", PredictionOutput::Unknown, "'PredictionOutput' was not specified in the configuration file."},
	    {"PredictionOutput: [Image, Vector]\n", PredictionOutput::Image,
	     "Number of 'PredictionOutput': 2 does not match number of 'EngineOutputFields': 1."},
	    {"PredictionOutput: [image, unknown]\n", PredictionOutput::Image,
	     "'PredictionOutput' was not specified in the configuration file."},
	    {"PredictionOutput: [Picture]\n", PredictionOutput::Image,
	     "Unknown prediction output 'Picture', supported are ['Unknown', 'Vector', 'Image', 'Keypoints', 'BoundingBoxes', 'Tensor']"},
	    {"PredictionType: [Regression, Classification]\n", PredictionOutput::Image,
	     "Number of 'PredictionType': 2 does not match number of engine output fields: 1."},
	    {"Type: Forest\n", PredictionOutput::Image, "Parameter 'Type': Unknown model type 'Forest', supported are ['RandomForest', 'NeuralNetwork']"},
	    {"MaxBatchSize: many\n", PredictionOutput::Image,
	     "Parameter 'MaxBatchSize' could not be parsed, please check the syntax: 'many' is not an integer"},
	    // A batch of 0 frames can never run; a negative size means no limit.
	    {"MaxBatchSize: 0\n", PredictionOutput::Image, "Max batch size must be positive or -1 (no maximum batch size)."},
	    {"MaxBatchSize: -1\n", PredictionOutput::Image, ""},
	    {"MaxBatchSize: -5\n", PredictionOutput::Image, ""},
	    {"MaxBatchSize: 4\n", PredictionOutput::Image, ""},
	    {"NoEngine\n", PredictionOutput::Image, "Missing `Engine` configuration"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.lines);
		std::string text = "Version: 8\n";
		// "PredictionType:" contains "Type:" as well, so the second condition gives those rows the
		// model type they would otherwise lack. The row with "Type: Forest" brings its own and
		// gets no second one.
		if (c.lines.find("Type:") == std::string::npos || c.lines.find("PredictionType") != std::string::npos)
			text += "Type: NeuralNetwork\n";
		// "NoEngine" is a mark for this line and never reaches the file: that row gets a harmless
		// name and no engine block. The other rows have the block appended.
		text += c.lines == "NoEngine\n" ? "Name: no engine\n" : c.lines + engineFor(8);
		const auto config = std::make_unique<ModelConfiguration>(files.write(text), c.defaultOutput);
		EXPECT_EQ(messageOf(*config), c.message);
		EXPECT_EQ(config->status.code, c.message.empty() ? 0 : 1);
	}
}

TEST(ModelConfiguration, ModelTypeByNameOrNumber)
{
	Files files;
	// Type names are read without regard to case, and a number is taken as the value of the
	// enumeration, with 1 being NeuralNetwork. There is no default: leaving the key out is an
	// error.
	EXPECT_EQ(files.load("Version: 8\nType: randomforest\n" + engineFor(8))->modelType(), ModelType::RandomForest);
	EXPECT_EQ(files.load("Version: 8\nType: 1\n" + engineFor(8))->modelType(), ModelType::NeuralNetwork);
	EXPECT_EQ(messageOf(*files.load("Version: 8\n" + engineFor(8))), "Missing required configure parameter 'Type'");
}

TEST(ModelConfiguration, LabelNamesAddOperationsAfterThePostProcessing)
{
	Files files;
	const auto plain = files.load("Version: 8\nType: NeuralNetwork\n" + engineFor(8) +
	                              "PostProcessing:\n- Crop:\n    size: [4, 4, 1]\nLabelNames: [Liver, Kidney]\n");
	ASSERT_EQ(plain->status.code, 0) << messageOf(*plain);
	// A plain list names no field, so its labels are filed under "Prediction", the output field of
	// an engine block without OutputFields.
	ASSERT_EQ(plain->labelNames().size(), 1u);
	EXPECT_EQ(plain->labelNames().at("Prediction"), (std::vector<std::string>{"Liver", "Kidney"}));
	const auto& post = plain->getPostProcessingOptions();
	// The file lists only Crop. The second operation is made from the labels and comes last,
	// restricted to its field through apply_to.
	ASSERT_EQ(post.size(), 2u);
	EXPECT_EQ(post[0].name, "Crop");
	EXPECT_EQ(post[1].name, "SetLabelModality");
	EXPECT_EQ(post[1].properties.getParam<std::string>("apply_to"), "Prediction");
	std::vector<std::string> names;
	post[1].properties.param("label_names", names);
	EXPECT_EQ(names, (std::vector<std::string>{"Liver", "Kidney"}));

	// Block form: one operation per non-empty list, in field-name order (Body before Seg).
	const auto block = files.load("Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image, Image, Image]\n" + engineFor(8) +
	                              "  OutputFields: [Seg, Body, Empty]\nLabelNames:\n  Seg: [Tumour]\n  Body: [Skin, Bone]\n  Empty: []\n");
	// The three outputs match the three fields, so the count check passes. Empty has no labels and
	// adds no operation, which leaves two for three fields.
	ASSERT_EQ(block->status.code, 0) << messageOf(*block);
	ASSERT_EQ(block->getPostProcessingOptions().size(), 2u);
	EXPECT_EQ(block->getPostProcessingOptions()[0].properties.getParam<std::string>("apply_to"), "Body");
	EXPECT_EQ(block->getPostProcessingOptions()[1].properties.getParam<std::string>("apply_to"), "Seg");

	// Once OutputFields names only Seg, the field "Prediction" that a plain list stands for no
	// longer exists, so the labels have nowhere to go and the file is refused.
	const auto wrong = files.load("Version: 8\nType: NeuralNetwork\n" + engineFor(8) + "  OutputFields: [Seg]\nLabelNames: [Liver]\n");
	EXPECT_EQ(messageOf(*wrong), "'LabelNames' keys must be contained in 'EngineOutputFields'. Found 'Prediction' which is not.");
}

TEST(ModelConfiguration, EngineBlockTakesTheFilePathAndTheVerbosity)
{
	Files files;
	// The path given in the engine block is replaced by the path of the file that was read.
	const auto config =
	    files.load("Version: 8\nType: NeuralNetwork\nVerbose: true\n" + engineFor(8) + "  YamlConfigPath: /elsewhere.yaml\n");
	ASSERT_EQ(config->status.code, 0) << messageOf(*config);
	EXPECT_EQ(config->engineConfiguration().p_yamlConfigPath.value(), config->filePath);
	EXPECT_TRUE(config->engineConfiguration().p_verbose.value());
	// The model's verbosity is only a default for the engine: a Verbose key in the engine block
	// wins over it.
	const auto quiet = files.load("Version: 8\nType: NeuralNetwork\nVerbose: true\n" + engineFor(8) + "  Verbose: false\n");
	EXPECT_FALSE(quiet->engineConfiguration().p_verbose.value());
}

TEST(ModelConfiguration, MustSplitOnlyImagesWithPositivePatchSizes)
{
	Files files;
	struct Case
	{
		std::string output, maxSize;
		bool split;
	};
	// All three sizes must be above zero, so one 0 or -1 is enough to switch splitting off. The
	// Vector row has valid sizes and fails on the output type alone.
	const Case cases[] = {{"Image", "[64, 64, 32]", true},
	                      {"Vector", "[64, 64, 32]", false},
	                      {"Image", "[64, 64, 0]", false},
	                      {"Image", "[64, -1, 8]", false}};
	for (const Case& c : cases)
	{
		const auto config = files.load("Version: 8\nType: NeuralNetwork\nPredictionOutput: [" + c.output + "]\n" + engineFor(8) +
		                               "Sampling:\n  MaxSizeSubdivision: " + c.maxSize + "\n");
		ASSERT_EQ(config->status.code, 0) << messageOf(*config);
		EXPECT_EQ(config->mustSplitImage(), c.split) << c.output << " " << c.maxSize;
	}
}

TEST(ModelConfiguration, ComparesWhatItConfigures)
{
	Files files;
	const std::string body = "Type: NeuralNetwork\n" + engineFor(8);
	const auto a = files.load("Version: 8\n" + body, "a.yaml");
	const auto b = files.load("Version: 8\nUpgradeToMLModelV2: true\n" + body, "b.yaml");
	const auto nine = files.load("Version: 9\n" + body, "c.yaml");
	// The two differ in file name and in the upgrade flag. Neither counts, since both describe the
	// same model.
	EXPECT_TRUE(*a == *b);
	// Both files end at target version 8, but the versions they state, 8 and 9, are part of the
	// comparison. Passing true to compareWith leaves the version out, while a different batch size
	// still counts.
	EXPECT_TRUE(*a != *nine);
	EXPECT_TRUE(a->compareWith(*nine, true));
	const auto other = files.load("Version: 8\nMaxBatchSize: 3\n" + body, "d.yaml");
	EXPECT_FALSE(a->compareWith(*other, true));
}

TEST(ModelConfiguration, LabelsOfAnotherFieldAreWrittenUnderThatField)
{
	// A plain list would be read back as the labels of "Prediction".
	Files files;
	const auto config =
	    files.load("Version: 8\nType: NeuralNetwork\n" + engineFor(8) + "  OutputFields: [Seg]\nLabelNames:\n  Seg: [Liver]\n");
	ASSERT_EQ(config->status.code, 0) << messageOf(*config);
	// Starts empty, so whatever it holds afterwards was put there by the configuration.
	Properties written;
	config->configuration(&written);
	// The labels must not appear as a plain parameter; they are written as a block with the field
	// name as key, and a list of one label reads as the bare text "Liver".
	EXPECT_FALSE(written.contains("LabelNames"));
	ASSERT_NE(written.subProperties("LabelNames"), nullptr);
	EXPECT_EQ(written.subProperties("LabelNames")->getParam<std::string>("Seg"), "Liver");
}

TEST(ModelConfiguration, EveryListReadsAlikeInBlockAndFlowLayout)
{
	Files files;
	// The engine lines come last, where they continue the Engine block. That works from version 6
	// on; the rows with version 3 pass none.
	auto model = [](const std::string& lines, const std::string& engineLines = "", int version = 8)
	{ return "Version: " + std::to_string(version) + "\nType: NeuralNetwork\n" + lines + engineFor(version) + engineLines; };
	auto names = [](const std::vector<Operation::Specs>& specs)
	{
		std::vector<std::string> out;
		for (const Operation::Specs& spec : specs)
			out.push_back(spec.name);
		return out;
	};
	struct Row
	{
		std::string block, flow;
		std::function<void(const ModelConfiguration&)> check; ///< what the text says, checked on the flow reading
	};
	// Each row holds the same content in both layouts. Some checks capture the names helper by
	// reference, which is fine because the rows do not outlive this function.
	const Row rows[] = {
	    {model("PredictionOutput:\n  - Vector\n"), model("PredictionOutput: [Vector]\n"),
	     [](const ModelConfiguration& c)
	     { EXPECT_EQ(c.predictionOutputTypes(), std::vector<PredictionOutput>{PredictionOutput::Vector}); }},
	    {model("PredictionType:\n- Regression\n"), model("PredictionType: [Regression]\n"),
	     [](const ModelConfiguration& c) { EXPECT_EQ(c.predictionTypes(), std::vector<PredictionType>{PredictionType::Regression}); }},
	    {model("LabelNames:\n  - Liver\n  - Kidney\n"), model("LabelNames: [Liver, Kidney]\n"),
	     [](const ModelConfiguration& c) {
		     EXPECT_EQ(c.labelNames().at("Prediction"), (std::vector<std::string>{"Liver", "Kidney"}));
	     }},
	    {model("LabelNames:\n  Seg:\n    - Tumour\n", "  OutputFields:\n    - Seg\n"),
	     model("LabelNames:\n  Seg: [Tumour]\n", "  OutputFields: [Seg]\n"),
	     [](const ModelConfiguration& c)
	     {
		     EXPECT_EQ(c.engineOutputFields(), std::vector<std::string>{"Seg"});
		     EXPECT_EQ(c.labelNames().at("Seg"), std::vector<std::string>{"Tumour"});
	     }},
	    {model("PreprocessingInputFields:\n  - ct\n  - mask\n", "  InputFields:\n    - ct\n    - mask\n"),
	     model("PreprocessingInputFields: [ct, mask]\n", "  InputFields: [ct, mask]\n"),
	     [](const ModelConfiguration& c)
	     {
		     EXPECT_EQ(c.preprocessingInputFields(), (std::vector<std::string>{"ct", "mask"}));
		     EXPECT_EQ(c.engineInputFields(), (std::vector<std::string>{"ct", "mask"}));
	     }},
	    {model("Sampling:\n  MaxSizeSubdivision:\n    - 64\n    - 32\n    - 16\n"),
	     model("Sampling:\n  MaxSizeSubdivision: [64, 32, 16]\n"),
	     [](const ModelConfiguration& c)
	     { EXPECT_EQ(c.samplingConfiguration().p_maxSizeSubdivision.value(), Eigen::Vector3i(64, 32, 16)); }},
	    // Lists inside operations, numbers nested or not, and texts.
	    {model("PreProcessing:\n- SplitIntoPatches:\n    patch_size:\n      - 16\n      - 16\n      - 8\n"
	           "    matrix:\n      - - 1\n        - 2\n      - [3, 4]\n    apply_to:\n      - image\n"),
	     model("PreProcessing:\n- SplitIntoPatches:\n    patch_size: [16, 16, 8]\n    matrix: [[1, 2], [3, 4]]\n    apply_to: [image]\n"),
	     [&](const ModelConfiguration& c)
	     {
		     ASSERT_EQ(names(c.getPreProcessingOptions()), std::vector<std::string>{"SplitIntoPatches"});
		     // Refers into the configuration that is passed in, so it may be used only while the
		     // check runs.
		     const Properties& op = c.getPreProcessingOptions()[0].properties;
		     EXPECT_EQ(op.getParam<Eigen::Vector3i>("patch_size"), Eigen::Vector3i(16, 16, 8));
		     // The block text mixes nested dashes with a bracketed row. Both layouts must end in
		     // this one bracketed form, because the texts of the two readings are compared as
		     // well.
		     EXPECT_EQ(op.paramText("matrix"), "[[1, 2], [3, 4]]");
		     std::vector<std::string> fields;
		     op.param("apply_to", fields);
		     EXPECT_EQ(fields, std::vector<std::string>{"image"});
	     }},
	    // Operations without parameters, by name alone, also where an older file is brought forward.
	    {model("PostProcessing:\n- Sigmoid\n- Softmax\n"), model("PostProcessing: [Sigmoid, Softmax]\n"),
	     [&](const ModelConfiguration& c) {
		     EXPECT_EQ(names(c.getPostProcessingOptions()), (std::vector<std::string>{"Sigmoid", "Softmax"}));
	     }},
	    {model("PreProcessing:\n  - Sigmoid\n", "", 3), model("PreProcessing: [Sigmoid]\n", "", 3),
	     [&](const ModelConfiguration& c) {
		     // A version 3 file is brought forward on loading, and the upgrade puts MakeFloat in
		     // front of the operations it lists.
		     EXPECT_EQ(names(c.getPreProcessingOptions()), (std::vector<std::string>{"MakeFloat", "Sigmoid"}));
	     }},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.block);
		const auto block = files.load(row.block, "block.yaml");
		const auto flow = files.load(row.flow, "flow.yaml");
		ASSERT_EQ(block->status.code, 0) << messageOf(*block);
		ASSERT_EQ(flow->status.code, 0) << messageOf(*flow);
		// Equality and equal text tie the block reading to the flow reading, so the row's own
		// check on the flow side covers both.
		EXPECT_TRUE(*block == *flow);
		EXPECT_EQ(block->text(), flow->text());
		row.check(*flow);
	}
}

TEST(ModelConfiguration, HostileFilesEndInAFailedStatusThatNamesTheBound)
{
	Files files;
	namespace Limits = PropertiesYAML::Limits;
	// This text is valid on its own, as the last check of the test shows, so a failure in a row
	// comes from what the row adds to it.
	const std::string model = "Version: 8\nType: NeuralNetwork\n" + engineFor(8);
	std::string manyOnes, manyAliases;
	// A thousand times " 1" makes 2000 bytes. The loop below starts at 1 because the row itself
	// writes the first alias: 1 + 399 uses of 2000 bytes are the 800 kB, from a file of only a few
	// kilobytes.
	for (int i = 0; i < 1000; ++i)
		manyOnes += " 1";
	for (int i = 1; i < 400; ++i)
		manyAliases += ", *n";
	const struct
	{
		const char* what;
		std::string text;
		std::string reason;
	} rows[] = {
	    {"alias bomb", model + ML::TestSupport::aliasBomb() + "PreProcessing:\n- Pad:\n    pad_size_x: *i\n",
	     "The configuration's aliases expand to more than " + std::to_string(Limits::MaxAliasNodes) + " YAML nodes"},
	    // A text of a thousand numbers used 400 times: every check of the configuration would walk 800 kB.
	    {"a long list of numbers used many times", model + "Sampling:\n  n: &n" + manyOnes + "\n  m: [*n" + manyAliases + "]\n",
	     "The configuration's aliases expand to more than " + std::to_string(Limits::MaxAliasBytes) + " bytes of keys and values"},
	    {"a byte too long", ML::TestSupport::paddedTo(model, Limits::MaxTextBytes + 1),
	     " is " + std::to_string(Limits::MaxTextBytes + 1) + " bytes long, more than the " + std::to_string(Limits::MaxTextBytes) +
	         " bytes a configuration may have"},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.what);
		Log::ScopedCapture quiet;
		const auto config = files.load(row.text);
		EXPECT_EQ(config->status.code, 1);
		const std::string message = messageOf(*config);
		// The message has to begin with the file's path and then contain the bound that was
		// exceeded, so that a reader knows which file and which limit are meant.
		EXPECT_EQ(message.rfind("Could not parse " + config->filePath + " as YAML file: ", 0), 0u) << message;
		EXPECT_NE(message.find(row.reason), std::string::npos) << message;
	}
	// Just within the size bound, the same model reads.
	const auto longest = files.load(ML::TestSupport::paddedTo(model, Limits::MaxTextBytes));
	// The bound is inclusive: a text of exactly MaxTextBytes loads, while the row above with one
	// byte more is refused.
	EXPECT_EQ(longest->status.code, 0) << messageOf(*longest);
}
