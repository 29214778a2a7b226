#pragma once

#include "ml/Operation.h"

#include <memory>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Carries an image set X computed on a coarse grid onto the grid of the finer reference set R that a
	/// ReferenceImageDataComponent on X names (registered as "ApproximateToHigherResolution"), by ratio
	/// modulation: Y = R · upsampled(Q) with Q = X / max(R↓, ε) where R↓ (R on X's grid) ≥ ε and 0 elsewhere.
	/// Q is kept in float, so integer inputs keep fractional ratios. Y has R's grids, pixel type and channels,
	/// one frame per reference frame (per input frame when R has a single frame). Operands of another pixel
	/// type are read in their own type; a channel count that differs from R's, or frame counts that do not
	/// pair up, are refused before anything is computed. X and R are never changed.
	class ApproximateToHigherResolutionOperation : public Operation
	{
	public:
		explicit ApproximateToHigherResolutionOperation(double epsilon = 1.0);
		~ApproximateToHigherResolutionOperation() override;

		/// False (after logging why) for an ε that is not greater than 0.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<double> p_epsilon{"epsilon", 1.0, this};

	private:
		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
