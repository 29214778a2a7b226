#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>
#include <utility>
#include <vector>

namespace Quorvane
{
	class ImageDescriptor;
}

namespace Quorvane::ML
{
	/// Fills axis-aligned boxes of every image of a set, in place, with constant values (registered as
	/// "CutOut"). Box j has size "size"[j] and its first voxel at "offset"[j] (millimetres, fractions of the
	/// image dimensions or voxels, by "size_units" and "offset_units") and gets "fill_value"[j] in every
	/// channel, stored like any image-math value (rounded and saturated for integer pixels). Boxes thinner than a
	/// voxel grow to one, boxes reaching beyond an image are clipped to it (both with a warning), and on a 2-D
	/// image a box covers the one slice. Every box of every image is worked out before the first is filled.
	class CutOutOperation : public Operation
	{
	public:
		explicit CutOutOperation(const std::vector<Eigen::Vector3d>& sizes = {Eigen::Vector3d::Ones()},
		                         const std::vector<Eigen::Vector3d>& offsets = {Eigen::Vector3d::Zero()},
		                         std::vector<float> fillValues = {0.0f}, ParamUnit sizeUnits = ParamUnit::MM,
		                         ParamUnit offsetUnits = ParamUnit::Voxel);

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// (offset, size) in voxels of every box on an image of the descriptor, inside the image.
		std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>> voxelBoxes(const ImageDescriptor& image) const;

		OperationParameter<std::vector<Eigen::Vector3d>> p_size{"size", {}, this, ParamRequired::Yes};
		OperationParameter<ParamUnit> p_sizeUnits{"size_units", ParamUnit::MM, this};
		OperationParameter<std::vector<Eigen::Vector3d>> p_offset{"offset", {}, this, ParamRequired::Yes};
		OperationParameter<ParamUnit> p_offsetUnits{"offset_units", ParamUnit::Voxel, this};
		OperationParameter<std::vector<float>> p_fillValue{"fill_value", {}, this, ParamRequired::Yes};

	private:
		/// Whole voxels of a length in a unit along each axis, truncated toward zero.
		Eigen::Vector3i toVoxels(const Eigen::Vector3d& value, ParamUnit unit, const ImageDescriptor& image, const char* unsupported) const;
	};
} // namespace Quorvane::ML
