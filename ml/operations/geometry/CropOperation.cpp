/*
 * Cuts each frame of a set to a box and collects the pieces in a new set. It works in two passes:
 * the first resolves one box per frame against that frame's own size, the second does the cutting.
 * Frames of different sizes may thus get different boxes from the same parameters.
 */
#include "ml/operations/geometry/CropOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/patching/FrameKernels.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	CropOperation::CropOperation(const Eigen::Vector3i& size, const Eigen::Vector3i& offset)
	    : Operation("CropOperation", ProcessingPolicy::Everything)
	{
		p_size = size;
		p_offset = offset;
	}

	void CropOperation::resolve(const Eigen::Vector3i& dims, Eigen::Vector3i& n, Eigen::Vector3i& o) const
	{
		// The box helper reports a misfit as text; an empty text means that n and o now hold the
		// resolved size and offset.
		if (const std::string error = Patching::resolveBox(dims, p_size.value(), p_offset.value(), n, o); !error.empty())
			throwOperationError(error);
	}

	std::shared_ptr<SharedImageSet> CropOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		return cropImages(*images);
	}

	std::unique_ptr<SharedImageSet> CropOperation::cropImages(const SharedImageSet& images) const
	{
		// Every frame is validated before the first is cut, so a bad frame leaves no partial result.
		std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>> boxes;
		for (const auto& frame : images.images())
		{
			Eigen::Vector3i n, o;
			resolve(frame->descriptor().dimensions(), n, o);
			boxes.emplace_back(n, o);
		}

		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		const ImageMath::DeviceStrategy device = deviceFor(&images);
		if (device == ImageMath::GPU)
			requireOpenGl();
		for (int i = 0; i < images.size(); ++i)
		{
			// Boxes were stored in frame order, so index i pairs each frame with its own box.
			const auto& [n, o] = boxes[size_t(i)];
			output->add(Patching::cropFrame(*images.get(i), n, o, device));
		}
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(CropOperation);
