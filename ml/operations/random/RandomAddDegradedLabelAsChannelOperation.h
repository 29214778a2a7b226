#pragma once

#include "ml/operations/labels/AddDegradedLabelAsChannelOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane::ML
{
	/// The degraded-label channel with random blobs, inversion and dilation (registered as
	/// "RandomAddDegradedLabelAsChannel"); it runs on every item. For each item, from the single input image
	/// (the one non-target image field that "apply_to" admits), it draws in this order: whether to invert
	/// ("probability_invert"), whether there are no blobs ("probability_no_blobs"), else the blob count n from a
	/// Poisson distribution of mean "mean_num_blobs", then for every frame n points uniform in the frame's extent
	/// box around its centre (x, y, z), then the dilation within "dilation_range", rounded to whole pixels as
	/// the twin dilates. The item and the range are checked before anything is drawn or set. "blob_radius" and
	/// "only_positive" are the twin's keys.
	class RandomAddDegradedLabelAsChannelOperation : public RandomOperation<AddDegradedLabelAsChannelOperation>
	{
	public:
		RandomAddDegradedLabelAsChannelOperation(float blobRadius = 5.0f, float probabilityNoBlobs = 0.1f, float probabilityInvert = 0.0f,
		                                         float meanNumBlobs = 100.0f, bool onlyPositive = false,
		                                         const Eigen::Vector2d& dilationRange = Eigen::Vector2d::Zero());

		/// The wrapper's configuration; a configured "probability" is set back to 1.
		bool configure(const Properties& properties) override;
		using RandomOperation<AddDegradedLabelAsChannelOperation>::randomizeOperation;
		void randomizeOperation(const DataItem& item) override;
		/// Probabilities within [0, 1], a mean that is a number of at least 0, finite dilation bounds.
		std::string parameterError() const override;

		OperationParameter<float> p_probabilityNoBlobs{"probability_no_blobs", 0.1f, this};
		OperationParameter<float> p_probabilityInvert{"probability_invert", 0.2f, this};
		OperationParameter<float> p_meanNumBlobs{"mean_num_blobs", 100.0f, this};
		OperationParameter<Eigen::Vector2d> p_dilationRange{"dilation_range", Eigen::Vector2d::Zero(), this};
	};
} // namespace Quorvane::ML
