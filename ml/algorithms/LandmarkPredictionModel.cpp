// The landmark prediction's access to the plug-in's model driver.
#include "host/core/Log.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"

namespace Quorvane::ML
{
	LandmarkPredictionAlgorithm::ModelFactory defaultLandmarkModelFactory()
	{
		return [](const std::string&) -> std::unique_ptr<LandmarkPredictionAlgorithm::Model>
		{
			QV_LOG_ERROR("ML.MachineLearningModel", "Could not instantiate ML model");
			return nullptr;
		};
	}
} // namespace Quorvane::ML
