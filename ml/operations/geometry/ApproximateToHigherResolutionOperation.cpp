#include "ml/operations/geometry/ApproximateToHigherResolutionOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kEpsilonMessage = "Parameter 'epsilon' must be greater than 0";

		/// Channels shared by every frame, -1 when they differ.
		int channelsOf(const SharedImageSet& set)
		{
			const int c = set.get(0)->descriptor().channels;
			for (const auto& frame : set.images())
				if (frame->descriptor().channels != c)
					return -1;
			return c;
		}

		/// Frame i of a set, or its only frame.
		const SharedImage& serving(const SharedImageSet& set, int i)
		{
			return *set.get(set.size() == 1 ? 0 : i);
		}
	} // namespace

	ApproximateToHigherResolutionOperation::ApproximateToHigherResolutionOperation(double epsilon)
	    : Operation("ApproximateToHigherResolutionOperation", ProcessingPolicy::EverythingButLabels)
	    , m_resampler(std::make_unique<ImageResampler>())
	{
		p_epsilon = epsilon;
	}

	ApproximateToHigherResolutionOperation::~ApproximateToHigherResolutionOperation() = default;

	bool ApproximateToHigherResolutionOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		if (!(p_epsilon.value() > 0.0))
		{
			QV_LOG_ERROR(logCategory(), "{}", kEpsilonMessage);
			return false;
		}
		return true;
	}

	std::shared_ptr<SharedImageSet> ApproximateToHigherResolutionOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		using namespace ImageMath;
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const SharedImageSet& x = *images;
		const auto* component = x.components().get<ReferenceImageDataComponent>();
		if (!component)
			throwOperationError("no ReferenceImageDataComponent found");
		if (!component->referenceImage())
			throwOperationError("no valid reference in ReferenceImageDataComponent");
		const SharedImageSet& r = *component->referenceImage();
		const double epsilon = p_epsilon.value();
		if (!(epsilon > 0.0))
			throwOperationError(kEpsilonMessage);

		// Everything the kernels rely on is checked before the first one runs.
		const int n = x.size(), m = r.size();
		if (m == 0)
			throwOperationError("no valid reference in ReferenceImageDataComponent");
		if (n != m && n != 1 && m != 1)
			throwOperationError(fmt::format("The {} input frames and the {} reference frames do not pair up", n, m));
		const int cx = channelsOf(x), cr = channelsOf(r);
		if (cx < 0 || cx != cr)
			throwOperationError(
			    fmt::format("Input and reference must have one and the same number of channels (input {}, reference {})", cx, cr));

		const ImageMath::DeviceStrategy device = deviceFor(&x);
		const std::unique_ptr<SharedImageSet> coarseReference = m_resampler->resample(r, &x, device);
		if (!coarseReference)
			throwOperationError("Could not resample the reference onto the input grid");
		const int frames = coarseReference->size();

		// The ratio in float on the input's grids, one frame per pair.
		SharedImageSet ratio;
		for (int i = 0; i < frames; ++i)
		{
			const SharedImage& source = serving(x, i);
			ImageDescriptor d = source.descriptor();
			d.pixelType = PixelType::Float;
			d.shift = 0.0;
			d.scale = 1.0;
			auto frame = std::make_shared<SharedImage>(d);
			frame->setMatrix(source.matrix());
			frame->setModality(source.modality());
			ratio.add(std::move(frame));
		}
		const Array<const SharedImageSet> input(x);
		const Array<const SharedImageSet> below(*coarseReference);
		Array<SharedImageSet> q(ratio);
		q = input / max(below, epsilon);
		q = q * (below >= epsilon).cast<int>();

		const std::unique_ptr<SharedImageSet> fineRatio = m_resampler->resample(ratio, &r, device);
		if (!fineRatio)
			throwOperationError("Could not resample the ratio onto the reference grid");

		std::shared_ptr<SharedImageSet> output;
		if (fineRatio->size() == m)
			output = r.clone();
		else
		{
			output = r.clone(SharedImageSet::CloneWithoutFrames);
			for (int i = 0; i < fineRatio->size(); ++i)
				output->add(std::shared_ptr<SharedImage>(serving(r, i).clone()));
		}
		// The output lives where the reference does, so that the product runs there too.
		for (int i = 0; i < output->size(); ++i)
			if (serving(r, i).hasGl())
				output->get(i)->gl();
		Array<SharedImageSet> y(*output);
		y = y * Array<const SharedImageSet>(*fineRatio);
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ApproximateToHigherResolutionOperation);
