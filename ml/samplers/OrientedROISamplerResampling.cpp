// Resampling of one oriented patch on the CPU or on the GPU.

#include "host/core/Log.h"
#include "host/gl/GlImage.h"
#include "host/gl/Program.h"
#include "host/gl/Sampler.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/support/ComputingDevice.h"
#include "ml/samplers/OrientedROISampler.h"

#include <Eigen/LU>

#include <atomic>

namespace Quorvane::ML
{
	namespace
	{
		// Resamples an image set through one placement into a single patch that carries the
		// placement as its matrix. The entry point sample chooses the device: the CPU path hands a
		// target geometry to the host's resampler, while the GPU path renders channel batch by
		// channel batch and returns the focus image of the combined result. A placement maps world
		// to patch but sampling runs from patch to input, so both paths invert it and throw if
		// that is impossible. GPU programs are built on first use and kept in m_programs for later
		// calls.
		const char* const kOrientedROISamplerResamplingCategory = "ML.OrientedROISampler";

		// Shared by all samplers of the process. The atomic exchange lets just one thread see the
		// old false value and log the warning, and zero padding never reaches it, so it does not
		// use the warning up.
		std::atomic<bool> g_paddingWarningGiven{false};

		// Throws on a singular or non-finite matrix, so that no NaN coordinates reach the
		// resampling.
		Eigen::Matrix4d invertPlacement(const Eigen::Matrix4d& placement)
		{
			const Eigen::FullPivLU<Eigen::Matrix4d> lu(placement);
			if (!placement.allFinite() || !lu.isInvertible())
				throw ImageSamplersException("The placement matrix cannot be inverted.");
			return lu.inverse();
		}
	} // namespace

	void OrientedROISampler::applyPaddingToGlSampler(GL::Sampler& sampler, PaddingMode mode)
	{
		if (mode != PaddingMode::Zero && !g_paddingWarningGiven.exchange(true))
			QV_LOG_WARN(
			    "", "The padding mode used to be ignored by the sampler and was always padding with zeros. If you are specifying another "
			        "padding mode, be aware that the behaviour might have changed.");
		switch (mode)
		{
		case PaddingMode::Zero:
			sampler.setWrap(GL::Sampler::ClampToBorder);
			sampler.setBorderColor(Eigen::Vector4f::Zero());
			break;
		case PaddingMode::Mirror:
			sampler.setWrap(GL::Sampler::MirroredRepeat);
			break;
		case PaddingMode::Clamp:
			sampler.setWrap(GL::Sampler::ClampToEdge);
			break;
		}
	}

	std::unique_ptr<GL::ImageProgram> OrientedROISampler::prepareGLProgram(InterpolationMode interpolation, bool is3D)
	{
		try
		{
			return std::make_unique<GL::ImageProgram>("QuorvaneLib/GL/ImageResampling.frag", samplingProgramDefines(interpolation, is3D),
			                                          false, 0, 2);
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR(kOrientedROISamplerResamplingCategory, "{}", e.what());
			return nullptr;
		}
	}

	bool OrientedROISampler::sampleGPU(std::shared_ptr<const GlImage> input, std::shared_ptr<GlImage> output,
	                                   const Eigen::Matrix4d& imageMatrix, const Eigen::Matrix4d& placement,
	                                   InterpolationMode interpolation, PaddingMode padding) const
	{
		if (!input || !output)
			return false;
		const bool is3D = input->texture().is3D();
		// The lookup inserts an empty entry for a new key, and the reference lets the program be
		// built in place.
		std::unique_ptr<GL::ImageProgram>& program = m_programs[{interpolation, is3D}];
		if (!program)
			program = prepareGLProgram(interpolation, is3D);
		if (!program)
		{
			// Removes the empty entry again, so the map keeps only programs that were built and
			// the next call retries. The reference to the program is dead from here on.
			m_programs.erase({interpolation, is3D});
			QV_LOG_ERROR(kOrientedROISamplerResamplingCategory, "Failed to create sampling shader");
			return false;
		}

		const ImageDescriptor& in = input->descriptor();
		const ImageDescriptor& out = output->descriptor();
		// Computed before the program is enabled: a singular placement throws to the caller
		// instead of returning false, and no GL state has to be undone.
		const Eigen::Matrix4d overall = overallSamplingMatrix(in.extent(), out.extent(), imageMatrix, placement);
		try
		{
			program->enable();
			program->setArgument("_inTextureSize", in.dimensions());
			program->setArgument("_outTextureSize", out.dimensions());
			program->setArgument("_overallMatrix", overall);
			GL::Sampler sampler;
			// Must agree with the NEAREST_NEIGHBOR define, which is chosen from the same
			// interpolation mode when the program is built.
			sampler.setFilter(interpolation == InterpolationMode::Nearest ? GL::Sampler::Nearest : GL::Sampler::Linear);
			applyPaddingToGlSampler(sampler, padding);
			// Zero padding gives 0 wherever the input has no voxel, as the CPU path does; only the other modes
			// need the sampler's wrapping outside (with linear filtering, a border would bleed half a texel in).
			program->setArgument("_overrideBoundCheck", padding != PaddingMode::Zero);
			program->setArgument("_texture", input->texture(), &sampler);
			program->setArgument("_facts", Eigen::Vector3i(1, 1, 1));
			program->compute(output->texture());
			program->unbindImages(true);
			program->disable();
		}
		catch (const std::runtime_error& e)
		{
			// Repeats the cleanup of the normal path, so a failed render does not leave its images
			// bound or the program enabled.
			program->unbindImages(true);
			program->disable();
			QV_LOG_ERROR(kOrientedROISamplerResamplingCategory, "{}", e.what());
			return false;
		}
		return true;
	}

