#pragma once

#include "ml/operations/geometry/DeformationOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

namespace Quorvane::ML
{
	/// Deforms with random control-point displacements (registered as "RandomDeformation"): an applied call
	/// draws, for every control point of the twin's lattice in order, x, y and z uniformly within
	/// ±"max_abs_displacement" (x and y only, z = 0, for a 2-D reference, whose lattice has no z subdivisions for
	/// that call). "num_subdivisions", "padding_mode" and "adjust_size" are the twin's keys.
	class RandomDeformationOperation : public RandomOperation<DeformationOperation>
	{
	public:
		RandomDeformationOperation(const Eigen::Vector3i& numSubdivisions = Eigen::Vector3i::Ones(), float maxAbsDisplacement = 1.0f,
		                           PaddingMode paddingMode = PaddingMode::Zero, float probability = 1.0f, bool adjustSize = false);

		using RandomOperation<DeformationOperation>::process;
		/// The wrapper's call; the twin's subdivisions are as configured again afterwards, so a 2-D item does
		/// not take the z subdivisions from later volumes.
		void process(DataItem& item) override;
		using RandomOperation<DeformationOperation>::randomizeOperation;
		void randomizeOperation(const DataElement* reference) override;

		OperationParameter<float> p_maxAbsDisplacement{"max_abs_displacement", 1.0f, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
