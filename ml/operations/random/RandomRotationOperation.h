#pragma once

#include "ml/operations/geometry/RotationOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

namespace Quorvane::ML
{
	/// A rotation by random Euler angles (registered as "RandomRotation"): an applied call draws, in single
	/// precision and in degrees, x in [-rx, rx] and y in [-ry, ry] for a 3-D reference only (else both are 0),
	/// then z in [-rz, rz], r = "angles_range". The one set of angles serves every selected element.
	class RandomRotationOperation : public RandomOperation<RotationOperation>
	{
	public:
		explicit RandomRotationOperation(const Eigen::Vector3d& anglesRange = Eigen::Vector3d::Zero(), bool adjustSize = false,
		                                 bool applyNow = true, double probability = 1.0);
		~RandomRotationOperation() override;

		/// "angles_range" is three numbers, or one number a for (0, 0, a); anything else, or none, fails. A
		/// component that is not finite is refused.
		bool configure(const Properties& properties) override;
		Properties configuration() const override;
		using RandomOperation<RotationOperation>::randomizeOperation;
		/// Draws nothing without a reference element.
		void randomizeOperation(const DataElement* reference) override;

		OperationParameter<Eigen::Vector3d> p_anglesRange{"angles_range", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
