/*
 * Sets one target size on both algorithms of a resampler, chooses the device and lets the
 * resampler build the result. The size is written into algorithms that the operation keeps between
 * calls, so even the const processImages changes shared state.
 */
#include "ml/operations/geometry/ResampleDimsOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	ResampleDimsOperation::ResampleDimsOperation(const Eigen::Vector3i& targetDims)
	    : Operation("ResampleDimsOperation", ProcessingPolicy::Everything)
	    , m_resampler(std::make_unique<ImageResampler>())
	{
		p_targetDims = targetDims;
	}

	ResampleDimsOperation::~ResampleDimsOperation() = default;

	std::shared_ptr<SharedImageSet> ResampleDimsOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		const Eigen::Vector3i dims = p_targetDims.value();
		// Checked before the input: no value leaves an axis as it is.
		if (dims.minCoeff() <= 0)
			throwOperationError("Incorrect 'target_dims' parameter");
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// Both get the size, because this method does not decide which of them handles the set.
		const auto [imageAlgorithm, labelAlgorithm] = m_resampler->algorithms();
		imageAlgorithm->setTargetDimensions(dims);
		labelAlgorithm->setTargetDimensions(dims);

		ImageMath::DeviceStrategy device = deviceFor(images.get());
		const int targetDimension = dims.z() >= 2 ? 3 : 2;
		// A single frame, the one get(-1) returns, stands for the whole set in this test.
		const ImageDescriptor& current = images->get(-1)->descriptor();
		// A single row counts as 1 here, while a target is at least 2: resampling 64 x 1 x 1 to 32
		// x 1 x 1 compares 2 with 1 and so leaves the GPU.
		const int inputDimension = current.slices > 1 ? 3 : (current.height > 1 ? 2 : 1);
		if (device != ImageMath::CPU && targetDimension != inputDimension)
		{
			warnOperationUnexpectedBehaviour("Changing the image dimensionality (resampling a 3D image to a single slice) is not "
			                                 "supported on the GPU - falling back to the CPU");
			device = ImageMath::CPU;
		}
		return m_resampler->resample(*images, nullptr, device);
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ResampleDimsOperation);
