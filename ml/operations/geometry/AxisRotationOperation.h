#pragma once

#include "ml/framework/MatrixBasedOperation.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class BakeTransformationAlgorithm;
}

namespace Quorvane::ML
{
	/// Turns every image of a set on its own pixel grid by quarter turns about named axes, step after step
	/// (registered as "AxisRotation"): step i turns by "angles"[i] degrees (0, ±90, ±180, ±270) about
	/// "axes"[i] ("x", "y" or "z", either case). At every image point y the turned image holds the content
	/// that was at R·y, R the product of the steps' rotations; dimensions and spacing turn along, matrices
	/// stay, and keypoints and boxes of the item follow the pixels. Every step is checked before any pixel
	/// moves, and a frame is turned in one pass.
	class AxisRotationOperation : public MatrixBasedOperation
	{
	public:
		explicit AxisRotationOperation(std::vector<std::string> axes = {}, std::vector<int> angles = {});
		~AxisRotationOperation() override;

		/// False for a bad axis name, or for lists of different length while both are required.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		/// The product of the steps' rotations (each new step on the right); while an item is processed, that
		/// turn of frame `index` on its grid, in world axes.
		Eigen::Matrix4d opMatrix(int index) const override;

		OperationParameter<std::vector<std::string>> p_axes{"axes", {}, this, ParamRequired::Yes};
		OperationParameter<std::vector<int>> p_angles{"angles", {}, this, ParamRequired::Yes};

	private:
		/// Checks every step and multiplies their rotations; with `planar` x and y steps are refused.
		Eigen::Matrix3d rotation(bool planar) const;

		mutable std::unique_ptr<BakeTransformationAlgorithm> m_bake;
	};
} // namespace Quorvane::ML
