#pragma once

#include "ml/operations/geometry/CutOutOperation.h"
#include "ml/operations/random/RandomOperation.h"

#include <Eigen/Core>

namespace Quorvane::ML
{
	/// Cuts out a random number of boxes of random sizes, places and fill values (registered as "RandomCutOut").
	/// An applied call draws, from the reference image: the number of boxes within "cutout_number_range" (both
	/// ends included), every fill value within "cutout_value_range", every size within the size bounds (made
	/// millimetres from "cutout_size_units"), then every offset in voxels such that the box lies in the image.
	/// Bounds below the spacing or beyond the image are widened with a warning.
	class RandomCutOutOperation : public RandomOperation<CutOutOperation>
	{
	public:
		RandomCutOutOperation(const Eigen::Vector3d& sizeLower = Eigen::Vector3d::Zero(),
		                      const Eigen::Vector3d& sizeUpper = Eigen::Vector3d::Zero(),
		                      const Eigen::Vector2f& valueRange = Eigen::Vector2f::Zero(),
		                      const Eigen::Vector2i& numberRange = Eigen::Vector2i::Zero(), ParamUnit sizeUnits = ParamUnit::MM,
		                      double probability = 1.0);

		using RandomOperation<CutOutOperation>::randomizeOperation;
		/// Nothing changes without a reference that holds images; every range is checked before the first draw.
		void randomizeOperation(const DataElement* reference) override;
		std::string parameterError() const override;
		/// Why the sampler cannot draw from the count and value ranges (the text it throws), or empty.
		std::string rangeRefusal() const;

		OperationParameter<Eigen::Vector3d> p_sizeLower{"cutout_size_lower", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector3d> p_sizeUpper{"cutout_size_upper", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector2f> p_valueRange{"cutout_value_range", Eigen::Vector2f::Zero(), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector2i> p_numberRange{"cutout_number_range", Eigen::Vector2i::Zero(), this, ParamRequired::Yes};
		OperationParameter<ParamUnit> p_sizeUnits{"cutout_size_units", ParamUnit::MM, this};
	};
} // namespace Quorvane::ML
