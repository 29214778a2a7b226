/*
 * Checks the conversions between the ML enums and their text forms in both directions. Writing is
 * forgiving: for a number outside its enum, a converter gives a fallback text instead of throwing.
 * Reading is strict: unknown text raises an exception whose message is part of what is tested,
 * except for two enums that log a warning and return Unknown. The tests share messageOf, which
 * turns a thrown exception into its text, so that a message can be compared like any other value.
 * They are independent of each other and can run in any order.
 */
#include "host/core/Log.h"
#include "ml/elements/ElementType.h"
#include "ml/support/Enums.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// Runs f and gives the text of the Ex it throws. The two other outcomes have marker texts of
	// their own, so a comparison with a real message fails in a way that shows whether nothing was
	// thrown or something of another type. Ex can't be deduced and is named at the call, as in
	// messageOf<ParamException>(...).
	template <typename Ex, typename F> std::string messageOf(F&& f)
	{
		try
		{
			f();
		}
		catch (const Ex& e)
		{
			// The pointer from what() is tied to the exception, which ends with this handler;
			// returning a std::string copies the characters out before that.
			return e.what();
		}
		catch (...)
		{
			return "<other exception>";
		}
		return "<no exception>";
	}
} // namespace

// Covers named values and numbers outside the enum. The fallback differs by enum: device and
// parameter unit give an empty text, the model type gives "unknown" in lower case, and the rest
// give "Unknown".
TEST(Enums, ToStringTables)
{
	struct Row
	{
		// Both members are std::string, so EXPECT_EQ compares characters and not pointers,
		// whatever string type a converter returns.
		std::string written;
		std::string expected;
	};
	// The converters run while this array is built, so an exception from one of them ends the test
	// before the first comparison. Numbers such as 5 and -2 for PredictionOutput lie just outside
	// the -1 to 4 that the round trips walk through.
	const Row rows[] = {
	    {deviceToString(ComputingDevice::ForceCPU), "ForceCPU"},
	    {deviceToString(ComputingDevice::GPUIfGlImage), "GPUIfGlImage"},
	    {deviceToString(ComputingDevice::GPUIfOpenGl), "GPUIfOpenGl"},
	    {deviceToString(ComputingDevice::ForceGPU), "ForceGPU"},
	    {deviceToString(static_cast<ComputingDevice>(7)), ""},
	    {deviceToString(static_cast<ComputingDevice>(-1)), ""},
	    {modelTypeToString(ModelType::RandomForest), "RandomForest"},
	    {modelTypeToString(ModelType::NeuralNetwork), "NeuralNetwork"},
	    {modelTypeToString(static_cast<ModelType>(2)), "unknown"},
	    {predictionOutputToString(PredictionOutput::Unknown), "Unknown"},
	    {predictionOutputToString(PredictionOutput::Vector), "Vector"},
	    {predictionOutputToString(PredictionOutput::Image), "Image"},
	    {predictionOutputToString(PredictionOutput::Keypoints), "Keypoints"},
	    {predictionOutputToString(PredictionOutput::BoundingBoxes), "BoundingBoxes"},
	    {predictionOutputToString(PredictionOutput::Tensor), "Tensor"},
	    {predictionOutputToString(static_cast<PredictionOutput>(5)), "Unknown"},
	    {predictionOutputToString(static_cast<PredictionOutput>(-2)), "Unknown"},
	    {elementTypeToString(ElementType::Image), "Image"},
	    {elementTypeToString(ElementType::BoundingBox), "BoundingBox"},
	    {elementTypeToString(ElementType::Keypoint), "Keypoint"},
	    {elementTypeToString(ElementType::Vector), "Vector"},
	    {elementTypeToString(ElementType::Tensor), "Tensor"},
	    {elementTypeToString(static_cast<ElementType>(5)), "Unknown"},
	    {predictionTypeToString(PredictionType::Unknown), "Unknown"},
	    {predictionTypeToString(PredictionType::Classification), "Classification"},
	    {predictionTypeToString(PredictionType::Regression), "Regression"},
	    {predictionTypeToString(PredictionType::ObjectDetection), "ObjectDetection"},
	    {predictionTypeToString(static_cast<PredictionType>(5)), "Unknown"},
	    {interleaveModeToString(InterleaveMode::Alternate), "Alternate"},
	    {interleaveModeToString(InterleaveMode::Proportional), "Proportional"},
	    {interleaveModeToString(InterleaveMode::Unknown), "Unknown"},
	    {interleaveModeToString(static_cast<InterleaveMode>(9)), "Unknown"},
	    {resetCriterionToString(ResetCriterion::Fixed), "Fixed"},
	    {resetCriterionToString(ResetCriterion::Smallest), "Smallest"},
	    {resetCriterionToString(ResetCriterion::Largest), "Largest"},
	    {resetCriterionToString(ResetCriterion::Unknown), "Unknown"},
	    {resetCriterionToString(static_cast<ResetCriterion>(-1)), "Unknown"},
	    {paramUnitToString(ParamUnit::MM), "MM"},
	    {paramUnitToString(ParamUnit::Fraction), "Fraction"},
	    {paramUnitToString(ParamUnit::Voxel), "Voxel"},
	    {paramUnitToString(static_cast<ParamUnit>(3)), ""},
	};
	for (const auto& r : rows)
		EXPECT_EQ(r.written, r.expected);
}

