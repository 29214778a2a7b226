/*
 * Stacks the frames of a set into one volume by running the combining algorithm on the CPU. The
 * axis comes from the base class, and the run must yield exactly one data item holding at least
 * one image set, else the operation throws.
 */
#include "ml/operations/geometry/ConvertSlicesToVolumeOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/CombineImagesAsVolumeAlgorithm.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	ConvertSlicesToVolumeOperation::ConvertSlicesToVolumeOperation(const std::string& axis)
	    : SliceVolumeConversion("ConvertSlicesToVolumeOperation", axis)
	{
	}

	DeviceSupport ConvertSlicesToVolumeOperation::supportedDevices() const
	{
		return DeviceSupport::cpuOnly(notImplementedOnGpu, true);
	}

	std::shared_ptr<SharedImageSet> ConvertSlicesToVolumeOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images || images->size() <= 1)
			return images;
		const int axis = axisOnCpu();
		// The first frame's z spacing goes in as the plane distance; reading img(0) relies on the
		// size check above.
		CombineImagesAsVolumeAlgorithm combine(images.get(), images->img(0)->descriptor().spacing.z());
		combine.p_axis = axis;
		combine.compute();
		OwningDataList output = combine.takeOutput();
		// A failed run is reported, not passed on as an empty result.
		auto sets = output.size() == 1 ? output.extractAllImages(Data::UNKNOWN, Data::NA) : decltype(output.extractAllImages())();
		if (combine.status() != Algorithm::Success || sets.empty())
			throwOperationError("Error in volume recombination");
		return std::move(sets.front());
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ConvertSlicesToVolumeOperation);
