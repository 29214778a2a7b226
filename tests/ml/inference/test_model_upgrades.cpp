/*
 * Feeds small YAML trees to the single-version upgrade steps of a model configuration and to the
 * reader of its Sampling block, then checks the resulting keys, messages and log entries. An
 * upgrade test parses a text, lets one step change the tree in place and inspects that same tree.
 * The steps are called one at a time, so the input must already have the shape of the version it
 * starts from. A step refuses through its returned Status, and where a copy was taken beforehand
 * the tree must still equal it. The Sampling reader throws a ParamException instead, and some of
 * its behaviour depends on the version given to its constructor.
 */
#include "host/core/Log.h"
#include "ml/inference/ModelConfigurationUpgrades.h"
#include "ml/inference/SamplingConfiguration.h"
#include "ml/support/Exceptions.h"
#include "ml/support/PropertiesYAML.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	Properties tree(const std::string& yaml)
	{
		// A gtest ASSERT cannot be used in a function that returns a value, so a parse failure is
		// recorded with the text and an empty tree is returned. The test then runs on instead of
		// dereferencing null.
		auto p = PropertiesYAML::createFromString(yaml);
		EXPECT_NE(p, nullptr) << yaml;
		return p ? *p : Properties();
	}

	// Gives the names of the child blocks in their stored order, which is what lets the tests
	// check where an operation was inserted. A null block gives an empty list, so a missing block
	// and an empty one look the same here.
	std::vector<std::string> childNames(const Properties* block)
	{
		std::vector<std::string> names;
		if (block)
			for (const Properties* child : block->subProperties())
				names.push_back(child->name());
		return names;
	}

	std::vector<std::string> list(const Properties& p, const std::string& key)
	{
		// The result of param is not looked at, so a failed read shows up only in the comparison
		// the caller makes.
		std::vector<std::string> out;
		p.param(key, out);
		return out;
	}
} // namespace

TEST(ModelUpgrades, V2toV3MovesAPredictionTypeOutOfType)
{
	Log::ScopedCapture log;
	// Type holds a prediction type here, so it replaces the given PredictionType: Regression is
	// overwritten by Classification, and Type becomes NeuralNetwork.
	Properties t = tree("Version: 2\nType: Classification\nPredictionType: [Regression]\n");
	EXPECT_TRUE(Elevator::V2toV3(t).ok());
	EXPECT_EQ(t.paramText("Type"), "NeuralNetwork");
	EXPECT_EQ(list(t, "PredictionType"), std::vector<std::string>{"Classification"});
	EXPECT_TRUE(log->contains("Unknown model type 'Classification', supported are ['RandomForest', 'NeuralNetwork']", Log::Warning));
	EXPECT_TRUE(log->contains("Interpreting 'Type' as 'PredictionType', please update your config file.", Log::Warning));

	// A known model type is matched without regard to case and is not rewritten to the usual
	// spelling, so the whole tree stays equal to its copy.
	Properties model = tree("Version: 2\nType: neuralnetwork\n");
	const Properties before = model;
	EXPECT_TRUE(Elevator::V2toV3(model).ok());
	EXPECT_EQ(model, before);
}

TEST(ModelUpgrades, V3toV4PutsAFloatConversionFirst)
{
	// Without a PreProcessing block the step adds none; an empty list, by contrast, does receive
	// the conversion.
	Properties none = tree("Version: 3\n");
	EXPECT_TRUE(Elevator::V3toV4(none).ok());
	EXPECT_EQ(none.subProperties("PreProcessing"), nullptr);

	Properties empty = tree("Version: 3\nPreProcessing: []\n");
	EXPECT_TRUE(Elevator::V3toV4(empty).ok());
	EXPECT_EQ(childNames(empty.subProperties("PreProcessing")), std::vector<std::string>{"MakeFloat"});
	EXPECT_EQ(empty.subProperties("PreProcessing")->subProperties("MakeFloat")->paramText("phase"), "Always");

	// The conversion goes in front, so Pad and Crop keep their order and run on data that is
	// already converted.
	Properties some = tree("Version: 3\nPreProcessing:\n- Pad:\n    padding: 2\n- Crop:\n    size: 4\n");
	EXPECT_TRUE(Elevator::V3toV4(some).ok());
	EXPECT_EQ(childNames(some.subProperties("PreProcessing")), (std::vector<std::string>{"MakeFloat", "Pad", "Crop"}));
}

