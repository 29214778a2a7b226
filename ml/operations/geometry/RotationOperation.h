#pragma once

#include "ml/framework/MatrixBasedOperation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class BakeTransformationAlgorithm;
}

namespace Quorvane::ML
{
	/// Turns every frame about its centre in world space by three Euler angles in degrees (Pose::eulerToMat;
	/// registered as "Rotation"); keypoints and boxes of the item turn along. By default only the frame
	/// matrices change; with "apply_now" the turned content is resampled back onto each frame's own grid
	/// (directions, spacing, size; grown to hold the whole turned frame with "adjust_size") in a new set, and
	/// the input is left as it was.
	class RotationOperation : public MatrixBasedOperation
	{
	public:
		explicit RotationOperation(const Eigen::Vector3d& angles = Eigen::Vector3d::Zero(), bool adjustSize = false, bool applyNow = true);
		~RotationOperation() override;

		/// "angles" as three numbers, or one number for the third angle; false (after logging) without it.
		bool configure(const Properties& properties) override;
		Properties configuration() const override;
		/// Baking writes a new set; without it the input's matrices change.
		bool doesNotModifyInput() const override { return p_applyNow.value(); }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		/// The same rotation for every frame.
		Eigen::Matrix4d opMatrix(int index) const override;

		OperationParameter<Eigen::Vector3d> p_angles{"angles", Eigen::Vector3d::Zero(), this, ParamRequired::Yes};
		OperationParameter<bool> p_adjustSize{"adjust_size", false, this};
		OperationParameter<bool> p_applyNow{"apply_now", false, this};

	private:
		mutable std::unique_ptr<BakeTransformationAlgorithm> m_bake;
	};
} // namespace Quorvane::ML
