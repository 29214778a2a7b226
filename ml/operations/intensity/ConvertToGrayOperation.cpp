#include "ml/operations/intensity/ConvertToGrayOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <map>
#include <utility>

namespace Quorvane::ML
{
	ConvertToGrayOperation::ConvertToGrayOperation()
	    : Operation("ConvertToGrayOperation", ProcessingPolicy::EverythingButLabels)
	{
	}

	ConvertToGrayOperation::~ConvertToGrayOperation() = default;

	std::shared_ptr<SharedImageSet> ConvertToGrayOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		bool colour = false;
		for (const auto& frame : images->images())
			colour = colour || frame->descriptor().channels >= 2;
		if (!colour)
			return images;

		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		const ImageMath::DeviceStrategy cap = device == ImageMath::GPU ? ImageMath::Any : ImageMath::CPU;
		std::shared_ptr<SharedImageSet> grey = newFramesLike(
		    *images,
		    [](const SharedImage& frame)
		    {
			    ImageDescriptor d = frame.descriptor();
			    d.channels = 1;
			    return d;
		    },
		    device);

		// Frames of one channel count are assigned together (their divisor is the same), so that the CPU computes
		// them side by side; the sets of the groups select every frame.
		std::map<int, std::pair<SharedImageSet, SharedImageSet>> groups;
		for (int i = 0; i < images->size(); ++i)
		{
			auto& [sources, targets] = groups[images->get(i)->descriptor().channels];
			sources.add(images->getShared(i));
			targets.add(grey->getShared(i));
			grey->get(i)->setDeformation(images->get(i)->deformation());
		}
		for (auto& [channels, group] : groups)
		{
			ImageMath::Array<SharedImageSet> target(group.second);
			const ImageMath::Array<const SharedImageSet> source(group.first);
			target = (source.channelSum() / ImageMath::Scalar<float>(float(channels))).capStrategy(cap);
		}
		return grey;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ConvertToGrayOperation);
