/*
 * Splits a single volume into planes with the extraction algorithm, run on the CPU along the axis
 * that the base class works out. An empty or null set comes back as it is, and the planes are
 * expected together in one image set.
 */
#include "ml/operations/geometry/ConvertVolumeToSlicesOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ExtractImagesFromVolumeAlgorithm.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	ConvertVolumeToSlicesOperation::ConvertVolumeToSlicesOperation(const std::string& axis)
	    : SliceVolumeConversion("ConvertVolumeToSlicesOperation", axis)
	{
	}

	DeviceSupport ConvertVolumeToSlicesOperation::supportedDevices() const
	{
		// This text has a leading blank, unlike the other conversion's.
		return DeviceSupport::cpuOnly(std::string(" ") + notImplementedOnGpu, true);
	}

	std::shared_ptr<SharedImageSet> ConvertVolumeToSlicesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// Empty sets have already returned, so exactly one frame gets past this check.
		if (images->size() >= 2)
			throwOperationError("Cannot process image set with multiple images");
		const int axis = axisOnCpu();
		ExtractImagesFromVolumeAlgorithm extract(images.get());
		extract.p_axis = axis;
		extract.compute();
		auto sets = extract.takeOutput().extractAllImages(Data::UNKNOWN, Data::NA);
		// More than one set counts as a failure too, since only the first is returned.
		if (extract.status() != Algorithm::Success || sets.size() != 1)
			throwOperationError("Error in slice extraction");
		return std::move(sets.front());
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ConvertVolumeToSlicesOperation);
