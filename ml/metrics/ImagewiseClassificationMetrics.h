#pragma once

#include "host/core/Parameter.h"
#include "ml/metrics/Metric.h"

#include <vector>

namespace Quorvane::ML
{
	/// Scores a classification of whole images: per frame one class index in the prediction and one in the
	/// target (single unsigned 8-bit values, vector elements), giving the frame's confusion matrix (its one 1 at
	/// row target, column prediction) and both indices. Results "confusion_matrix", "prediction" and "target"
	/// (registered as "ImagewiseClassificationMetrics").
	class ImagewiseClassificationMetrics : public Metric
	{
	public:
		struct Results
		{
			Eigen::MatrixXd confusionMatrix;
			int prediction = 0;
			int target = 0;
		};

		explicit ImagewiseClassificationMetrics(int numClasses = 2);
		~ImagewiseClassificationMetrics() override;

		Scheme dataScheme() const override;
		std::vector<FrameResults> compute(const DataItem& item) const override;
		std::string vectorContent() const override { return "the frame's class index, stored in 8 bits"; }

		/// One record per frame; every frame is checked before the first is scored.
		std::vector<Results> computeResults(const SharedImageSet& prediction, const SharedImageSet& target) const;

		Parameter<int> p_numClasses{"num_classes", 2, this};
	};
} // namespace Quorvane::ML
