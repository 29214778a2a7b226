#pragma once

#include "ml/operations/padding/PadToTargetOperation.h"

namespace Quorvane::ML
{
	/// Brings every frame of an image set to fixed target dimensions (registered as "PadDims"); see
	/// PadToTargetOperation.
	class PadDimsOperation : public PadToTargetOperation
	{
	public:
		explicit PadDimsOperation(const Eigen::Vector3i& targetDims = Eigen::Vector3i::Ones(),
		                          PaddingMode paddingMode = PaddingMode::Mirror, std::optional<double> paddingValue = std::nullopt,
		                          std::optional<PaddingMode> labelPaddingMode = std::nullopt,
		                          std::optional<uint8_t> labelPaddingValue = std::nullopt, bool allowDimensionChange = true);

		/// Throws "Target dimensions must be strictly positive." for a target below one.
		void checkParams() const override;

		OperationParameter<Eigen::Vector3i>& p_targetDims = p_axes; // "target_dims"

	protected:
		Eigen::Vector3i targetOf(const Eigen::Vector3i& dimensions) const override;
	};
} // namespace Quorvane::ML
