#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <vector>

namespace Quorvane::ML
{
	/// Crops every image to a convex region around its centre (registered as "PolyCrop"): voxels outside become
	/// intensity 0 in every channel. Each point p of "points", in a frame where every image spans -1 to 1 along
	/// each axis, cuts along the plane through p perpendicular to the direction from the centre to p; a voxel at
	/// normalised position X stays when X·p < |p|². Points of norm 1e-6 or less (or with NaN) cut nothing.
	class PolyCropOperation : public Operation
	{
	public:
		explicit PolyCropOperation(std::vector<Eigen::Vector3d> points = {});

		bool doesNotModifyInput() const override { return true; }
		/// A cropped copy of the set (also for no effective point); a null or empty set is returned as it is.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<std::vector<Eigen::Vector3d>> p_points{"points", {}, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
