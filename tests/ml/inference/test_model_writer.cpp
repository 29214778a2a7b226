/*
 * Loads model configurations, saves them, loads the saved files again and checks that nothing was
 * lost or changed on the way. Files older than version 8 are brought to version 7 when read, and
 * the last step to version 8 is taken when they are saved, so a configuration can load well and
 * still fail to save. Once saved, a text must reach a fixed point: reading and saving it again
 * gives the same text. Each test works in its own temporary folder, and the remaining ones cover
 * failed saves, texts too large to read back and traces left in the system's temporary folder.
 */
#include "QvPaths.h"
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "ml/fixtures/TempFolder.h"
#include "ml/inference/ModelConfiguration.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using ML::TestSupport::TempFolder;

namespace
{
	// A file that cannot be opened gives an empty text and no error, so a save should be asserted
	// before its text is compared.
	std::string readText(const std::string& path)
	{
		std::ifstream in(path);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}

	// Compares whole lines with their indentation, so a key at the top level is not mistaken for
	// the same key inside a block.
	bool hasLine(const std::string& text, const std::string& line)
	{
		std::istringstream in(text);
		for (std::string l; std::getline(in, l);)
			if (l == line)
				return true;
		return false;
	}

	struct WriterFiles : TempFolder
	{
		std::string write(const std::string& name, const std::string& text) const
		{
			// The stream is a temporary that closes at the end of this statement, so the text is
			// in the file before the path is returned. An existing file of that name is replaced.
			std::ofstream(file(name)) << text;
			return file(name);
		}
		// The constructor reports a failed read through status. Here that is recorded as a test
		// failure, but the configuration is still returned; tests that expect a failed read
		// construct ModelConfiguration themselves.
		std::unique_ptr<ModelConfiguration> load(const std::string& path) const
		{
			auto config = std::make_unique<ModelConfiguration>(path, PredictionOutput::Unknown);
			EXPECT_EQ(config->status.code, 0) << path << ": " << config->status.message.value_or("");
			return config;
		}
	};

	// Ends with a slash so that a file name can be appended directly.
	const std::string Examples = std::string(QUORVANE_SOURCE_DIR) + "/examples/models/";
} // namespace

TEST(ModelConfigurationWriter, ExamplesOfEveryVersionLoadUpgradeAndSaveBack)
{
	WriterFiles files;
	for (int version = 2; version <= 8; ++version)
	{
		SCOPED_TRACE(version);
		const std::string example = Examples + "affine_v" + std::to_string(version) + ".yaml";
		const auto original = files.load(example);
		EXPECT_EQ(original->version(), version);
		// version() keeps the number written in the file, while targetVersion tells how far
		// reading has upgraded it: 7 for versions 2 to 7, and 8 only for a file already at 8.
		EXPECT_EQ(original->targetVersion, version == 8 ? 8 : 7);
		EXPECT_EQ(original->engine(), "affine");

		const std::string saved = files.file("saved_v" + std::to_string(version) + ".yaml");
		ASSERT_TRUE(original->save(saved));
		const std::string text = readText(saved);
		// Searching backwards from position 0 can match only at the start, so this tests that the
		// text begins with the version line.
		EXPECT_TRUE(text.rfind("Version: 8\n", 0) == 0) << text;
		EXPECT_EQ(text.find("UpgradeToMLModelV2"), std::string::npos) << text;
		EXPECT_EQ(text.find("Sampling:"), std::string::npos) << text;
		// The example lies in another folder than the saved file, yet the model file is written as
		// it was given, not as a resolved path.
		EXPECT_TRUE(hasLine(text, "  ModelFile: affine.txt")) << text;
		const auto reloaded = files.load(saved);
		EXPECT_EQ(reloaded->targetVersion, 8);

		// A version-8 configuration comes back exactly; an older one reaches a fixed point after its upgrade.
		if (version == 8)
		{
			EXPECT_TRUE(*reloaded == *original);
		}
		const std::string again = files.file("again_v" + std::to_string(version) + ".yaml");
		ASSERT_TRUE(reloaded->save(again));
		// The second save starts from a version 8 file, so no upgrade is left to run and the text
		// must be identical byte for byte.
		EXPECT_EQ(readText(again), text);
		EXPECT_TRUE(*files.load(again) == *reloaded);
	}
}