// Letter case is ignored, but the name must otherwise be whole: "keypoint" is an element type,
// while the prediction output is plural and rejects the singular in the failure test further down.
TEST(Enums, FromStringAcceptsFormsCaseInsensitively)
{
	EXPECT_EQ(stringToModelType("RANDOMFOREST"), ModelType::RandomForest);
	EXPECT_EQ(stringToModelType("neuralNetwork"), ModelType::NeuralNetwork);
	EXPECT_EQ(stringToPredictionOutput("UNKNOWN"), PredictionOutput::Unknown);
	EXPECT_EQ(stringToPredictionOutput("boundingBoxes"), PredictionOutput::BoundingBoxes);
	EXPECT_EQ(stringToPredictionOutput("tensor"), PredictionOutput::Tensor);
	EXPECT_EQ(stringToElementType("keypoint"), ElementType::Keypoint);
	EXPECT_EQ(stringToElementType("BoundingBox"), ElementType::BoundingBox);
	EXPECT_EQ(stringToPredictionType("objectDetection"), PredictionType::ObjectDetection);
	// For the two prediction enums, Unknown is a name that may be written. The interleave and
	// reset converters use it as their failure result instead and leave it out of the supported
	// names.
	EXPECT_EQ(stringToPredictionType("Unknown"), PredictionType::Unknown);
	EXPECT_EQ(stringToInterleaveMode("PROPORTIONAL"), InterleaveMode::Proportional);
	EXPECT_EQ(stringToResetCriterion("Largest"), ResetCriterion::Largest);
	EXPECT_EQ(stringToParamUnit("MM"), ParamUnit::MM);
	EXPECT_EQ(stringToParamUnit("fRaCtIoN"), ParamUnit::Fraction);
	EXPECT_EQ(stringToParamUnit("voxel"), ParamUnit::Voxel);
}

// Walks the numbers of seven enums through both converters. A value known to one converter but not
// to its partner breaks the trip, either by an exception or by a different number coming back.
TEST(Enums, RoundTripsOfEveryValue)
{
	for (int v = 0; v <= 3; ++v)
		EXPECT_EQ(static_cast<int>(stringToDevice(deviceToString(static_cast<ComputingDevice>(v)))), v);
	// Phase is a set of bits, so the range includes the sums: 3 is written "Training Validation"
	// and read back as 1 | 2 = 3. 0 is left out because its text is empty, which stringToPhase
	// rejects.
	for (int v = 1; v <= 7; ++v)
		EXPECT_EQ(static_cast<int>(stringToPhase(phaseToString(static_cast<Phase>(v)))), v);
	for (int v = 0; v <= 1; ++v)
		EXPECT_EQ(static_cast<int>(stringToModelType(modelTypeToString(static_cast<ModelType>(v)))), v);
	for (int v = -1; v <= 4; ++v)
		EXPECT_EQ(static_cast<int>(stringToPredictionOutput(predictionOutputToString(static_cast<PredictionOutput>(v)))), v);
	for (int v = 0; v <= 4; ++v)
		EXPECT_EQ(static_cast<int>(stringToElementType(elementTypeToString(static_cast<ElementType>(v)))), v);
	for (int v = -1; v <= 2; ++v)
		EXPECT_EQ(static_cast<int>(stringToPredictionType(predictionTypeToString(static_cast<PredictionType>(v)))), v);
	for (int v = 0; v <= 2; ++v)
		EXPECT_EQ(static_cast<int>(stringToParamUnit(paramUnitToString(static_cast<ParamUnit>(v)))), v);
}

