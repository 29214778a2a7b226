#include "ml/operations/geometry/ResampleOperation.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	ResampleOperation::ResampleOperation(const Eigen::Vector3d& resolution, bool preserveExtent)
	    : Operation("ResampleOperation", ProcessingPolicy::Everything)
	    , m_resampler(std::make_unique<ImageResampler>())
	{
		p_resolution = resolution;
		p_preserveExtent = preserveExtent;
	}

	ResampleOperation::ResampleOperation(double resolution, bool preserveExtent)
	    : ResampleOperation(Eigen::Vector3d::Constant(resolution), preserveExtent)
	{
	}

	ResampleOperation::~ResampleOperation() = default;

	namespace
	{
		std::string negativeResolution(const Eigen::Vector3d& r)
		{
			return Operation::negativeValueError("resolution", {r.x(), r.y(), r.z()});
		}
	} // namespace

	bool ResampleOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		// Refused here, before anything runs: a negative spacing is no resolution, not one to pass over.
		if (const std::string error = negativeResolution(p_resolution.value()); !error.empty())
		{
			QV_LOG_ERROR(logCategory(), "{}", error);
			return false;
		}
		return true;
	}

	std::shared_ptr<SharedImageSet> ResampleOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		Eigen::Vector3d r = p_resolution.value();
		bool planar = true;
		for (const auto& frame : images->images())
			planar = planar && frame->descriptor().dimension() == 2;
		// The slice axis of two-dimensional frames is not resampled, whatever its target says.
		if (planar)
			r.z() = 1.0;
		if (const std::string error = negativeResolution(r); !error.empty())
			throwOperationError(error);
		if (!(r.x() > 0.0) || !(r.y() > 0.0) || !(r.z() > 0.0))
		{
			warnOperationUnexpectedBehaviour("Target resolution is 0 in one dimensions. Returning image without resampling.");
			return images;
		}
		const auto [imageAlgorithm, labelAlgorithm] = m_resampler->algorithms();
		for (ImageResamplingAlgorithm* algorithm : {imageAlgorithm, labelAlgorithm})
		{
			algorithm->setTargetSpacing(r);
			algorithm->p_preserveExtent = p_preserveExtent.value();
		}
		return m_resampler->resample(*images, nullptr, deviceFor(images.get()));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ResampleOperation);
