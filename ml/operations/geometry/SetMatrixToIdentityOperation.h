#pragma once

#include "ml/framework/MatrixBasedOperation.h"

namespace Quorvane::ML
{
	/// Gives every image the identity matrix and maps keypoints and boxes of the same item by the inverse of the
	/// image matrix they had, so that they stay on the same voxels (registered as "SetMatrixToIdentity").
	class SetMatrixToIdentityOperation : public MatrixBasedOperation
	{
	public:
		SetMatrixToIdentityOperation();

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		/// The inverse of the collected matrix of image i, or the identity without one.
		Eigen::Matrix4d opMatrix(int index) const override;
		bool keepSameCenter() const override { return false; }
	};
} // namespace Quorvane::ML