TEST(ModelUpgrades, V4toV5TurnsTheMirrorFlagIntoAPaddingMode)
{
	struct Case
	{
		std::string sampling, mode;
	};
	// A value that does not read as true, such as "maybe", gives Clamp. When both spellings are
	// present the capitalised one decides, so false followed by true ends as Mirror.
	const Case cases[] = {
	    {"  mirrorPadding: false\n", "Clamp"},
	    {"  MirrorPadding: true\n", "Mirror"},
	    {"  mirrorPadding: maybe\n", "Clamp"},
	    {"  mirrorPadding: false\n  MirrorPadding: true\n", "Mirror"},
	};
	for (const Case& c : cases)
	{
		// The capture lives for one case only, so a warning logged by an earlier case cannot
		// satisfy the check of a later one.
		Log::ScopedCapture log;
		Properties t = tree("Version: 4\nSampling:\n" + c.sampling);
		EXPECT_TRUE(Elevator::V4toV5(t).ok());
		const Properties& s = *t.subProperties("Sampling");
		EXPECT_EQ(s.paramText("PaddingMode"), c.mode) << c.sampling;
		EXPECT_FALSE(s.contains("mirrorPadding") || s.contains("MirrorPadding"));
		EXPECT_TRUE(log->contains("parameter was specified, this is deprecated. Please replace with 'PaddingMode: [Mirror (default), Clamp "
		                          "(MirrorPadding: false), Zero]'",
		                          Log::Warning));
	}

	// The flag written as a block of its own becomes a "PaddingMode" block.
	Properties block = tree("Version: 4\nSampling:\n  MirrorPadding:\n    MirrorPadding: true\n    unused: 1\n");
	EXPECT_TRUE(Elevator::V4toV5(block).ok());
	EXPECT_EQ(childNames(block.subProperties("Sampling")), std::vector<std::string>{"PaddingMode"});
	EXPECT_EQ(block.subProperties("Sampling")->subProperties("PaddingMode")->paramText("PaddingMode"), "Mirror");

	// The old flag and the new key together are refused even though the flag could be converted,
	// since the step does not choose between true and Zero.
	Properties both = tree("Version: 4\nSampling:\n  mirrorPadding: true\n  PaddingMode: Zero\n");
	const Properties before = both;
	const Status refused = Elevator::V4toV5(both);
	EXPECT_EQ(refused.code, 1);
	EXPECT_EQ(refused.message.value_or(""), "Both MirrorPadding and PaddingMode parameters were specified, please pick only one.");
	EXPECT_EQ(both, before);
}

TEST(ModelUpgrades, V5toV6GathersTheEngineKeys)
{
	// The refusal comes before keys are moved, so ModelFile is still at the top level afterwards.
	Properties none = tree("Version: 5\nModelFile: net.pt\n");
	const Status missing = Elevator::V5toV6(none);
	EXPECT_EQ(missing.message.value_or(""), "Missing Engine");
	EXPECT_TRUE(none.contains("ModelFile"));

	Properties t = tree("Version: 5\nEngine: torch\nModelFile: net.pt\nEngineVersion: 1.0\nEngineInputFields: [Image, Mask]\n"
	                    "HalfPrecision: true\nMaxBatchSize: 4\nEngineParameters:\n  Threads: 2\n");
	EXPECT_TRUE(Elevator::V5toV6(t).ok());
	const Properties* engine = t.subProperties("Engine");
	ASSERT_NE(engine, nullptr);
	// The engine name was a plain value and is now the Name inside a block. As contains is false
	// while subProperties finds the block, contains answers for plain values only.
	EXPECT_FALSE(t.contains("Engine"));
	EXPECT_EQ(engine->paramText("Name"), "torch");
	EXPECT_EQ(engine->paramText("ModelFile"), "net.pt");
	EXPECT_EQ(engine->paramText("Version"), "1.0");
	EXPECT_EQ(list(*engine, "InputFields"), (std::vector<std::string>{"Image", "Mask"}));
	EXPECT_EQ(engine->paramText("HalfPrecision"), "true");
	EXPECT_EQ(engine->paramText("Threads"), "2");
	// MaxBatchSize is copied into the engine block, not moved: both places must hold 4. The keys
	// in the loop below must be gone from the top level.
	EXPECT_EQ(engine->paramText("MaxBatchSize"), "4");
	EXPECT_EQ(t.paramText("MaxBatchSize"), "4");
	for (const char* moved : {"ModelFile", "EngineVersion", "EngineInputFields", "HalfPrecision"})
		EXPECT_FALSE(t.contains(moved)) << moved;
	EXPECT_EQ(t.subProperties("EngineParameters"), nullptr);
}

