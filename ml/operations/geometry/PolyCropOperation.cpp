#include "ml/operations/geometry/PolyCropOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <cmath>

namespace Quorvane::ML
{
	PolyCropOperation::PolyCropOperation(std::vector<Eigen::Vector3d> points)
	    : Operation("PolyCropOperation", ProcessingPolicy::Everything)
	{
		p_points = std::move(points);
	}

	std::shared_ptr<SharedImageSet> PolyCropOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		using namespace ImageMath;
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// The copy is what gets written, so it is the one brought to the chosen device.
		std::shared_ptr<SharedImageSet> result(images->clone());
		prepareInputForDevice(*result);
		std::vector<std::pair<Eigen::Vector3d, double>> planes;
		for (const Eigen::Vector3d& p : p_points.value())
		{
			const double length = std::sqrt((p.x() * p.x() + p.y() * p.y()) + p.z() * p.z());
			if (length > 1e-6)
				planes.emplace_back(p / length, length);
		}
		for (const auto& frame : result->images())
		{
			// Normalised position X = 2·((i + 0.5) / n − 0.5) per axis; 0 along the slice axis of a plane.
			const auto normalised = Scalar<int>(2) * (makeCoordinates(*frame, CoordinateType::Texture) - Scalar<double>(0.5));
			const int channels = frame->descriptor().channels;
			Array<SharedImage> target(*frame);
			for (const auto& [normal, length] : planes)
			{
				// One mask value per voxel, read by every channel.
				const auto inside = (normalised * ChannelWiseScalar<double, 3>(normal)).channelSum() < Scalar<double>(length);
				target = target * inside.cast<float>().streamChannels(channels);
			}
		}
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(PolyCropOperation);
