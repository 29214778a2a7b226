#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Cuts every frame of an image set to a box given by size and offset (registered as "Crop").
	/// A size of -1 runs to the end of the frame; a negative offset counts back from the end.
	/// The cut-out keeps the world position of every voxel.
	class CropOperation : public Operation
	{
	public:
		explicit CropOperation(const Eigen::Vector3i& size = Eigen::Vector3i::Zero(),
		                       const Eigen::Vector3i& offset = Eigen::Vector3i::Zero());

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		/// The cut-out of every frame as a new set with the input's attributes and components; the input is
		/// left as it is. Every frame is validated before the first is cut.
		std::unique_ptr<SharedImageSet> cropImages(const SharedImageSet& images) const;

		/// The box of one frame with the operation's size and offset resolved against its dimensions;
		/// throws the operation's errors for a box that does not fit.
		void resolve(const Eigen::Vector3i& dimensions, Eigen::Vector3i& size, Eigen::Vector3i& offset) const;

		OperationParameter<Eigen::Vector3i> p_size{"size", Eigen::Vector3i::Zero(), this, ParamRequired::Yes, "crop_size"};
		OperationParameter<Eigen::Vector3i> p_offset{"offset", Eigen::Vector3i::Zero(), this, ParamRequired::Yes, "crop_offset"};
	};
} // namespace Quorvane::ML
