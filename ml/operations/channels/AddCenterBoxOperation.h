#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::ML
{
	/// Appends a mask channel to every frame (registered as "AddCenterBox"): 1 inside an axis-aligned box of
	/// 2 · "box_half_width" pixels per axis centred in the frame (clipped at its border), 0 elsewhere. Each frame's
	/// box follows its own size. The result holds the input's intensities followed by the mask, in float (double
	/// for double and 32-bit integer inputs); the input is left as it is.
	class AddCenterBoxOperation : public Operation
	{
	public:
		explicit AddCenterBoxOperation(int boxHalfWidth = 0);

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// The box of a frame of these dimensions: per axis from max(n / 2 − w, 0) up to min(n / 2 + w, n), exclusive.
		struct Box
		{
			Eigen::Vector3i lower;
			Eigen::Vector3i upper;
		};
		static Box centerBox(const Eigen::Vector3i& dimensions, int halfWidth);

		OperationParameter<int> p_boxHalfWidth{"box_half_width", 0, this, ParamRequired::Yes};

	private:
		std::shared_ptr<SharedImageSet> addOnGpu(const SharedImageSet& images) const;
		std::shared_ptr<SharedImageSet> addOnCpu(const SharedImageSet& images) const;
	};
} // namespace Quorvane::ML