TEST(ModelUpgrades, V6toV7KeepsPaddingOlderInputsToTheDivisor)
{
	// The missing Sampling block is created to hold the value true, because the reader's own
	// default is false at version 8. A value the file gives is left alone.
	Properties none = tree("Version: 6\n");
	EXPECT_TRUE(Elevator::V6toV7(none).ok());
	ASSERT_NE(none.subProperties("Sampling"), nullptr);
	EXPECT_EQ(none.subProperties("Sampling")->paramText("EnsureInputImageMultipleOfDivisor"), "true");
	Properties given = tree("Version: 6\nSampling:\n  EnsureInputImageMultipleOfDivisor: false\n");
	EXPECT_TRUE(Elevator::V6toV7(given).ok());
	EXPECT_EQ(given.subProperties("Sampling")->paramText("EnsureInputImageMultipleOfDivisor"), "false");
}

TEST(ModelUpgrades, V7toV8WritesSplittingAndPaddingAsOperations)
{
	// 128, 128 and 64 are 8, 8 and 4 times the divisor 16, so the sizes are accepted. Splitting
	// goes last in PreProcessing and recombining first in PostProcessing: Pad still sees the whole
	// image, and Crop sees the recombined one.
	Properties split = tree("Version: 7\nSampling:\n  MaxSizeSubdivision: [128, 128, 64]\n  DimensionDivisor: [16, 16, 16]\n"
	                        "  RecombineWeighted: true\n  RecombineDevice: CPU\n  PaddingMode: Clamp\n"
	                        "PreProcessing:\n- Pad:\n    padding: 1\nPostProcessing:\n- Crop:\n    size: 4\n");
	ASSERT_TRUE(Elevator::V7toV8(split).ok());
	EXPECT_EQ(childNames(split.subProperties("PreProcessing")), (std::vector<std::string>{"Pad", "SplitIntoPatches"}));
	EXPECT_EQ(childNames(split.subProperties("PostProcessing")), (std::vector<std::string>{"RecombinePatches", "Crop"}));
	const Properties& s = *split.subProperties("PreProcessing")->subProperties("SplitIntoPatches");
	EXPECT_EQ(s.paramText("patch_size"), "128 128 64");
	EXPECT_EQ(s.getParam<double>("patch_step_size"), 0.8);
	EXPECT_EQ(s.paramText("padding_mode"), "Clamp");
	const Properties& r = *split.subProperties("PostProcessing")->subProperties("RecombinePatches");
	EXPECT_EQ(r.paramText("mode"), "Weighted");
	EXPECT_EQ(r.paramText("device"), "ForceCPU");
	// The step leaves the Sampling block in the tree, although its settings now also exist as
	// operations.
	ASSERT_NE(split.subProperties("Sampling"), nullptr);

	// The device text is compared with case: "CPU" becomes ForceCPU, while "cpu" falls to
	// GPUIfOpenGl. The missing PreProcessing and PostProcessing blocks do not stop the step.
	Properties lowerCpu = tree("Version: 7\nSampling:\n  MaxSizeSubdivision: [64, 64, 64]\n  RecombineDevice: cpu\n");
	ASSERT_TRUE(Elevator::V7toV8(lowerCpu).ok());
	const Properties& lr = *lowerCpu.subProperties("PostProcessing")->subProperties("RecombinePatches");
	EXPECT_EQ(lr.paramText("device"), "GPUIfOpenGl");
	EXPECT_EQ(lr.paramText("mode"), "Default");

	struct Pads
	{
		std::string sampling;
		std::vector<std::string> post;
	};
	// A divisor without a maximum size gives padding instead of patches. The padding is undone
	// afterwards only when SkipUnpadding is explicitly false; leaving it out acts as true.
	const Pads pads[] = {
	    {"  DimensionDivisor: [32, 32, 1]\n", {}},
	    {"  DimensionDivisor: [32, 32, 1]\n  SkipUnpadding: false\n", {"Inverse"}},
	};
	for (const Pads& p : pads)
	{
		Properties t = tree("Version: 7\nSampling:\n" + p.sampling);
		ASSERT_TRUE(Elevator::V7toV8(t).ok());
		EXPECT_EQ(childNames(t.subProperties("PreProcessing")), std::vector<std::string>{"PadDimsToNextMultiple"});
		const Properties& pad = *t.subProperties("PreProcessing")->subProperties("PadDimsToNextMultiple");
		EXPECT_EQ(pad.paramText("dimension_divisor"), "32 32 1");
		EXPECT_EQ(pad.paramText("allow_dimension_change"), "false");
		EXPECT_EQ(pad.paramText("record_identifier"), "pad_to_next_dim_ev7to8_1");
		EXPECT_EQ(childNames(t.subProperties("PostProcessing")), p.post);
		if (!p.post.empty())
		{
			// Inverse finds the padding it has to undo through this identifier, so it must match
			// the record_identifier of the pad operation.
			EXPECT_EQ(t.subProperties("PostProcessing")->subProperties("Inverse")->paramText("target_identifier"),
			          "pad_to_next_dim_ev7to8_1");
		}
	}
}

