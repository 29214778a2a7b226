/*
 * Converts the enumerations to text and back. The converters share one EnumText table per
 * enumeration, held as a function-local static that is built on first use. An unknown text either
 * throws or, for the interleave mode and the reset criterion, logs a warning and gives Unknown.
 * Phases are a bit set, so their text may hold several words, which are looked up one by one and
 * combined.
 */
#include "ml/support/Enums.h"

#include "host/core/EnumText.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/support/Exceptions.h"

namespace Quorvane::ML
{
	// One table per enumeration: written names, the texts read back (without regard to letter case) and the
	// list an unknown text is answered with. Rows are in value order.
	namespace
	{
		// A new device needs a written row, its lower-case spelling among the read texts, so that
		// what deviceToString writes can be read back ("GPUIfOpenGl" through "gpuifopengl"), and a
		// place in the closing list. The underscore forms are further spellings of the same
		// values.
		const EnumText<ComputingDevice>& devices()
		{
			static const EnumText<ComputingDevice> t("computing device",
			                                         {{ComputingDevice::ForceCPU, "ForceCPU"},
			                                          {ComputingDevice::GPUIfGlImage, "GPUIfGlImage"},
			                                          {ComputingDevice::GPUIfOpenGl, "GPUIfOpenGl"},
			                                          {ComputingDevice::ForceGPU, "ForceGPU"}},
			                                         {{ComputingDevice::ForceCPU, "force_cpu"},
			                                          {ComputingDevice::ForceCPU, "forcecpu"},
			                                          {ComputingDevice::GPUIfGlImage, "gpu_if_glimage"},
			                                          {ComputingDevice::GPUIfGlImage, "gpuifglimage"},
			                                          {ComputingDevice::GPUIfOpenGl, "gpu_if_opengl"},
			                                          {ComputingDevice::GPUIfOpenGl, "gpuifopengl"},
			                                          {ComputingDevice::ForceGPU, "force_gpu"},
			                                          {ComputingDevice::ForceGPU, "forcegpu"}},
			                                         {"gpu_if_opengl", "gpu_if_glimage", "force_gpu", "force_cpu"});
			return t;
		}

		/// The single phases; "Always" is all three bits.
		const EnumText<Phase>& phases()
		{
			static const EnumText<Phase> t(
			    "phase", {{Phase::Training, "Training"}, {Phase::Validation, "Validation"}, {Phase::Inference, "Inference"}},
			    {{Phase::Training, "train"},
			     {Phase::Training, "training"},
			     {Phase::Validation, "validation"},
			     {Phase::Inference, "inference"},
			     {Phase::Inference, "test"},
			     {Phase::Always, "always"}},
			    {"training", "validation", "inference", "always"});
			return t;
		}

		// ModelType has no Unknown enumerator, so modelTypeToString hands in the text "unknown"
		// itself.
		const EnumText<ModelType>& modelTypes()
		{
			static const EnumText<ModelType> t("model type",
			                                   {{ModelType::RandomForest, "RandomForest"}, {ModelType::NeuralNetwork, "NeuralNetwork"}});
			return t;
		}

		const EnumText<PredictionOutput>& predictionOutputs()
		{
			static const EnumText<PredictionOutput> t("prediction output", {{PredictionOutput::Unknown, "Unknown"},
			                                                                {PredictionOutput::Vector, "Vector"},
			                                                                {PredictionOutput::Image, "Image"},
			                                                                {PredictionOutput::Keypoints, "Keypoints"},
			                                                                {PredictionOutput::BoundingBoxes, "BoundingBoxes"},
			                                                                {PredictionOutput::Tensor, "Tensor"}});
			return t;
		}

		const EnumText<PredictionType>& predictionTypes()
		{
			static const EnumText<PredictionType> t("prediction type", {{PredictionType::Unknown, "Unknown"},
			                                                            {PredictionType::Classification, "Classification"},
			                                                            {PredictionType::Regression, "Regression"},
			                                                            {PredictionType::ObjectDetection, "ObjectDetection"}});
			return t;
		}

		/// Unknown is written but never read.
		const EnumText<InterleaveMode>& interleaveModes()
		{
			static const EnumText<InterleaveMode> t(
			    "interleave mode",
			    {{InterleaveMode::Alternate, "Alternate"},
			     {InterleaveMode::Proportional, "Proportional"},
			     {InterleaveMode::Unknown, "Unknown"}},
			    {{InterleaveMode::Alternate, "alternate"}, {InterleaveMode::Proportional, "proportional"}}, {"Alternate", "Proportional"});
			return t;
		}

		// As with interleaveModes, Unknown is absent from the read texts and from the closing
		// list. The text "Unknown" therefore takes the warning path of stringToResetCriterion and
		// still comes out as Unknown.
		const EnumText<ResetCriterion>& resetCriteria()
		{
			static const EnumText<ResetCriterion> t(
			    "reset criterion mode",
			    {{ResetCriterion::Fixed, "Fixed"},
			     {ResetCriterion::Smallest, "Smallest"},
			     {ResetCriterion::Largest, "Largest"},
			     {ResetCriterion::Unknown, "Unknown"}},
			    {{ResetCriterion::Fixed, "fixed"}, {ResetCriterion::Smallest, "smallest"}, {ResetCriterion::Largest, "largest"}},
			    {"Fixed", "Smallest", "Largest"});
			return t;
		}

		const EnumText<ParamUnit>& paramUnits()
		{
			static const EnumText<ParamUnit> t("param unit",
			                                   {{ParamUnit::MM, "MM"}, {ParamUnit::Fraction, "Fraction"}, {ParamUnit::Voxel, "Voxel"}});
			return t;
		}
	} // namespace