TEST(ModelConfigurationWriter, OlderFilesAreWrittenWithTheirUpgradeApplied)
{
	WriterFiles files;
	const auto v7 = files.load(Examples + "affine_v7.yaml");
	ASSERT_TRUE(v7->save(files.file("v7.yaml")));
	const auto upgraded = files.load(files.file("v7.yaml"));
	// Stops the test on an empty list, where back() would be undefined.
	ASSERT_FALSE(upgraded->getPreProcessingOptions().empty());
	// Splitting must be the last preparation and recombining the first step afterwards, the same
	// places the upgrade from version 7 to 8 gives them.
	EXPECT_EQ(upgraded->getPreProcessingOptions().back().name, "SplitIntoPatches");
	EXPECT_EQ(upgraded->getPreProcessingOptions().back().properties.paramText("patch_size"), "16 16 8");
	ASSERT_FALSE(upgraded->getPostProcessingOptions().empty());
	EXPECT_EQ(upgraded->getPostProcessingOptions().front().name, "RecombinePatches");
	EXPECT_EQ(upgraded->getPostProcessingOptions().front().properties.paramText("mode"), "Weighted");
	// The value reads as "16 16 8" through paramText but is written as a list, so both forms are
	// checked.
	EXPECT_TRUE(hasLine(readText(files.file("v7.yaml")), "    patch_size: [16, 16, 8]"));

	const auto v2 = files.load(Examples + "affine_v2.yaml");
	EXPECT_EQ(v2->predictionTypes(), std::vector<PredictionType>{PredictionType::Classification});
	ASSERT_TRUE(v2->save(files.file("v2.yaml")));
	const std::string text = readText(files.file("v2.yaml"));
	EXPECT_TRUE(hasLine(text, "PredictionType: [Classification]")) << text;
	EXPECT_TRUE(hasLine(text, "LabelNames: [Bright]")) << text;
	// The label-name operation that reading adds is not written; reading the file adds it again.
	EXPECT_EQ(text.find("SetLabelModality"), std::string::npos) << text;
	// Equal counts show that the operation left out of the file is back after reading, and neither
	// lost nor doubled.
	EXPECT_EQ(files.load(files.file("v2.yaml"))->getPostProcessingOptions().size(), v2->getPostProcessingOptions().size());
}

