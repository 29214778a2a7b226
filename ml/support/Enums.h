#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	/// Where an operation runs.
	enum class ComputingDevice : int
	{
		ForceCPU = 0,
		GPUIfGlImage = 1,
		GPUIfOpenGl = 2,
		ForceGPU = 3
	};

	/// Bit set of execution phases.
	enum class Phase : int
	{
		Training = 1,
		Validation = 2,
		Inference = 4,
		Always = 7
	};

	constexpr Phase operator|(Phase a, Phase b)
	{
		return static_cast<Phase>(static_cast<int>(a) | static_cast<int>(b));
	}
	constexpr Phase operator&(Phase a, Phase b)
	{
		return static_cast<Phase>(static_cast<int>(a) & static_cast<int>(b));
	}
	constexpr Phase operator~(Phase a)
	{
		return static_cast<Phase>(~static_cast<int>(a));
	}
	inline Phase& operator|=(Phase& a, Phase b)
	{
		return a = a | b;
	}
	inline Phase& operator&=(Phase& a, Phase b)
	{
		return a = a & b;
	}
	/// True when the two phase sets share at least one bit.
	constexpr bool phasesOverlap(Phase a, Phase b)
	{
		return (static_cast<int>(a) & static_cast<int>(b)) != 0;
	}

	enum class ModelType : int
	{
		RandomForest = 0,
		NeuralNetwork = 1
	};

	/// What a model produces.
	enum class PredictionOutput : int
	{
		Unknown = -1,
		Vector = 0,
		Image = 1,
		Keypoints = 2,
		BoundingBoxes = 3,
		Tensor = 4
	};

	enum class PredictionType : int
	{
		Unknown = -1,
		Classification = 0,
		Regression = 1,
		ObjectDetection = 2
	};

	/// How the interleaving loader alternates between its sources.
	enum class InterleaveMode : int
	{
		Alternate = 0,
		Proportional = 1,
		Unknown = 2
	};

	/// When the interleaving loader starts a new round.
	enum class ResetCriterion : int
	{
		Fixed = 0,
		Smallest = 1,
		Largest = 2,
		Unknown = 3
	};

	/// Unit of a size parameter of an operation.
	enum class ParamUnit : int
	{
		MM = 0,
		Fraction = 1,
		Voxel = 2
	};

	/// Whether a configuration key must be present.
	enum class ParamRequired : int
	{
		Yes = 0,
		No = 1
	};

	// Texts are written in CamelCase and read case-insensitively; failures quote the text as passed.
	std::string deviceToString(ComputingDevice device);
	/// The names of the devices as they are written (and read back).
	std::vector<std::string> deviceNames();
	/// Each device's number with its name: the numbers that name a device.
	std::vector<std::pair<long long, std::string>> deviceNumbers();
	/// An integer text gives that number (no range check); throws ParamException for an unknown name.
	ComputingDevice stringToDevice(const std::string& text);

	/// "Always" when all three bits are set, otherwise the names of the set bits joined by one space.
	std::string phaseToString(Phase phase);
	/// Several space-separated words are combined; throws ParamException.
	Phase stringToPhase(const std::string& text);

	std::string modelTypeToString(ModelType type);
	ModelType stringToModelType(const std::string& text);

	std::string predictionOutputToString(PredictionOutput output);
	PredictionOutput stringToPredictionOutput(const std::string& text);

	std::string predictionTypeToString(PredictionType type);
	PredictionType stringToPredictionType(const std::string& text);

	std::string interleaveModeToString(InterleaveMode mode);
	/// "Alternate", "Proportional": the modes read back.
	std::vector<std::string> interleaveModeNames();
	/// Logs a warning and returns InterleaveMode::Unknown for an unknown text.
	InterleaveMode stringToInterleaveMode(const std::string& text);

	std::string resetCriterionToString(ResetCriterion criterion);
	/// "Fixed", "Smallest", "Largest": the criteria read back.
	std::vector<std::string> resetCriterionNames();
	/// Logs a warning and returns ResetCriterion::Unknown for an unknown text.
	ResetCriterion stringToResetCriterion(const std::string& text);

	std::string paramUnitToString(ParamUnit unit);
	/// Throws std::runtime_error (not ParamException) for an unknown text.
	ParamUnit stringToParamUnit(const std::string& text);
	/// "MM", "Fraction", "Voxel".
	std::vector<std::string> paramUnitNames();

	namespace detail
	{
		Phase singleStringToPhase(const std::string& word);
		Phase multiStringToPhase(std::vector<std::string> words);
	} // namespace detail
} // namespace Quorvane::ML
