/*
 * Blurs detail by a resampling round trip: the frames go to the coarser spacing in one pass and
 * back onto their recorded grids in a second. Both passes share one resampler, whose image and
 * label algorithms hold the target spacing as state, so it is set on each call before the first
 * pass.
 */
#include "ml/operations/geometry/ResolutionReductionOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	ResolutionReductionOperation::ResolutionReductionOperation(const Eigen::Vector3d& targetSpacing)
	    : Operation("ResolutionReductionOperation", ProcessingPolicy::EverythingButLabels)
	    , m_resampler(std::make_unique<ImageResampler>())
	{
		p_targetSpacing = targetSpacing;
	}

	ResolutionReductionOperation::~ResolutionReductionOperation() = default;

	std::shared_ptr<SharedImageSet> ResolutionReductionOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const Eigen::Vector3d spacing = p_targetSpacing.value();
		// The negated comparison also rejects a minimum that is NaN.
		if (!(spacing.minCoeff() > 0.0))
			throwOperationError("'target_spacing' must be positive");
		const ImageMath::DeviceStrategy device = deviceFor(images.get());
		const auto [imageAlgorithm, labelAlgorithm] = m_resampler->algorithms();
		imageAlgorithm->setTargetSpacing(spacing);
		labelAlgorithm->setTargetSpacing(spacing);
		// The input's own frames are the way back: their grids are read, never their pixels.
		const std::vector<ImageDescriptorWorld> grids = ImageResampler::descriptorsOf(images.get());
		// The empty grid list leaves the output grid to the spacing set above: 100 voxels of 1 mm
		// become about 50 at 2 mm.
		std::unique_ptr<SharedImageSet> low = m_resampler->resample(*images, std::vector<ImageDescriptorWorld>{}, device);
		if (!low)
			return nullptr;
		return m_resampler->resample(*low, grids, device);
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ResolutionReductionOperation);
