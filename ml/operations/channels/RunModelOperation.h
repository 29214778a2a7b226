#pragma once

#include "ml/Operation.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	class MachineLearningModel;

	/// Runs a whole model (pre-processing, engine, post-processing) as one step and adds its outputs to the item
	/// as new fields (registered as "RunModel"). A model expecting the single field "Input" gets the field that
	/// "apply_to" names, or the item's only field when that is an image; other models get their input fields by
	/// name. The model is loaded at the first call and kept.
	class RunModelOperation : public Operation
	{
	public:
		explicit RunModelOperation(const std::string& configPath = "");
		~RunModelOperation() override;

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		OperationParameter<std::string> p_configPath{"config_path", "", this, ParamRequired::Yes};

	private:
		std::unique_ptr<MachineLearningModel> m_model;
	};
} // namespace Quorvane::ML
