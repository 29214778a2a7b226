/*
 * Holds the axis lookup and the refusals that slice and volume conversions have in common.
 */
#include "ml/operations/geometry/SliceVolumeConversion.h"

#include "ml/operations/geometry/GeometrySupport.h"

namespace Quorvane::ML
{
	SliceVolumeConversion::SliceVolumeConversion(std::string name, const std::string& axis)
	    : Operation(std::move(name), ProcessingPolicy::Everything)
	{
		p_axis = axis;
	}

	int SliceVolumeConversion::axisOnCpu() const
	{
		const int axis = GeometrySupport::conversionAxis(*this, p_axis.value());
		// Called for its check alone, so the result is dropped; a bad axis is reported first.
		deviceFor(nullptr);
		return axis;
	}

	std::shared_ptr<BoundingBoxSet> SliceVolumeConversion::processBoxes(std::shared_ptr<BoundingBoxSet>) const
	{
		// No return follows, as the error call throws.
		throwOperationError("This operation does not support bounding boxes yet.");
	}

	std::shared_ptr<KeypointSet> SliceVolumeConversion::processPoints(std::shared_ptr<KeypointSet>) const
	{
		throwOperationError("This operation does not support points yet.");
	}
} // namespace Quorvane::ML
