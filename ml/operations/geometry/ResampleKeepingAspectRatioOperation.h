#pragma once

#include "ml/operations/geometry/ResampleDimsOperation.h"

#include <atomic>
#include <optional>
#include <string>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Resamples every frame so that its size along one reference axis ("keep_aspect_ratio_wrt": x, y or z)
	/// becomes the target given for that axis, the other axes following in the frame's own proportions unless
	/// a target is given for them too (registered as "ResampleKeepingAspectRatio"). Frames are resampled one by
	/// one through an inner ResampleDims, so frames of different sizes keep their own proportions.
	class ResampleKeepingAspectRatioOperation : public Operation
	{
	public:
		/// Throws OperationException for a combination that checkParams refuses.
		explicit ResampleKeepingAspectRatioOperation(const std::string& keepAspectRatioWrt = "", std::optional<int> x = 1,
		                                             std::optional<int> y = 1, std::optional<int> z = 1);
		~ResampleKeepingAspectRatioOperation() override;

		/// The base configuration's result; throws OperationException for a combination that checkParams refuses.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Throws the reason why the axis and the given targets do not fit together.
		void checkParams() const;
		/// The reference axis ('x', 'y' or 'z'; a single character is taken as it is), none when undecided.
		std::optional<char> determineKeepAspectRatioWrt() const;
		std::optional<int> getTargetDim(char axis) const;
		/// The frame's size along the axis (a frame without slices counts one).
		int getReferenceDim(char axis, const SharedImage& frame) const;

		OperationParameter<std::string> p_keepAspectRatioWrt{"keep_aspect_ratio_wrt", "", this};
		OperationParameter<std::optional<int>> p_targetDimX{"target_dim_x", 1, this};
		OperationParameter<std::optional<int>> p_targetDimY{"target_dim_y", 1, this};
		OperationParameter<std::optional<int>> p_targetDimZ{"target_dim_z", 1, this};

	private:
		int specifiedCount() const;

		std::unique_ptr<ResampleDimsOperation> m_resampleDims;
		/// Process-wide: the advice to use ResampleDims is given once, whichever thread meets it first.
		static std::atomic<bool> m_warningWasShownAboutAllThreeDimsSpecified;
	};
} // namespace Quorvane::ML
