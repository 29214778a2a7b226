#include "ml/operations/geometry/ResampleOperation.h"

#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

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
		std::vector<double> numbers;
		m_resolutionNumbers = properties.param(p_resolution.name(), numbers) ? int(numbers.size()) : 3;
		// Refused here, before anything runs: a negative spacing is no resolution, not one to pass over.
		return valuesAccepted(negativeResolution(p_resolution.value()));
	}

	Properties ResampleOperation::configuration() const
	{
		Properties p = Operation::configuration();
		// Two numbers are written as they were given, so that a written configuration reads back to the same refusal
		// instead of a slice spacing of 1.
		if (m_resolutionNumbers == 2)
		{
			const std::string& key = p_resolution.name();
			p.setParamText(key, ParamTraits<Eigen::Vector2d>::toText(p_resolution.value().head<2>()), p.paramType(key));
		}
		return p;
	}

	std::shared_ptr<SharedImageSet> ResampleOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		Eigen::Vector3d r = p_resolution.value();
		bool planar = true;
		// A frame of one slice is planar, a single row among them: its extent of 1 in y makes it no volume.
		for (const auto& frame : images->images())
			planar = planar && frame->descriptor().slices == 1;
		// The slice axis of two-dimensional frames is not resampled, whatever its target says.
		if (planar)
			r.z() = 1.0;
		else if (m_resolutionNumbers == 2)
		{
			const auto& frames = images->images();
			const auto volume = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f->descriptor().slices != 1; });
			const Eigen::Vector3d spacing = (*volume)->descriptor().spacing;
			throwOperationError(fmt::format("'resolution' [{}, {}] gives two spacings for a volume of three axes (spacing {} x {} x {}): "
			                                "give three numbers, such as [{}, {}, {}] to keep the slice spacing, or one for every axis",
			                                r.x(), r.y(), spacing.x(), spacing.y(), spacing.z(), r.x(), r.y(), spacing.z()));
		}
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