// Names are taken with or without underscores and in any letter case; a text that starts with an
// integer is taken as that number.
TEST(Enums, StringToDevice)
{
	// The last five rows take the numeric path: blanks before the number are skipped and
	// characters after it ignored, so " 3" gives 3 and "1abc" gives 1. The number is not held to
	// the four devices, as "7" shows, which is why the expected values are plain ints.
	const std::pair<const char*, int> rows[] = {
	    {"force_cpu", 0},
	    {"FORCE_CPU", 0},
	    {"ForceCPU", 0},
	    {"forcecpu", 0},
	    {"GPUIfGlImage", 1},
	    {"gpu_if_glimage", 1},
	    {"gpu_if_opengl", 2},
	    {"GPUIfOpenGl", 2},
	    {"force_gpu", 3},
	    {"2", 2},
	    {" 3", 3},
	    {"-1", -1},
	    {"7", 7},
	    {"1abc", 1},
	};
	for (const auto& [text, value] : rows)
		EXPECT_EQ(static_cast<int>(stringToDevice(text)), value) << text;

	// Leading blanks are forgiven for numbers but not for names: " 3" passes above, " force_gpu"
	// fails here.
	for (const char* bad : {"gpu-if-opengl", " force_gpu", ""})
		EXPECT_EQ(messageOf<ParamException>([&] { stringToDevice(bad); }),
		          std::string("Unknown computing device '") + bad +
		              "', supported are ['ForceCPU', 'GPUIfGlImage', 'GPUIfOpenGl', 'ForceGPU']");
	// A number too large for the integer type is a third outcome: std::out_of_range reaches the
	// caller, and a handler for ParamException does not see it.
	EXPECT_THROW(stringToDevice("99999999999999999999"), std::out_of_range);
}

// A phase text is a list of words parted by whitespace, and the result is the bitwise or of their
// values. Enclosing quotes and outer blanks are dropped, and "train" and "test" stand for training
// and inference.
TEST(Enums, StringToPhase)
{
	// "Training Inference" gives 1 | 4 = 5. "always training" stays 7, as always already holds the
	// training bit.
	const std::pair<const char*, int> rows[] = {
	    {"Training", 1},        {"train validation", 3}, {"\"inference\"", 4},      {"  test\n", 4},
	    {"always training", 7}, {"VALIDATION", 2},       {"Training Inference", 5},
	};
	for (const auto& [text, value] : rows)
		EXPECT_EQ(static_cast<int>(stringToPhase(text)), value) << text;

	EXPECT_EQ(messageOf<ParamException>([] { stringToPhase(""); }), "No phase found in ''");
	EXPECT_EQ(messageOf<ParamException>([] { stringToPhase("\"\""); }), "No phase found in '\"\"'");
	const std::string supported = "', supported are ['training', 'validation', 'inference', 'always']";
	// One unknown word fails the whole text, even beside a known one. stringToPhase reports the
	// word in lower case, whereas singleStringToPhase, called directly below, reports "Nope" as
	// given.
	EXPECT_EQ(messageOf<ParamException>([] { stringToPhase("Training Foo"); }), "Unknown phase 'foo" + supported);
	// A comma doesn't part words, so this is one unknown word and not two phases.
	EXPECT_EQ(messageOf<ParamException>([] { stringToPhase("training,validation"); }), "Unknown phase 'training,validation" + supported);

	// An empty list of words is no error at this level and gives no bits; the exception for an
	// empty text comes from stringToPhase.
	EXPECT_EQ(static_cast<int>(detail::multiStringToPhase({})), 0);
	EXPECT_EQ(static_cast<int>(detail::multiStringToPhase({"train", "test"})), 5);
	EXPECT_EQ(messageOf<ParamException>([] { detail::singleStringToPhase("Nope"); }), "Unknown phase 'Nope" + supported);
}

