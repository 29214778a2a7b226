// Resampling of one oriented patch: the CPU path and the seam of the GPU path.

#include "host/core/Log.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/data/ImageSetUtils.h"
#include "ml/framework/ComputingDevice.h"
#include "ml/samplers/OrientedROISampler.h"

#include <Eigen/LU>

#include <atomic>
#include <mutex>

namespace Quorvane::ML
{
	namespace
	{
		// OpenGL wrap codes of the texture sampler.
		constexpr int kClampToBorder = 0x812D;
		constexpr int kMirroredRepeat = 0x8370;
		constexpr int kClampToEdge = 0x812F;

		std::atomic<bool> g_paddingWarningGiven{false};

		std::mutex g_gpuSamplerMutex;
		OrientedROISampler::GpuSampler& gpuSamplerSlot()
		{
			static OrientedROISampler::GpuSampler sampler;
			return sampler;
		}
		OrientedROISampler::GpuSampler currentGpuSampler()
		{
			std::lock_guard<std::mutex> lock(g_gpuSamplerMutex);
			return gpuSamplerSlot();
		}

		Eigen::Matrix4d invertPlacement(const Eigen::Matrix4d& placement)
		{
			const Eigen::FullPivLU<Eigen::Matrix4d> lu(placement);
			if (!placement.allFinite() || !lu.isInvertible())
				throw ImageSamplersException("The placement matrix cannot be inverted.");
			return lu.inverse();
		}
	} // namespace

	void OrientedROISampler::setGpuSampler(GpuSampler sampler)
	{
		std::lock_guard<std::mutex> lock(g_gpuSamplerMutex);
		gpuSamplerSlot() = std::move(sampler);
	}

	OrientedROISampler::GlWrap OrientedROISampler::applyPaddingToGlSampler(PaddingMode mode)
	{
		if (mode != PaddingMode::Zero && !g_paddingWarningGiven.exchange(true))
			QV_LOG_WARN(
			    "", "The padding mode used to be ignored by the sampler and was always padding with zeros. If you are specifying another "
			        "padding mode, be aware that the behaviour might have changed.");
		GlWrap wrap;
		switch (mode)
		{
		case PaddingMode::Zero:
			wrap.wrap = kClampToBorder;
			wrap.border = Eigen::Vector4f::Zero();
			break;
		case PaddingMode::Mirror:
			wrap.wrap = kMirroredRepeat;
			break;
		case PaddingMode::Clamp:
			wrap.wrap = kClampToEdge;
			break;
		}
		return wrap;
	}

	std::string OrientedROISampler::samplingProgramDefines(InterpolationMode interpolation, bool filter3D)
	{
		return std::string(interpolation == InterpolationMode::Nearest ? "#define NEAREST_NEIGHBOR\n" : "") +
		       (filter3D ? "#define FILTER_3D\n" : "#define FILTER_2D\n");
	}

	Eigen::Matrix4d OrientedROISampler::overallSamplingMatrix(const Eigen::Vector3d& inputExtent, const Eigen::Vector3d& outputExtent,
	                                                          const Eigen::Matrix4d& imageMatrix, const Eigen::Matrix4d& placement)
	{
		Eigen::Matrix4d outFrame = Eigen::Matrix4d::Identity();
		outFrame.topLeftCorner<3, 3>() = outputExtent.asDiagonal();
		outFrame.block<3, 1>(0, 3) = -0.5 * outputExtent;
		Eigen::Matrix4d inTexture = Eigen::Matrix4d::Identity();
		inTexture.topLeftCorner<3, 3>() = inputExtent.cwiseInverse().asDiagonal();
		inTexture.block<3, 1>(0, 3).setConstant(0.5);
		return inTexture * imageMatrix * invertPlacement(placement) * outFrame;
	}

	std::shared_ptr<SharedImage> OrientedROISampler::sample(const SharedImageSet& images, const Eigen::Matrix4d& imageMatrix,
	                                                        const Eigen::Matrix4d& placement, const Eigen::Vector3i& size,
	                                                        const Eigen::Vector3d& spacing, InterpolationMode interpolation,
	                                                        PaddingMode padding) const
	{
		const bool gpu = shouldRunOnGPU(computingDevice(), &images, true, [](std::string&&) {});
		const GpuSampler gpuSampler = gpu ? currentGpuSampler() : GpuSampler();
		// Without an installed GPU back end the CPU path serves every device.
		if (!gpuSampler)
			return sampleCPU(images, placement, size, spacing, interpolation, padding);

		const GlWrap wrap = applyPaddingToGlSampler(padding);
		std::optional<OwningDataList> list = AlgorithmUtils::executeBatchedChannels(
		    images,
		    [&](SharedImageSet& batch) -> std::optional<OwningDataList>
		    {
			    const SharedImage* focus = batch.img(-1);
			    ImageDescriptor target = focus->descriptor();
			    target.setDimensions(size);
			    target.setSpacing(spacing, target.isMetric);
			    const Eigen::Matrix4d overall =
			        overallSamplingMatrix(focus->descriptor().extent(), target.extent(), imageMatrix, placement);
			    std::shared_ptr<SharedImage> output = gpuSampler(*focus, target, overall, interpolation, wrap);
			    if (!output)
				    return std::nullopt;
			    auto set = std::make_unique<SharedImageSet>(output);
			    set->setMatrix(placement, 0);
			    return OwningDataList(std::move(set));
		    });
		if (!list)
			return nullptr;
		auto* first = dynamic_cast<SharedImageSet*>(list->get(0));
		if (!first)
			return nullptr;
		std::shared_ptr<SharedImage> result = first->getShared(-1);
		result->setModality(images.modality());
		return result;
	}

	std::shared_ptr<SharedImage> OrientedROISampler::sampleCPU(const SharedImageSet& images, const Eigen::Matrix4d& placement,
	                                                           const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
	                                                           InterpolationMode interpolation, PaddingMode padding) const
	{
		const SharedImage& focus = *images.img(-1);
		ImageDescriptorWorld target = focus.descriptorWorld();
		target.descriptor.setDimensions(size);
		target.descriptor.setSpacing(spacing, target.descriptor.isMetric);
		target.matrixToWorld = invertPlacement(placement);
		if (padding != PaddingMode::Zero)
			throwOperationError("OrientedROISampler in CPU mode only supports zero padding");

		// Label maps are never interpolated.
		const InterpolationMode mode = isSemanticSegmentationMap(images) ? InterpolationMode::Nearest : interpolation;
		std::shared_ptr<SharedImage> result = ImageResamplingAlgorithm::resample(focus, target, mode);
		result->setMatrix(placement);
		return result;
	}
} // namespace Quorvane::ML
