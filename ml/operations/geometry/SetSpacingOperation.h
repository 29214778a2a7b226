#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane::ML
{
	class MatrixBasedOperation;

	/// Gives the images of a one-frame data item the voxel spacing "spacing" and keeps their matrices
	/// (registered as "SetSpacing"); the image grows or shrinks about its centre, and keypoints and boxes of the
	/// item move with it, staying on their voxels. All selected image fields must share one geometry; everything
	/// is checked before anything changes.
	class SetSpacingOperation : public Operation
	{
	public:
		explicit SetSpacingOperation(const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones());
		~SetSpacingOperation() override;

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return false; }

		OperationParameter<Eigen::Vector3d> p_spacing{"spacing", Eigen::Vector3d::Ones(), this, ParamRequired::Yes};

	private:
		/// Moves keypoints and boxes by the scaling about each frame's centre that the new spacing makes.
		std::unique_ptr<MatrixBasedOperation> m_scaling;
	};
} // namespace Quorvane::ML
