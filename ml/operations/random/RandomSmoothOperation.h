#pragma once

#include "ml/operations/intensity/SmoothOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <optional>
#include <string>

namespace Quorvane::ML
{
	/// Gaussian smoothing with a random half kernel size (registered as "RandomSmooth"): an applied call draws,
	/// in double precision and whatever the data, one size for all axes ("isotropic") or one per axis x, y, z,
	/// between the bounds of "half_kernel_bounds"; in pixel units the upper limit is the upper bound + 1.
	class RandomSmoothOperation : public RandomOperation<SmoothOperation>
	{
	public:
		explicit RandomSmoothOperation(const Eigen::Vector2d& halfKernelBounds = Eigen::Vector2d(1.0, 1.0), bool kernelSizeInMm = false,
		                               bool isotropic = true, double probability = 1.0);
		~RandomSmoothOperation() override;

		using RandomOperation<SmoothOperation>::randomizeOperation;
		/// Raises an OperationException, before anything is drawn or smoothed, when "half_kernel_bounds" has no value.
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		OperationParameter<std::optional<Eigen::Vector2d>> p_halfKernelBounds{"half_kernel_bounds", Eigen::Vector2d(1.0, 1.0), this};
		OperationParameter<bool> p_isotropic{"isotropic", true, this};
	};
} // namespace Quorvane::ML
