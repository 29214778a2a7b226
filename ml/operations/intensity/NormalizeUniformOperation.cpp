/*
 * Stretches each channel of a frame from its own extremes onto the configured bounds.
 * processImages reads frame i of the input and writes frame i of the output; these are the same
 * frame when the set is already float, and otherwise a new one from MakeFloatOperation. The
 * caller's set is therefore changed in one case and left alone in the other.
 */
#include "ml/operations/intensity/NormalizeUniformOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/MakeFloatOperation.h"

namespace Quorvane::ML
{
	NormalizeUniformOperation::NormalizeUniformOperation(float min, float max)
	    : IntensityOperation("NormalizeUniformOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_min = min;
		p_max = max;
	}

	bool NormalizeUniformOperation::configure(const Properties& properties)
	{
		if (properties.contains("apply_to_label"))
		{
			bool applyToLabel = false;
			// A value that is present but unreadable fails the configuration rather than counting
			// as false.
			if (!properties.param("apply_to_label", applyToLabel))
			{
				QV_LOG_ERROR(logCategory(), "Parameter 'apply_to_label' could not be parsed, please check the syntax");
				return false;
			}
			logDeprecatedParam("apply_to_label", "processing_policy");
			// Set before the base's configuration runs, so that a policy read there replaces this
			// one.
			setProcessingPolicy(applyToLabel ? ProcessingPolicy::Everything : ProcessingPolicy::EverythingButLabels);
		}
		return IntensityOperation::configure(properties);
	}

	std::string NormalizeUniformOperation::parameterError() const
	{
		const std::string error = finiteError("min", p_min.value());
		return error.empty() ? finiteError("max", p_max.value()) : error;
	}

	std::shared_ptr<SharedImageSet> NormalizeUniformOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		// Non-float frames are read once and written as new float frames; the input stays as it was.
		std::shared_ptr<SharedImageSet> output = allFloat(*images) ? images : MakeFloatOperation::newFloatFrames(*images, device);

		const float lo = p_min.value(), hi = p_max.value();
		const double span = double(hi - lo);
		for (int i = 0; i < images->size(); ++i)
		{
			ImageMath::Array<const SharedImage> x(*images->get(i));
			// Both extremes are stored as vectors before anything is written, which the in-place
			// case needs because target then overwrites x.
			const Eigen::VectorXd m = x.min(), M = x.max();
			Eigen::VectorXd k(m.size());
			// For bounds 0 and 1 and a channel from 50 to 250, k is 1 / 200 = 0.005, and 150
			// becomes 0.5.
			for (Eigen::Index c = 0; c < m.size(); ++c)
				k[c] = M[c] != m[c] ? span / (M[c] - m[c]) : 0.0;
			ImageMath::Array<SharedImage> target(*output->get(i));
			target = (x - m) * k + lo;
		}
		setWindowLevel(*output, span, (double(hi + lo)) * 0.5);
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(NormalizeUniformOperation);
