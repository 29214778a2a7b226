#include "ml/operations/intensity/AdjustShiftScaleOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>

namespace Quorvane::ML
{
	AdjustShiftScaleOperation::AdjustShiftScaleOperation(std::vector<double> shift, std::vector<double> scale)
	    : IntensityOperation("AdjustShiftScaleOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_shift = std::move(shift);
		p_scale = std::move(scale);
	}

	std::string AdjustShiftScaleOperation::parameterError() const
	{
		std::string error = finiteError("shift", p_shift.value());
		if (error.empty())
			error = finiteError("scale", p_scale.value());
		const auto& scale = p_scale.value();
		if (error.empty() && std::find(scale.begin(), scale.end(), 0.0) != scale.end())
			error = "Parameter 'scale' must not hold 0";
		return error;
	}

	std::string AdjustShiftScaleOperation::listError(int channels) const
	{
		const size_t shifts = p_shift.value().size(), scales = p_scale.value().size();
		if (shifts != 1 && shifts != size_t(channels))
			return "the size of 'shift' must be 1 or match the image channels";
		if (scales != 1 && scales != size_t(channels))
			return "the size of 'scale' must be 1 or match the image channels";
		if (shifts != scales)
			return "the size of 'shift' and 'scale' must be equal";
		return {};
	}

	std::shared_ptr<SharedImageSet> AdjustShiftScaleOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		// Every frame is checked before any is written.
		for (const auto& frame : images->images())
		{
			const std::string error = listError(frame->descriptor().channels);
			if (!error.empty())
				throwOperationError(error);
		}
		prepareInputForDevice(*images);
		ImageMath::Array<SharedImageSet> x(*images);
		const auto& shift = p_shift.value();
		const auto& scale = p_scale.value();
		if (shift.size() == 1)
			x = (x + shift[0]) / scale[0];
		else
			x = (x + shift) / scale;
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AdjustShiftScaleOperation);
