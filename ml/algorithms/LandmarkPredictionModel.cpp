// The landmark prediction's access to the plug-in's model driver.
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"
#include "ml/inference/MachineLearningModel.h"
#include "ml/inference/ModelConfiguration.h"

namespace Quorvane::ML
{
	namespace
	{
		/// A model configuration file run through MachineLearningModel, its output taken as an image.
		class DriverModel : public LandmarkPredictionAlgorithm::Model
		{
		public:
			explicit DriverModel(std::unique_ptr<MachineLearningModel> model)
			    : m_model(std::move(model))
			{
			}
			void setProgress(Progress* progress) override { m_model->setProgress(progress); }
			std::unique_ptr<SharedImageSet> predict(const SharedImageSet& input) override { return m_model->predict(input); }
			std::map<std::string, std::vector<std::string>> labelNames() const override
			{
				return m_model->config() ? m_model->config()->labelNames() : std::map<std::string, std::vector<std::string>>{};
			}

		private:
			std::unique_ptr<MachineLearningModel> m_model;
		};
	} // namespace

	LandmarkPredictionAlgorithm::ModelFactory defaultLandmarkModelFactory()
	{
		return [](const std::string& configPath) -> std::unique_ptr<LandmarkPredictionAlgorithm::Model>
		{
			// The driver logs why when it cannot be made.
			std::unique_ptr<MachineLearningModel> model = MachineLearningModel::create(configPath, PredictionOutput::Image);
			if (!model)
				return nullptr;
			return std::make_unique<DriverModel>(std::move(model));
		};
	}
} // namespace Quorvane::ML