TEST(ModelConfigurationWriter, TextsKeysAndEntriesReadBackUnchanged)
{
	WriterFiles files;
	// The values are chosen to break a careless writer: a name with a colon, a comment sign,
	// brackets and quotes, line breaks inside texts, and a list entry containing a comma, which
	// would split in two without its quotes. The "#" in the address has no blank before it, so
	// YAML does not take it as a comment.
	const std::string model = files.write("model.yaml", "Version: 8\n"
	                                                    "Name: \"Liver: #1 [beta], 'quoted'\"\n"
	                                                    "Description: \"first line\\nsecond line\"\n"
	                                                    "Type: NeuralNetwork\n"
	                                                    "PredictionOutput: [Image, Vector]\n"
	                                                    "RingBufferSize: 3\n"
	                                                    "Engine:\n"
	                                                    "  Name: affine\n"
	                                                    "  ModelFile: \"dir with blank/net.pt\"\n"
	                                                    "  InputFields: [Input, Mask]\n"
	                                                    "  OutputFields: [Seg, Score]\n"
	                                                    "  Version: \"2.0\"\n"
	                                                    "  Threads: 4\n"
	                                                    "  Session:\n"
	                                                    "    Optimisation: all\n"
	                                                    "PreprocessingInputFields: [Input, Mask]\n"
	                                                    "PreProcessing:\n"
	                                                    "- MakeFloat: {}\n"
	                                                    "- Resample:\n"
	                                                    "    target_spacing: [1.5, 1.5, 3]\n"
	                                                    "    comment: two words\n"
	                                                    "    apply_to: [\"Image, left\", Mask]\n"
	                                                    "- RandomChoice:\n"
	                                                    "    probability: 0.5\n"
	                                                    "    __subProps__:\n"
	                                                    "        - Flip:\n"
	                                                    "            axes: [0]\n"
	                                                    "PostProcessing:\n"
	                                                    "- SetLabelModality:\n"
	                                                    "    apply_to: [Score]\n"
	                                                    "    label_names: [Tumour]\n"
	                                                    "LabelNames:\n"
	                                                    "  Seg: [Tumour]\n"
	                                                    "Acknowledgments:\n"
	                                                    "  Data:\n"
	                                                    "    Authors: \"Ann\\nBob\"\n"
	                                                    "    Website: https://example.org/a#b\n"
	                                                    "    Funding: none\n"
	                                                    "CommercialUseAllowed: false\n");
	const auto original = files.load(model);
	ASSERT_TRUE(original->save(files.file("saved.yaml")));
	const std::string text = readText(files.file("saved.yaml"));
	const auto reloaded = files.load(files.file("saved.yaml"));
	EXPECT_TRUE(*reloaded == *original) << text;
	EXPECT_EQ(reloaded->name(), "Liver: #1 [beta], 'quoted'");
	EXPECT_EQ(reloaded->description(), "first line\nsecond line");
	// The path is compared in the form the file gave it, blank included, without any folder put in
	// front.
	EXPECT_EQ(reloaded->engineConfiguration().modelFileAsGiven, "dir with blank/net.pt");
	EXPECT_EQ(reloaded->acknowledgments.subProperties("Data")->paramText("Authors"), "Ann\nBob");
	EXPECT_EQ(reloaded->labelNames().count("Seg"), 1u);

	// Written forms: lists of numbers as lists, empty entries as empty maps, the user's own label operation kept.
	EXPECT_TRUE(hasLine(text, "- MakeFloat: {}")) << text;
	EXPECT_TRUE(hasLine(text, "    target_spacing: [1.5, 1.5, 3]")) << text;
	EXPECT_TRUE(hasLine(text, "  InputFields: [Input, Mask]")) << text;
	EXPECT_TRUE(hasLine(text, "LabelNames:")) << text;
	EXPECT_TRUE(hasLine(text, "  Seg: [Tumour]")) << text;
	EXPECT_TRUE(hasLine(text, "- SetLabelModality:")) << text;
	EXPECT_TRUE(hasLine(text, "CommercialUseAllowed: false")) << text;
	EXPECT_TRUE(hasLine(text, "RingBufferSize: 3")) << text;
	// The file lists one operation, and reading adds one for LabelNames. A third would mean that
	// the added one had been saved as well.
	EXPECT_EQ(reloaded->getPostProcessingOptions().size(), 2u);

	// Fields named as the defaults are left out.
	const auto plain = files.load(files.write("plain.yaml", "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n"
	                                                        "  Name: affine\n  ModelFile: m\n"));
	ASSERT_TRUE(plain->save(files.file("plain_saved.yaml")));
	const std::string plainText = readText(files.file("plain_saved.yaml"));
	EXPECT_EQ(plainText.find("InputFields"), std::string::npos) << plainText;
	EXPECT_EQ(plainText.find("OutputFields"), std::string::npos) << plainText;
	EXPECT_EQ(plainText.find("PreprocessingInputFields"), std::string::npos) << plainText;
}

TEST(ModelConfigurationWriter, AFailedSaveLeavesThePreviousFileAlone)
{
	WriterFiles files;
	const std::string previous = files.write("previous.yaml", "old content\n");
	Log::ScopedCapture log;
	const auto ok = files.load(Examples + "affine_v8.yaml");
	// Saving does not create missing folders. It returns false and logs the path as an error, and
	// a path that is itself a folder is refused too.
	EXPECT_FALSE(ok->save(files.file("missing/folder/model.yaml")));
	EXPECT_TRUE(log->contains("Could not save ModelConfiguration to output path: " + files.file("missing/folder/model.yaml"), Log::Error));
	EXPECT_FALSE(ok->save(files.path().str()));

	// A version-7 configuration whose upgrade fails is not written, and the file that was there stays.
	const auto v7 = files.load(files.write("v7.yaml", "Version: 7\nType: NeuralNetwork\nPredictionOutput: [Image]\n"
	                                                  "Engine:\n  Name: affine\n  ModelFile: m\n"
	                                                  "Sampling:\n  MaxSizeSubdivision: [20, 20, 20]\n  DimensionDivisor: [16, 16, 16]\n"));
	// The target already holds a file, so this shows that the upgrade is tried before the target
	// is opened for writing.
	EXPECT_FALSE(v7->save(previous));
	EXPECT_TRUE(log->contains(
	    "Could not load temporary upgrade configuration file. MaxSizeSubdivision is not a multiple of DimensionDivisor.", Log::Error));
	EXPECT_EQ(readText(previous), "old content\n");
	// With no file there beforehand, a failed save must not leave an empty or partial one either.
	EXPECT_FALSE(v7->save(files.file("never.yaml")));
	EXPECT_FALSE(Filesystem::Path(files.file("never.yaml")).exists());
}