	std::string OrientedROISampler::samplingProgramDefines(InterpolationMode interpolation, bool filter3D)
	{
		// Each define ends with a line break because the strings are joined directly. The same two
		// inputs form the key in m_programs; another input that changes the defines would have to
		// join that key, or a wrong program would be reused.
		return std::string(interpolation == InterpolationMode::Nearest ? "#define NEAREST_NEIGHBOR\n" : "") +
		       (filter3D ? "#define FILTER_3D\n" : "#define FILTER_2D\n");
	}

	Eigen::Matrix4d OrientedROISampler::overallSamplingMatrix(const Eigen::Vector3d& inputExtent, const Eigen::Vector3d& outputExtent,
	                                                          const Eigen::Matrix4d& imageMatrix, const Eigen::Matrix4d& placement)
	{
		// Read the product from right to left: output texture to patch millimetres around the
		// centre, to world, to image space, to input texture. With output extent 64, input extent
		// 128, an identity image matrix and a placement centred at x = 10, the output coordinate
		// 0.5 becomes 0, then 10, then 10 / 128 + 0.5 = 0.578.
		Eigen::Matrix4d outFrame = Eigen::Matrix4d::Identity();
		outFrame.topLeftCorner<3, 3>() = outputExtent.asDiagonal();
		outFrame.block<3, 1>(0, 3) = -0.5 * outputExtent;
		Eigen::Matrix4d inTexture = Eigen::Matrix4d::Identity();
		inTexture.topLeftCorner<3, 3>() = inputExtent.cwiseInverse().asDiagonal();
		inTexture.block<3, 1>(0, 3).setConstant(0.5);
		return inTexture * imageMatrix * invertPlacement(placement) * outFrame;
	}

	ImageMath::DeviceStrategy OrientedROISampler::samplingDevice(const SharedImageSet& images) const
	{
		// The empty callback discards the messages resolveDevice hands to it.
		return resolveDevice(computingDevice(), &images, true, [](std::string&&) {});
	}

	std::shared_ptr<SharedImage> OrientedROISampler::sample(const SharedImageSet& images, const Eigen::Matrix4d& imageMatrix,
	                                                        const Eigen::Matrix4d& placement, const Eigen::Vector3i& size,
	                                                        const Eigen::Vector3d& spacing, InterpolationMode interpolation,
	                                                        PaddingMode padding) const
	{
		// imageMatrix is used on the GPU path only; the CPU path takes the geometry from the focus
		// image itself.
		if (samplingDevice(images) == ImageMath::CPU)
			return sampleCPU(images, placement, size, spacing, interpolation, padding);

		requireOpenGl();
		std::optional<OwningDataList> list = AlgorithmUtils::executeBatchedChannels(
		    images,
		    [&](SharedImageSet& batch) -> std::optional<OwningDataList>
		    {
			    SharedImage* focus = batch.img(-1);
			    // Starts from the batch's own descriptor, so the output keeps its other
			    // properties, such as the channel count of this batch, and only size and spacing
			    // change.
			    ImageDescriptor target = focus->descriptor();
			    target.setDimensions(size);
			    target.setSpacing(spacing, target.isMetric);
			    auto output = std::make_shared<GlImage>(target);
			    std::shared_ptr<const GlImage> input = GlImage::of(*focus);
			    if (!sampleGPU(input, output, imageMatrix, placement, interpolation, padding))
				    return std::nullopt;
			    auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::shared_ptr<GpuImage>(output)));
			    set->setMatrix(placement, 0);
			    return OwningDataList(std::move(set));
		    });
		// An empty result means that rendering failed; the caller gets null and must check for it.
		if (!list)
			return nullptr;
		auto* first = dynamic_cast<SharedImageSet*>(list->get(0));
		if (!first)
			return nullptr;
		std::shared_ptr<SharedImage> result = first->getShared(-1);
		// The output images were built from a bare descriptor and texture, so the modality is
		// taken over from the input set here.
		result->setModality(images.modality());
		return result;
	}

	std::shared_ptr<SharedImage> OrientedROISampler::sampleCPU(const SharedImageSet& images, const Eigen::Matrix4d& placement,
	                                                           const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
	                                                           InterpolationMode interpolation, PaddingMode padding) const
	{
		const SharedImage& focus = *images.img(-1);
		// Copied from the focus image so that whatever is not set below stays as in the input.
		ImageDescriptorWorld target = focus.descriptorWorld();
		target.descriptor.setDimensions(size);
		target.descriptor.setSpacing(spacing, target.descriptor.isMetric);
		// The target wants patch to world, the opposite direction of the placement.
		target.matrixToWorld = invertPlacement(placement);
		// The resampler call below takes no padding mode, so mirror and clamp are refused here
		// rather than silently replaced by zeros.
		if (padding != PaddingMode::Zero)
			throwOperationError("OrientedROISampler in CPU mode only supports zero padding");

		// Label maps are never interpolated.
		const InterpolationMode mode = isSemanticSegmentationMap(images) ? InterpolationMode::Nearest : interpolation;
		std::shared_ptr<SharedImage> result = ImageResamplingAlgorithm::resample(focus, target, mode);
		// Stores the placement itself, so the patch carries exactly the given matrix and not one
		// that was inverted twice.
		result->setMatrix(placement);
		return result;
	}
} // namespace Quorvane::ML
