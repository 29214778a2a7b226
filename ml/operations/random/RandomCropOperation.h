#pragma once

#include "ml/operations/geometry/CropOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane::ML
{
	/// Crops at random (registered as "RandomCrop"): component i of "crop_range" is the largest fraction of axis
	/// i that may go, each end losing at most half of it. An applied call draws, in single precision, the
	/// fractions cut at the lower ends of x, y and z, then at the upper ends, from the reference image's
	/// dimensions (z stays whole on a 2-D image). Fractions outside [0, 1] are refused at configuration.
	class RandomCropOperation : public RandomOperation<CropOperation>
	{
	public:
		explicit RandomCropOperation(const Eigen::Vector3d& cropRange = Eigen::Vector3d::Zero(), double probability = 1.0);

		using RandomOperation<CropOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		OperationParameter<Eigen::Vector3d> p_cropRange{"crop_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
