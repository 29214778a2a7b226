#pragma once

#include "ml/operations/padding/PadToTargetOperation.h"

namespace Quorvane::ML
{
	/// Pads every frame of an image set evenly so that each dimension becomes a multiple of a divisor given
	/// per axis (registered as "PadDimsToNextMultiple"); see PadToTargetOperation.
	class PadDimsToNextMultipleOperation : public PadToTargetOperation
	{
	public:
		explicit PadDimsToNextMultipleOperation(const Eigen::Vector3i& dimensionDivisor = Eigen::Vector3i::Ones(),
		                                        PaddingMode paddingMode = PaddingMode::Mirror,
		                                        std::optional<double> paddingValue = std::nullopt,
		                                        std::optional<PaddingMode> labelPaddingMode = std::nullopt,
		                                        std::optional<uint8_t> labelPaddingValue = std::nullopt, bool allowDimensionChange = true);

		/// Throws "Dimension divisors must be strictly positive." for a divisor below one.
		void checkParams() const override;
		/// The smallest multiples of the divisors that are not below the dimensions.
		Eigen::Vector3i calculateTargetDims(const Eigen::Vector3i& dimensions) const;

		OperationParameter<Eigen::Vector3i>& p_dimensionDivisor = p_axes; // "dimension_divisor"

	protected:
		Eigen::Vector3i targetOf(const Eigen::Vector3i& dimensions) const override { return calculateTargetDims(dimensions); }
	};
} // namespace Quorvane::ML