TEST(ModelConfigurationWriter, AnUpgradeOnSavingPassesThroughNoTemporaryFolder)
{
	// Another user may watch the temporary folder: the text read back at version 8 stays in memory.
	WriterFiles files;
	const std::string watched = files.file("tmp");
	ASSERT_TRUE(Filesystem::createDirectories(watched));
	// Non-blocking, so that the read at the end returns at once with an error when no event is
	// waiting; a blocking read would hang in the very case the test hopes for.
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	// Events are queued from here on, so a file made and removed again during the save is still
	// seen. Files renamed into the folder count as well as those created in it.
	ASSERT_GE(::inotify_add_watch(watch, watched.c_str(), IN_CREATE | IN_MOVED_TO), 0);
	const char* given = std::getenv("TMPDIR");
	// The text is copied because setenv may invalidate the pointer that getenv returned. Later the
	// pointer is only tested for null, to tell an unset variable from an empty one.
	const std::string before = given ? given : "";
	::setenv("TMPDIR", watched.c_str(), 1);
	const auto v7 = files.load(Examples + "affine_v7.yaml");
	const bool saved = v7->save(files.file("upgraded.yaml"));
	// The variable is restored before the result is asserted: a failing ASSERT leaves the test at
	// once, and later tests would then run with the watched folder.
	if (given)
		::setenv("TMPDIR", before.c_str(), 1);
	else
		::unsetenv("TMPDIR");
	ASSERT_TRUE(saved);
	EXPECT_TRUE(readText(files.file("upgraded.yaml")).rfind("Version: 8\n", 0) == 0);
	char events[4096];
	EXPECT_LT(::read(watch, events, sizeof events), 0) << "something was made in the temporary folder";
	::close(watch);
}

TEST(ModelConfigurationWriter, AConfigurationWhoseSavedTextWouldNotReadBackIsRefused)
{
	WriterFiles files;
	// Ends inside the Engine block, so the rows continue it with keys indented by two blanks.
	const std::string head = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: affine\n  ModelFile: m\n";
	// 400,000 numbers of one text (800 kB) are saved as a list of 1.2 MB. The same numbers through aliases are
	// refused sooner, as aliases that stand for too much.
	std::string numbers;
	for (int i = 0; i < 400000; ++i)
		numbers += i ? " 1" : "1";
	// A thousand numbers are 1,999 bytes; 400 aliases to them stand for the same 400,000 numbers
	// as the plain text, from a file of only a few kilobytes.
	std::string thousand = "1";
	for (int i = 1; i < 1000; ++i)
		thousand += " 1";
	std::string aliases = "  n: &n " + thousand + "\n  w: [*n";
	for (int i = 1; i < 400; ++i)
		aliases += ", *n";
	aliases += "]\n";
	const std::pair<std::string, std::string> rows[] = {
	    {"  weights: " + numbers + "\n", "The configuration would be saved as a text that does not read back: The configuration text is "},
	    {aliases, "Could not parse " + files.file("big.yaml") + " as YAML file: The configuration's aliases expand to more than " +
	                  std::to_string(PropertiesYAML::Limits::MaxAliasBytes) + " bytes of keys and values"},
	};
	for (const auto& [extra, message] : rows)
	{
		Log::ScopedCapture log;
		// The refusal already comes while reading, with status code 1, and does not wait for a
		// call to save.
		const ModelConfiguration config(files.write("big.yaml", head + extra), PredictionOutput::Unknown);
		EXPECT_EQ(config.status.code, 1);
		EXPECT_EQ(config.status.message.value_or("").rfind(message, 0), 0u) << config.status.message.value_or("");
	}
	// Fewer numbers are read and saved, and read back.
	const auto fits = files.load(files.write("fits.yaml", head + "  weights: " + numbers.substr(0, 80000) + "\n"));
	ASSERT_TRUE(fits->save(files.file("saved.yaml")));
	// The returned configuration is not needed: load itself records a failure if the saved file
	// does not read back.
	files.load(files.file("saved.yaml"));
}

