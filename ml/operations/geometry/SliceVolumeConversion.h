#pragma once

#include "ml/Operation.h"

#include <string>

namespace Quorvane::ML
{
	/// What the two conversions between 2-D frames and volumes share: the "axis" they work along, CPU only work,
	/// new sets as results, and no keypoints or boxes.
	class SliceVolumeConversion : public Operation
	{
	public:
		bool doesNotModifyInput() const override { return true; }
		/// Throws "This operation does not support bounding boxes yet.".
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
		/// Throws "This operation does not support points yet.".
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;

		OperationParameter<std::string> p_axis{"axis", "z", this};

	protected:
		SliceVolumeConversion(std::string name, const std::string& axis);
		/// The axis number of "axis" (throws for anything but x, y, z), then the device check of the CPU-only
		/// conversion (see supportedDevices).
		int axisOnCpu() const;
	};
} // namespace Quorvane::ML