TEST(ModelUpgrades, V7toV8RefusesSettingsItCannotTurnIntoOperations)
{
	struct Case
	{
		std::string yaml, message;
	};
	// A size of -1 is not accepted as a multiple of 16. The zero divisor is reported as such even
	// when sizes are given, so it must be checked before a remainder is taken. The last case shows
	// that the step needs the Version key.
	const Case cases[] = {
	    {"Version: 7\nSampling:\n  MaxSizeSubdivision: [128, 128, -1]\n  DimensionDivisor: [16, 16, 16]\n",
	     "MaxSizeSubdivision is not a multiple of DimensionDivisor."},
	    {"Version: 7\nSampling:\n  MaxSizeSubdivision: [128, 128, 64]\n  DimensionDivisor: [16, 0, 16]\n",
	     "DimensionDivisor must be strictly positive, got [16, 0, 16]."},
	    {"Version: 7\nSampling:\n  DimensionDivisor: [4, 0, 1]\n", "DimensionDivisor must be strictly positive, got [4, 0, 1]."},
	    {"Version: 7\nSampling:\n  mirrorPadding: true\n",
	     "`mirrorPadding` is no longer supported from version 5 on. Please use `PaddingMode: [Mirror, Clamp, Zero]` instead."},
	    {"Name: no version\nSampling:\n  MaxSizeSubdivision: [64, 64, 64]\n", "Missing required configure parameter 'Version'"},
	};
	for (const Case& c : cases)
	{
		Properties t = tree(c.yaml);
		// The copy proves that a refused step changes nothing, not even partly.
		const Properties before = t;
		const Status status = Elevator::V7toV8(t);
		EXPECT_EQ(status.code, 1);
		EXPECT_EQ(status.message.value_or(""), c.message);
		EXPECT_EQ(t, before);
	}
}

// ---- the Sampling block -------------------------------------------------------------------------------------------

