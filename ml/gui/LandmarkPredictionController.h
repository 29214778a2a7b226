#pragma once

#include "host/gui/DefaultAlgorithmController.h"

namespace Quorvane::ML
{
	class LandmarkPredictionAlgorithm;

	/// The panel of the landmark prediction: the host's default panel that, after each run, styles the new
	/// point clouds of the application's annotations (point size 10, one palette colour each, shown in slice
	/// views only for 2-D images), puts them under the input image and, for a 2-D image, hides the volume view.
	class LandmarkPredictionController : public DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		explicit LandmarkPredictionController(LandmarkPredictionAlgorithm* algorithm);

	public slots:
		void onCompute() override;

	private:
		LandmarkPredictionAlgorithm* m_algorithm;
	};
} // namespace Quorvane::ML
