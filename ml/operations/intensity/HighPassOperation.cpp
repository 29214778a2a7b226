#include "ml/operations/intensity/HighPassOperation.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/imagemath/ImageMath.h"
#include "host/imagemath/algorithms/GlFilterSet.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		/// Whether the filter gave one frame, or one per input frame, each of the input frame's extent.
		bool fitsInput(const SharedImageSet* filtered, const SharedImageSet& input)
		{
			if (!filtered || (filtered->size() != 1 && filtered->size() != input.size()))
				return false;
			for (int i = 0; i < input.size(); ++i)
			{
				const ImageDescriptor& a = input.get(i)->descriptor();
				const ImageDescriptor& b = filtered->get(filtered->size() == 1 ? 0 : i)->descriptor();
				if (a.width != b.width || a.height != b.height || a.slices != b.slices || a.channels != b.channels)
					return false;
			}
			return true;
		}
	} // namespace

	HighPassOperation::HighPassOperation(int halfKernelSize)
	    : IntensityOperation("HighPassOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_halfKernelSize = halfKernelSize;
	}

	std::string HighPassOperation::parameterError() const
	{
		const int half = p_halfKernelSize.value();
		return half < 0 ? fmt::format("Parameter 'half_kernel_size' must not be negative, got {}", half) : std::string();
	}

	DeviceSupport HighPassOperation::supportedDevices() const
	{
		// The filter is the host's GPU filter set: an explicit CPU run is refused.
		// The text reads after the operation's name; the settings it can run with follow.
		return DeviceSupport::refusingCpu("HighPass was forced to run on CPU but is not implemented for that yet. It runs with 'device' "
		                                  "left out (GPUIfOpenGl) or set to GPUIfGlImage or ForceGPU.");
	}

	std::shared_ptr<SharedImageSet> HighPassOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		const ImageMath::DeviceStrategy device = deviceFor(images.get());
		// Every frame, not only the last: a wider one further up would otherwise be changed all the same.
		for (const auto& frame : images->images())
			if (frame->descriptor().channels > 4)
				throwOperationError("HighPassOperation doesn't apply on images with more than 4 channels");
		prepareInputForDevice(*images, device);

		DataList data;
		data.add(images.get());
		Properties request;
		request.setParam("mode", int(GlFilterSet::Smoothing));
		request.setParam("halfKernelSize", p_halfKernelSize.value());
		Log::ErrorTrail trail;
		std::optional<OwningDataList> output = AlgorithmUtils::execute<GlFilterSet>(data, request, nullptr);
		// A status the run helper lets through (unknown) may still come without an image set.
		std::unique_ptr<SharedImageSet> lowPass = output ? output->extractFirstImage() : nullptr;
		if (!fitsInput(lowPass.get(), *images))
			throwOperationError("Failed to execute algorithm" + trail.cause());

		ImageMath::Array<SharedImageSet> x(*images);
		x = x - ImageMath::Array<const SharedImageSet>(*lowPass);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(HighPassOperation);
