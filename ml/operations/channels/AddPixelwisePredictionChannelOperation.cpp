/*
 * Feeds the images to a model and joins the resulting image to them as extra channels. Each step
 * works on the result of the one before: predict, resample onto the input's grid, merge. A missing
 * result at any of them raises an operation error instead of returning the images without the
 * prediction. The model is made on the first non-empty call and reused by later ones.
 */
#include "ml/operations/channels/AddPixelwisePredictionChannelOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/MergeChannelsAlgorithm.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"
#include "ml/inference/MachineLearningModel.h"

namespace Quorvane::ML
{
	AddPixelwisePredictionChannelOperation::AddPixelwisePredictionChannelOperation(const std::string& configPath)
	    : Operation("AddPixelwisePredictionAsChannelOperation", ProcessingPolicy::EverythingButLabels)
	    , m_resampler(std::make_unique<ImageResampler>())
	{
		p_configPath.setType(PropertiesDetail::Path);
		p_configPath = configPath;
	}

	AddPixelwisePredictionChannelOperation::~AddPixelwisePredictionChannelOperation() = default;

	std::shared_ptr<SharedImageSet> AddPixelwisePredictionChannelOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// m_model is mutable so that this const method can keep it. A path changed later has no
		// effect while a model is held, whereas after a failed creation the next call tries again.
		if (!m_model)
		{
			m_model = MachineLearningModel::create(p_configPath.value(), PredictionOutput::Image);
			if (!m_model)
				throwOperationError("Could not create the model");
		}
		std::unique_ptr<SharedImageSet> prediction = m_model->predict(*images);
		if (!prediction || prediction->empty())
			throwOperationError("Error during prediction");

		const ImageMath::DeviceStrategy device = prepareInputForDevice(*prediction);
		// Merging puts channels side by side pixel for pixel, so the prediction must first be
		// brought to the grid of the input frames.
		std::unique_ptr<SharedImageSet> resampled = m_resampler->resample(*prediction, images.get(), device);
		if (!resampled || resampled->empty())
			throwOperationError("Could not resample the prediction onto the input images");

		// A failed merge is an error here: an empty result would leave the field without images.
		MergeChannelsAlgorithm merge(images.get(), resampled.get());
		merge.compute();
		std::unique_ptr<SharedImageSet> merged = merge.takeOutput().extractFirstImage();
		if (!merged)
			throwOperationError("Could not merge the prediction with the input channels");
		return merged;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AddPixelwisePredictionChannelOperation);
