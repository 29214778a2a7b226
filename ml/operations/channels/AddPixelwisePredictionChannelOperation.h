#pragma once

#include "ml/Operation.h"

#include <memory>
#include <string>

namespace Quorvane::ML
{
	class ImageResampler;
	class MachineLearningModel;

	/// Runs a pixelwise model on the images and appends its prediction as further channels (registered as
	/// "AddPixelwisePredictionChannel"): the prediction is resampled onto each input frame's grid and merged after
	/// the input's channels (as MergeChannelsAlgorithm merges). The model is made from "config_path" on the first
	/// call and kept. The input is left as it is.
	class AddPixelwisePredictionChannelOperation : public Operation
	{
	public:
		explicit AddPixelwisePredictionChannelOperation(const std::string& configPath = "");
		~AddPixelwisePredictionChannelOperation() override;

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// The model once the first call made it; null before.
		const MachineLearningModel* model() const { return m_model.get(); }

		OperationParameter<std::string> p_configPath{"config_path", "", this, ParamRequired::Yes};

	private:
		mutable std::unique_ptr<MachineLearningModel> m_model;
		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
