#include "ml/operations/channels/RunModelOperation.h"

#include "host/core/Log.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/inference/EngineConfiguration.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/inference/ModelConfiguration.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	RunModelOperation::RunModelOperation(const std::string& configPath)
	    : Operation("RunModelOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_configPath.setType(PropertiesDetail::Path);
		p_configPath = configPath;
	}

	RunModelOperation::~RunModelOperation() = default;

	void RunModelOperation::process(DataItem& item)
	{
		if (!m_model)
		{
			auto [model, status] = MachineLearningModel::createWithStatus(p_configPath.value(), PredictionOutput::Unknown);
			if (!status.ok() || !model)
				throwOperationError(status.message.value_or(""));
			m_model = std::move(model);
		}
		const std::vector<std::string>& names = m_model->config()->preprocessingInputFields();
		DataItem input = item.clone(DataElement::CloneOptions::EmptyCopy);

		std::optional<std::string> routed;
		const bool singleInput = names.size() == 1 && names[0] == EngineConfiguration::p_defaultInputName;
		if (singleInput)
		{
			if (m_activeFields)
			{
				if (m_activeFields->size() == 1)
					routed = *m_activeFields->begin();
				else
					QV_LOG_ERROR("", "Only a single active field can be used in this Operation, provided that the model expects a "
					                 "single input.");
			}
			else if (item.elements().size() == 1 && item.getIfOnly<ImageElement>())
				routed = item.elements().begin()->first;
		}
		else if (m_activeFields && !m_activeFields->empty())
			warnOperationUnexpectedBehaviour(
			    "Active fields or 'apply_to' can be used only with single input models to select the field to route to the model as "
			    "input. For models expecting more than one input field, active fields will be ignored. Please make sure the input "
			    "item contains the field expected by the model (check 'PreprocessingInputFields' in the config yaml of the model).");

		if (routed)
			input.set(EngineConfiguration::p_defaultInputName, item.elements().at(*routed));
		else
			for (const std::string& name : names)
			{
				if (!item.contains(name))
				{
					std::string expected;
					for (const std::string& n : names)
						expected += (expected.empty() ? "" : ", ") + n;
					throwOperationError(fmt::format("Input data item doesn't contain field '{}'. The fields required by the model "
					                                "specified in {} are: [{}]",
					                                name, m_model->config()->filePath, expected));
				}
				input.set(name, item.elements().at(name));
			}

		DataItem prediction = m_model->predict(input);
		if (prediction.empty())
			throwOperationError("Model prediction is empty.");
		for (const auto& [name, element] : prediction.elements())
		{
			if (item.contains(name))
				throwOperationError(fmt::format("Item already contains field '{}'", name));
			item.set(name, element);
		}
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RunModelOperation);
