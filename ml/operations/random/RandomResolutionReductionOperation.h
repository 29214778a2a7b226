#pragma once

#include "ml/operations/geometry/ResolutionReductionOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane::ML
{
	/// A resolution loss of random strength (registered as "RandomResolutionReduction"): an applied call draws
	/// each target spacing in single precision between the reference's current spacing s (the largest over its
	/// frames) and max(s, "max_spacing"), so detail is only ever lost. A set with a frame of fewer than three
	/// dimensions keeps its z spacing and draws no z.
	class RandomResolutionReductionOperation : public RandomOperation<ResolutionReductionOperation>
	{
	public:
		explicit RandomResolutionReductionOperation(const Eigen::Vector3d& maxSpacing = Eigen::Vector3d::Zero(), double probability = 1.0);
		~RandomResolutionReductionOperation() override;

		using RandomOperation<ResolutionReductionOperation>::randomizeOperation;
		/// Draws nothing without an image reference that holds frames.
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;

		OperationParameter<Eigen::Vector3d> p_maxSpacing{"max_spacing", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