	std::string deviceToString(ComputingDevice device)
	{
		return devices().toText(device);
	}

	// Numbers are tried before names: "3" becomes ForceGPU without a look at the table, and "9"
	// becomes a value with no enumerator, which resolveDevice sends to the CPU. std::stoi throws
	// std::invalid_argument when the text does not start with a number, which is the ordinary way
	// for a name like "force_gpu" to reach the table.
	ComputingDevice stringToDevice(const std::string& text)
	{
		// A number is taken as the enumerator itself, as configuration files written by numbers expect.
		try
		{
			return static_cast<ComputingDevice>(std::stoi(text));
		}
		catch (const std::invalid_argument&)
		{
		}
		return devices().fromText<ParamException>(text);
	}

	std::string phaseToString(Phase phase)
	{
		const int bits = static_cast<int>(phase);
		// The mask disregards bits above the three phases, which operator~ sets: the complement of
		// 0 is -1 and is still written as "Always".
		if ((bits & 7) == 7)
			return "Always";
		// Names come out in bit order: 5 gives "Training Inference", which stringToPhase reads
		// back as 1 | 4 = 5. With no phase bit set the list stays empty.
		std::vector<std::string> names;
		for (Phase single : {Phase::Training, Phase::Validation, Phase::Inference})
			if (bits & static_cast<int>(single))
				names.push_back(phases().toText(single));
		return String::join(names, " ");
	}

	Phase stringToPhase(const std::string& text)
	{
		std::string cleaned = String::trim(String::toLower(text), " \t\f\v\r\n");
		// Quotes go before the split, so a quoted "train test" yields two plain words rather than
		// words with a quote attached.
		cleaned = String::replaceAll(cleaned, "\"", "");
		// Runs of spaces are passed over like a single one.
		std::vector<std::string> words = String::split(cleaned, " ");
		// Without this check an empty list would reach multiStringToPhase and come back as phase
		// 0, which phasesOverlap matches with no phase.
		if (words.empty())
			throw ParamException("No phase found in '" + text + "'");
		if (words.size() == 1)
			return detail::singleStringToPhase(words.front());
		return detail::multiStringToPhase(std::move(words));
	}

	namespace detail
	{
		// Both branches of stringToPhase look their words up here. "test" gives Inference, and
		// "always" gives all three bits from a single word.
		Phase singleStringToPhase(const std::string& word)
		{
			return phases().fromText<ParamException>(word);
		}

		Phase multiStringToPhase(std::vector<std::string> words)
		{
			// OR makes order and repeats irrelevant: "train test train" gives 1 | 4 | 1 = 5. One
			// unknown word throws, so no partial set is returned.
			int bits = 0;
			for (const auto& w : words)
				bits |= static_cast<int>(singleStringToPhase(w));
			return static_cast<Phase>(bits);
		}
	} // namespace detail

	std::string modelTypeToString(ModelType type)
	{
		return modelTypes().toText(type, "unknown");
	}

	ModelType stringToModelType(const std::string& text)
	{
		return modelTypes().fromText<ParamException>(text);
	}

	std::string predictionOutputToString(PredictionOutput output)
	{
		return predictionOutputs().toText(output, "Unknown");
	}

	// An unknown text throws although the enumeration has an Unknown value, unlike in
	// stringToInterleaveMode, which returns its Unknown.
	PredictionOutput stringToPredictionOutput(const std::string& text)
	{
		return predictionOutputs().fromText<ParamException>(text);
	}

	std::string predictionTypeToString(PredictionType type)
	{
		return predictionTypes().toText(type, "Unknown");
	}

	PredictionType stringToPredictionType(const std::string& text)
	{
		return predictionTypes().fromText<ParamException>(text);
	}

	std::string interleaveModeToString(InterleaveMode mode)
	{
		return interleaveModes().toText(mode, "Unknown");
	}

	InterleaveMode stringToInterleaveMode(const std::string& text)
	{
		if (auto v = interleaveModes().find(text))
			return *v;
		// The interleaving loader turns Unknown into its own error; here it is only reported.
		QV_LOG_WARN("", "{}", interleaveModes().unknownMessage(text));
		return InterleaveMode::Unknown;
	}

	std::string resetCriterionToString(ResetCriterion criterion)
	{
		return resetCriteria().toText(criterion, "Unknown");
	}

	ResetCriterion stringToResetCriterion(const std::string& text)
	{
		if (auto v = resetCriteria().find(text))
			return *v;
		QV_LOG_WARN("", "{}", resetCriteria().unknownMessage(text));
		return ResetCriterion::Unknown;
	}

	std::string paramUnitToString(ParamUnit unit)
	{
		return paramUnits().toText(unit);
	}

	// A handler for ParamException alone does not catch this failure, while one for
	// std::runtime_error catches it and ParamException too.
	ParamUnit stringToParamUnit(const std::string& text)
	{
		return paramUnits().fromText<std::runtime_error>(text);
	}

	std::vector<std::string> paramUnitNames()
	{
		return paramUnits().listed();
	}

	// Takes names() because the closing list of this table holds the underscore forms, not the
	// written ones.
	std::vector<std::string> deviceNames()
	{
		return devices().names();
	}

	std::vector<std::pair<long long, std::string>> deviceNumbers()
	{
		return devices().numbered();
	}

	// Takes listed() because Unknown has a written name but is no choice that can be read back.
	std::vector<std::string> interleaveModeNames()
	{
		return interleaveModes().listed();
	}

	std::vector<std::string> resetCriterionNames()
	{
		return resetCriteria().listed();
	}
} // namespace Quorvane::ML