TEST(ModelConfigurationWriter, WhatItSavesReadsBackToAnEqualConfiguration)
{
	// Every way a file may give a value that the writer writes in another way: each saved file reads back to a
	// configuration equal to the first, and the operation reads the same value from both.
	WriterFiles files;
	// Ends with an open operation, so the lines of a row become its parameters and must be
	// indented by four blanks.
	const std::string head = "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n  Name: affine\n  ModelFile: m\n"
	                         "PreProcessing:\n- SplitIntoPatches:\n";
	const struct
	{
		const char* what;
		std::string lines; ///< keys of the operation, indented
	} rows[] = {
	    {"numbers separated by blanks", "    patch_size: 128 128 64\n"},
	    {"numbers as a flow list", "    patch_size: [128, 128, 64]\n"},
	    {"numbers as a block list", "    patch_size:\n      - 128\n      - 128\n      - 64\n"},
	    {"numbers in a flow list of several lines", "    patch_size: [128,\n      128, 64]\n"},
	    {"numbers in quotes, blanks and tabs between", "    patch_size: \"128  128\\t64\"\n"},
	    {"entries of several numbers in a flow list", "    patch_size: [128 128, 64]\n"},
	    {"a list of one number", "    patch_size: [64]\n"},
	    {"a list of none", "    padding: []\n"},
	    {"a list of lists", "    patch_size: [[1, 2], [3, 4]]\n"},
	    {"texts and numbers mixed", "    apply_to: [image, 2, \"two words\"]\n    comment: 1 two\n"},
	    {"a number in quotes", "    patch_step_size: \"0.5\"\n"},
	    {"a number and a word that reads as one", "    patch_step_size: 0.5\n    comment: 1e3\n"},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row.what);
		const auto original = files.load(files.write("model.yaml", head + row.lines));
		ASSERT_TRUE(original->save(files.file("saved.yaml")));
		const auto reloaded = files.load(files.file("saved.yaml"));
		EXPECT_TRUE(reloaded->compareWith(*original, true)) << readText(files.file("saved.yaml"));
		EXPECT_TRUE(*reloaded == *original);
		const Properties& a = original->getPreProcessingOptions().at(0).properties;
		const Properties& b = reloaded->getPreProcessingOptions().at(0).properties;
		for (const std::string& key : a.paramNames())
		{
			// Both vectors start at zero, so components that a short list or a text does not fill
			// compare equal. The returned results are compared too: a key that cannot be read as
			// three numbers must fail in both configurations.
			Eigen::Vector3i va(0, 0, 0), vb(0, 0, 0);
			EXPECT_EQ(a.param(key, va), b.param(key, vb)) << key;
			EXPECT_EQ(va, vb) << key;
		}
		// What it writes stays the same from then on.
		ASSERT_TRUE(reloaded->save(files.file("again.yaml")));
		EXPECT_EQ(readText(files.file("again.yaml")), readText(files.file("saved.yaml")));
	}

	// Files that say something else still differ: other numbers, and one number where the other gives a list.
	const auto base = files.load(files.write("base.yaml", head + "    patch_size: 128 128 64\n"));
	// Guards against a comparison that accepts too much: the first differs in one number, the
	// second has two numbers where the base has three.
	for (const char* other : {"    patch_size: [128, 128, 32]\n", "    patch_size: 128 128\n"})
	{
		EXPECT_FALSE(files.load(files.write("other.yaml", head + other))->compareWith(*base, true)) << other;
	}
	// A single value and a list holding that value are different settings, so the writer must not
	// turn [5] into 5 or the other way round.
	const auto one = files.load(files.write("one.yaml", head + "    comment: 5\n"));
	const auto listOfOne = files.load(files.write("list.yaml", head + "    comment: [5]\n"));
	EXPECT_FALSE(one->compareWith(*listOfOne, true));
}
