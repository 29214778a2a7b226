#include "ml/support/Enums.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "ml/support/Exceptions.h"

#include <array>
#include <optional>
#include <utility>

namespace Quorvane::ML
{
	namespace
	{
		template <typename E, size_t N>
		std::optional<E> lookup(const std::string& text, const std::array<std::pair<const char*, E>, N>& forms)
		{
			const std::string lower = String::toLower(text);
			for (const auto& [form, value] : forms)
				if (lower == form)
					return value;
			return std::nullopt;
		}

		template <typename E, size_t N>
		std::string textOf(E value, const std::array<const char*, N>& names, int first, const char* fallback)
		{
			const int i = static_cast<int>(value) - first;
			return i >= 0 && i < static_cast<int>(N) ? names[static_cast<size_t>(i)] : fallback;
		}
	} // namespace

	std::string deviceToString(ComputingDevice device)
	{
		static const std::array<const char*, 4> names = {"ForceCPU", "GPUIfGlImage", "GPUIfOpenGl", "ForceGPU"};
		return textOf(device, names, 0, "");
	}

	ComputingDevice stringToDevice(const std::string& text)
	{
		try
		{
			return static_cast<ComputingDevice>(std::stoi(text));
		}
		catch (const std::invalid_argument&)
		{
		}
		static const std::array<std::pair<const char*, ComputingDevice>, 8> forms = {{
		    {"force_cpu", ComputingDevice::ForceCPU},
		    {"forcecpu", ComputingDevice::ForceCPU},
		    {"gpu_if_glimage", ComputingDevice::GPUIfGlImage},
		    {"gpuifglimage", ComputingDevice::GPUIfGlImage},
		    {"gpu_if_opengl", ComputingDevice::GPUIfOpenGl},
		    {"gpuifopengl", ComputingDevice::GPUIfOpenGl},
		    {"force_gpu", ComputingDevice::ForceGPU},
		    {"forcegpu", ComputingDevice::ForceGPU},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		throw ParamException("Unknown computing device '" + text +
		                     "', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']");
	}

	std::string phaseToString(Phase phase)
	{
		const int bits = static_cast<int>(phase);
		if ((bits & 7) == 7)
			return "Always";
		std::vector<std::string> names;
		if (bits & 1)
			names.emplace_back("Training");
		if (bits & 2)
			names.emplace_back("Validation");
		if (bits & 4)
			names.emplace_back("Inference");
		return String::join(names, " ");
	}

	Phase stringToPhase(const std::string& text)
	{
		std::string cleaned = String::trim(String::toLower(text), " \t\f\v\r\n");
		cleaned = String::replaceAll(cleaned, "\"", "");
		// Runs of spaces are passed over like a single one.
		std::vector<std::string> words = String::split(cleaned, " ");
		if (words.empty())
			throw ParamException("No phase found in '" + text + "'");
		if (words.size() == 1)
			return detail::singleStringToPhase(words.front());
		return detail::multiStringToPhase(std::move(words));
	}

	namespace detail
	{
		Phase singleStringToPhase(const std::string& word)
		{
			static const std::array<std::pair<const char*, Phase>, 6> forms = {{
			    {"train", Phase::Training},
			    {"training", Phase::Training},
			    {"validation", Phase::Validation},
			    {"inference", Phase::Inference},
			    {"test", Phase::Inference},
			    {"always", Phase::Always},
			}};
			if (auto v = lookup(word, forms))
				return *v;
			throw ParamException("Unknown phase '" + word + "', supported are ['training', 'validation', 'inference', 'always']");
		}

		Phase multiStringToPhase(std::vector<std::string> words)
		{
			int bits = 0;
			for (const auto& w : words)
				bits |= static_cast<int>(singleStringToPhase(w));
			return static_cast<Phase>(bits);
		}
	} // namespace detail

	std::string modelTypeToString(ModelType type)
	{
		static const std::array<const char*, 2> names = {"RandomForest", "NeuralNetwork"};
		return textOf(type, names, 0, "unknown");
	}

	ModelType stringToModelType(const std::string& text)
	{
		static const std::array<std::pair<const char*, ModelType>, 2> forms = {{
		    {"randomforest", ModelType::RandomForest},
		    {"neuralnetwork", ModelType::NeuralNetwork},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		throw ParamException("Unknown model type '" + text + "', supported are ['RandomForest', 'NeuralNetwork']");
	}

	std::string predictionOutputToString(PredictionOutput output)
	{
		static const std::array<const char*, 6> names = {"Unknown", "Vector", "Image", "Keypoints", "BoundingBoxes", "Tensor"};
		return textOf(output, names, -1, "Unknown");
	}

	PredictionOutput stringToPredictionOutput(const std::string& text)
	{
		static const std::array<std::pair<const char*, PredictionOutput>, 6> forms = {{
		    {"unknown", PredictionOutput::Unknown},
		    {"vector", PredictionOutput::Vector},
		    {"image", PredictionOutput::Image},
		    {"keypoints", PredictionOutput::Keypoints},
		    {"boundingboxes", PredictionOutput::BoundingBoxes},
		    {"tensor", PredictionOutput::Tensor},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		throw ParamException("Unknown prediction output '" + text +
		                     "', supported are ['Unknown', 'Vector', 'Image', 'Keypoints', 'BoundingBoxes', 'Tensor']");
	}

	std::string elementTypeToString(ElementType type)
	{
		static const std::array<const char*, 5> names = {"Image", "BoundingBox", "Keypoint", "Vector", "Tensor"};
		return textOf(type, names, 0, "Unknown");
	}

	ElementType stringToElementType(const std::string& text)
	{
		static const std::array<std::pair<const char*, ElementType>, 5> forms = {{
		    {"image", ElementType::Image},
		    {"boundingbox", ElementType::BoundingBox},
		    {"keypoint", ElementType::Keypoint},
		    {"vector", ElementType::Vector},
		    {"tensor", ElementType::Tensor},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		throw ParamException("Unknown element type '" + text + "', supported are ['Image', 'BoundingBox', 'Keypoint', 'Vector', 'Tensor']");
	}

	std::string predictionTypeToString(PredictionType type)
	{
		static const std::array<const char*, 4> names = {"Unknown", "Classification", "Regression", "ObjectDetection"};
		return textOf(type, names, -1, "Unknown");
	}

	PredictionType stringToPredictionType(const std::string& text)
	{
		static const std::array<std::pair<const char*, PredictionType>, 4> forms = {{
		    {"unknown", PredictionType::Unknown},
		    {"classification", PredictionType::Classification},
		    {"regression", PredictionType::Regression},
		    {"objectdetection", PredictionType::ObjectDetection},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		throw ParamException("Unknown prediction type '" + text +
		                     "', supported are ['Unknown', 'Classification', 'Regression', 'ObjectDetection']");
	}

	std::string interleaveModeToString(InterleaveMode mode)
	{
		static const std::array<const char*, 3> names = {"Alternate", "Proportional", "Unknown"};
		return textOf(mode, names, 0, "Unknown");
	}

	InterleaveMode stringToInterleaveMode(const std::string& text)
	{
		static const std::array<std::pair<const char*, InterleaveMode>, 2> forms = {{
		    {"alternate", InterleaveMode::Alternate},
		    {"proportional", InterleaveMode::Proportional},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		// The interleaving loader turns Unknown into its own error; here it is only reported.
		QV_LOG_WARN("", "{}", "Unknown interleave mode '" + text + "', supported are ['Alternate', 'Proportional']");
		return InterleaveMode::Unknown;
	}

	std::string resetCriterionToString(ResetCriterion criterion)
	{
		static const std::array<const char*, 4> names = {"Fixed", "Smallest", "Largest", "Unknown"};
		return textOf(criterion, names, 0, "Unknown");
	}

	ResetCriterion stringToResetCriterion(const std::string& text)
	{
		static const std::array<std::pair<const char*, ResetCriterion>, 3> forms = {{
		    {"fixed", ResetCriterion::Fixed},
		    {"smallest", ResetCriterion::Smallest},
		    {"largest", ResetCriterion::Largest},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		QV_LOG_WARN("", "{}", "Unknown reset criterion mode '" + text + "', supported are ['Fixed', 'Smallest', 'Largest']");
		return ResetCriterion::Unknown;
	}

	std::string paramUnitToString(ParamUnit unit)
	{
		static const std::array<const char*, 3> names = {"MM", "Fraction", "Voxel"};
		return textOf(unit, names, 0, "");
	}

	ParamUnit stringToParamUnit(const std::string& text)
	{
		static const std::array<std::pair<const char*, ParamUnit>, 3> forms = {{
		    {"mm", ParamUnit::MM},
		    {"fraction", ParamUnit::Fraction},
		    {"voxel", ParamUnit::Voxel},
		}};
		if (auto v = lookup(text, forms))
			return *v;
		throw std::runtime_error("Unknown param unit '" + text + "', supported are ['MM', 'Fraction', 'Voxel']");
	}
} // namespace Quorvane::ML
