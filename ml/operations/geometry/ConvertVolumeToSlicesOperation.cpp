#include "ml/operations/geometry/ConvertVolumeToSlicesOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ExtractImagesFromVolumeAlgorithm.h"
#include "ml/operations/geometry/GridAxes.h"

namespace Quorvane::ML
{
	ConvertVolumeToSlicesOperation::ConvertVolumeToSlicesOperation(const std::string& axis)
	    : Operation("ConvertVolumeToSlicesOperation", ProcessingPolicy::Everything)
	{
		p_axis = axis;
	}

	std::shared_ptr<SharedImageSet> ConvertVolumeToSlicesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		if (images->size() >= 2)
			throwOperationError("Cannot process image set with multiple images");
		const int axis = GridAxes::conversionAxis(*this, p_axis.value());
		GridAxes::requireCpu(*this, " was forced to run on GPU but is not implemented for that yet.");
		ExtractImagesFromVolumeAlgorithm extract(images.get());
		extract.p_axis = axis;
		extract.compute();
		auto sets = extract.takeOutput().extractAllImages(Data::UNKNOWN, Data::NA);
		if (extract.status() != Algorithm::Success || sets.size() != 1)
			throwOperationError("Error in slice extraction");
		return std::move(sets.front());
	}

	std::shared_ptr<BoundingBoxSet> ConvertVolumeToSlicesOperation::processBoxes(std::shared_ptr<BoundingBoxSet>) const
	{
		throwOperationError("This operation does not support bounding boxes yet.");
	}

	std::shared_ptr<KeypointSet> ConvertVolumeToSlicesOperation::processPoints(std::shared_ptr<KeypointSet>) const
	{
		throwOperationError("This operation does not support points yet.");
	}
} // namespace Quorvane::ML