TEST(Enums, PhaseToString)
{
	// Names appear in bit order, and the three bits together become "Always". Higher bits don't
	// change the text: 8 alone gives an empty one, and 15 = 8 + 7 still gives "Always".
	const std::pair<int, const char*> rows[] = {
	    {1, "Training"},
	    {2, "Validation"},
	    {3, "Training Validation"},
	    {4, "Inference"},
	    {5, "Training Inference"},
	    {6, "Validation Inference"},
	    {7, "Always"},
	    {0, ""},
	    {8, ""},
	    {15, "Always"},
	};
	for (const auto& [value, text] : rows)
		EXPECT_EQ(phaseToString(static_cast<Phase>(value)), text) << value;
	EXPECT_EQ(Phase::Training | Phase::Validation | Phase::Inference, Phase::Always);
	// Overlap means a common bit, not equality: 7 & 4 is not zero, while 1 & 2 is.
	EXPECT_TRUE(phasesOverlap(Phase::Always, Phase::Inference));
	EXPECT_FALSE(phasesOverlap(Phase::Training, Phase::Validation));
}

// Matching ignores case, but the message must show the caller's own spelling. The quotes make a
// stray blank visible, as in ' Regression', which fails because of it.
TEST(Enums, FailureMessagesQuoteTheTextAsPassed)
{
	EXPECT_EQ(messageOf<ParamException>([] { stringToModelType("Forest"); }),
	          "Unknown model type 'Forest', supported are ['RandomForest', 'NeuralNetwork']");
	EXPECT_EQ(messageOf<ParamException>([] { stringToPredictionOutput("keypoint"); }),
	          "Unknown prediction output 'keypoint', supported are ['Unknown', 'Vector', 'Image', 'Keypoints', 'BoundingBoxes', 'Tensor']");
	EXPECT_EQ(messageOf<ParamException>([] { stringToPredictionType(" Regression"); }),
	          "Unknown prediction type ' Regression', supported are ['Unknown', 'Classification', 'Regression', 'ObjectDetection']");
	// Just the offending text and the five names are looked for, which leaves the wording and
	// order of this message open.
	const std::string elementMessage = messageOf<ParamException>([] { stringToElementType("Keypoints"); });
	EXPECT_NE(elementMessage.find("'Keypoints'"), std::string::npos);
	for (const char* name : {"Image", "BoundingBox", "Keypoint", "Vector", "Tensor"})
		EXPECT_NE(elementMessage.find(name), std::string::npos) << name;

	// The unit converter throws the plain runtime error, not ParamException.
	try
	{
		stringToParamUnit(" mm");
		ADD_FAILURE() << "no exception";
	}
	catch (const ParamException&)
	{
		// This handler has to come before the one for std::runtime_error: handlers are tried in
		// order, and if ParamException derives from that class, the more general one would take it
		// and hide the difference.
		ADD_FAILURE() << "ParamException";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_STREQ(e.what(), "Unknown param unit ' mm', supported are ['MM', 'Fraction', 'Voxel']");
	}
}

// A caller of these two converters has to compare the result with Unknown to notice bad text,
// since no exception stops it.
TEST(Enums, InterleaveAndResetWarnInsteadOfThrowing)
{
	Log::ScopedCapture capture;
	EXPECT_EQ(stringToInterleaveMode("cyclic"), InterleaveMode::Unknown);
	EXPECT_EQ(stringToResetCriterion(""), ResetCriterion::Unknown);
	const auto entries = capture->entries();
	// An ASSERT and not an EXPECT, because the lines below index both entries and must not run
	// without them.
	ASSERT_EQ(entries.size(), 2u);
	EXPECT_EQ(entries[0].level, Log::Warning);
	EXPECT_EQ(entries[0].category, "");
	EXPECT_EQ(entries[0].message, "Unknown interleave mode 'cyclic', supported are ['Alternate', 'Proportional']");
	EXPECT_EQ(entries[1].message, "Unknown reset criterion mode '', supported are ['Fixed', 'Smallest', 'Largest']");
}
