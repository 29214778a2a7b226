#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <string>

namespace Quorvane::ML
{
	/// Brings the voxel axes of 3-D images as close as axis swaps and flips allow to the directions of a
	/// right-handed "coordinate_system" (LPS, RAS, LAI or RPI; blanks and case do not matter), in place
	/// (registered as "StandardizeImageAxes"). The voxels are reordered exactly by the host's bake, and the new
	/// matrix keeps every voxel at its world position. 2-D images are left alone with a warning.
	///
	/// A rejected coordinate text leaves the previous one in place. Every frame is checked before the first is
	/// baked, and the set changes only once every frame is baked.
	class StandardizeImageAxesOperation : public Operation
	{
	public:
		explicit StandardizeImageAxesOperation(const std::string& coordinateSystem = "LPS");

		bool doesNotModifyInput() const override { return false; }
		DeviceSupport supportedDevices() const override { return DeviceSupport::cpuAndGpu(true); }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// The sign matrix of a valid, sanitised coordinate system ("LPS" gives the identity).
		static Eigen::Matrix3d targetMatrix(const std::string& system);

		OperationParameter<std::string> p_coordinateSystem{"coordinate_system", "LPS", this, ParamRequired::No};

	private:
		void onCoordinateSystemChanged();

		/// The last accepted value, restored when a new one is rejected.
		std::string m_accepted = "LPS";
	};
} // namespace Quorvane::ML