TEST(SamplingConfiguration, Defaults)
{
	SamplingConfiguration s(8);
	const Properties empty;
	s.configure(&empty);
	const Patching::SubImageRules r = s.subImageRules();
	EXPECT_EQ(r.maxSize, Eigen::Vector3i(-1, -1, -1));
	EXPECT_EQ(r.overlap, 0);
	EXPECT_EQ(r.divisor, Eigen::Vector3i(1, 1, 1));
	EXPECT_FALSE(r.weighted);
	EXPECT_EQ(s.p_recombineDevice.value(), "CPU");
	EXPECT_EQ(r.paddingMode, PaddingMode::Mirror);
	EXPECT_TRUE(r.skipUnpadding);
	EXPECT_FALSE(r.extendImage);
	EXPECT_FALSE(r.ensureMultipleOfDivisor);
	// The default changes between versions 4 and 5: older configurations undo their padding unless
	// told otherwise.
	EXPECT_FALSE(SamplingConfiguration(4).p_skipUnpadding.value());
	EXPECT_TRUE(SamplingConfiguration(5).p_skipUnpadding.value());
}

TEST(SamplingConfiguration, ReadsDeprecatedNamesShortVectorsAndBlocks)
{
	struct Case
	{
		std::string yaml;
		Eigen::Vector3i maxSize;
		std::string device;
		const char* warning;
	};
	// One number fills three axes: 96 gives 96, 96, 96. Two numbers leave the third axis at -1. If
	// the deprecated device and RecombineDevice are both given, the deprecated one wins. A setting
	// may also sit in a block of its own name.
	const Case cases[] = {
	    {"maxSize: 96\n", {96, 96, 96}, "CPU", "Using deprecated parameter 'maxSize'. Please use: 'MaxSizeSubdivision' instead."},
	    {"MaxSizeSubdivision: [128, 64]\n", {128, 64, -1}, "CPU", nullptr},
	    {"RecombineDevice: GPU\ndevice: CPU2\n",
	     {-1, -1, -1},
	     "CPU2",
	     "Using deprecated parameter 'device'. Please use: 'RecombineDevice' instead."},
	    {"MaxSizeSubdivision:\n  MaxSizeSubdivision: [32, 32, 16]\nRecombineDevice:\n  RecombineDevice: GPU\n",
	     {32, 32, 16},
	     "GPU",
	     nullptr},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture log;
		SamplingConfiguration s(8);
		const Properties block = tree(c.yaml);
		s.configure(&block);
		EXPECT_EQ(s.p_maxSizeSubdivision.value(), c.maxSize) << c.yaml;
		EXPECT_EQ(s.p_recombineDevice.value(), c.device) << c.yaml;
		if (c.warning)
		{
			EXPECT_TRUE(log->contains(c.warning, Log::Warning)) << c.yaml;
		}
	}
}

TEST(SamplingConfiguration, RefusesOldAndUnknownPaddingSettings)
{
	struct Case
	{
		int version;
		std::string yaml, message;
	};
	// The padding name is validated under both spellings of the key, and a text that is no integer
	// is reported along with the parameter it belongs to.
	const Case cases[] = {
	    {5, "MirrorPadding: true\n",
	     "`MirrorPadding` is no longer supported from version 5 on. Please use `PaddingMode: [Mirror, Clamp, Zero]` instead."},
	    {8, "PaddingMode: Reflect\n", "Got invalid padding mode `Reflect`. Please choose from Mirror, Zero, Clamp. "},
	    {8, "paddingMode: Reflect\n", "Got invalid padding mode `Reflect`. Please choose from Mirror, Zero, Clamp. "},
	    {8, "PixelsOverlap: wide\n", "Parameter 'PixelsOverlap' could not be parsed, please check the syntax: 'wide' is not an integer"},
	};
	for (const Case& c : cases)
	{
		SamplingConfiguration s(c.version);
		const Properties block = tree(c.yaml);
		try
		{
			s.configure(&block);
			// Reached only when configure returns normally; without it a case that throws nothing
			// would pass unnoticed.
			ADD_FAILURE() << "no exception for " << c.yaml;
		}
		catch (const ParamException& e)
		{
			EXPECT_EQ(e.what(), c.message);
		}
	}
	// Version 4 ignores the old flag; "paddingMode" counts only without "PaddingMode".
	SamplingConfiguration four(4);
	const Properties old = tree("MirrorPadding: false\npaddingMode: Zero\nPaddingMode: Clamp\n");
	EXPECT_NO_THROW(four.configure(&old));
	EXPECT_EQ(four.p_paddingMode.value(), PaddingMode::Clamp);
}
