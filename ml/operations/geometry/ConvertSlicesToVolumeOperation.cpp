#include "ml/operations/geometry/ConvertSlicesToVolumeOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/CombineImagesAsVolumeAlgorithm.h"
#include "ml/operations/geometry/GridAxes.h"

namespace Quorvane::ML
{
	ConvertSlicesToVolumeOperation::ConvertSlicesToVolumeOperation(const std::string& axis)
	    : Operation("ConvertSlicesToVolumeOperation", ProcessingPolicy::Everything)
	{
		p_axis = axis;
	}

	std::shared_ptr<SharedImageSet> ConvertSlicesToVolumeOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images || images->size() <= 1)
			return images;
		const int axis = GridAxes::conversionAxis(*this, p_axis.value());
		GridAxes::requireCpu(*this, "was forced to run on GPU but is not implemented for that yet.");
		CombineImagesAsVolumeAlgorithm combine(images.get(), images->img(0)->descriptor().spacing.z());
		combine.p_axis = axis;
		combine.compute();
		OwningDataList output = combine.takeOutput();
		if (combine.status() != Algorithm::Success || output.size() != 1)
			throwOperationError("Error in volume recombination");
		auto sets = output.extractAllImages(Data::UNKNOWN, Data::NA);
		if (sets.empty())
			throwOperationError("Error in volume recombination");
		return std::move(sets.front());
	}

	std::shared_ptr<BoundingBoxSet> ConvertSlicesToVolumeOperation::processBoxes(std::shared_ptr<BoundingBoxSet>) const
	{
		throwOperationError("This operation does not support bounding boxes yet.");
	}

	std::shared_ptr<KeypointSet> ConvertSlicesToVolumeOperation::processPoints(std::shared_ptr<KeypointSet>) const
	{
		throwOperationError("This operation does not support points yet.");
	}
} // namespace Quorvane::ML
