#include "ml/operations/intensity/SoftmaxOperation.h"

#include "host/gl/GlImage.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/operations/ShaderUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quorvane::ML
{
	namespace
	{
		/// The softmax of every pixel of C interleaved float channels, in double precision. Up to 8 channels the
		/// exponentials are kept from the sum to the write; beyond, they are evaluated again.
		void softmaxOnCpu(float* data, int64_t pixels, int channels)
		{
			if (channels <= 0)
				return;
			constexpr int kKept = 8;
#pragma omp parallel for schedule(static)
			for (int64_t p = 0; p < pixels; ++p)
			{
				float* v = data + p * channels;
				double largest = v[0];
				for (int c = 1; c < channels; ++c)
					largest = std::max(largest, double(v[c]));
				double e[kKept];
				double sum = 0.0;
				for (int c = 0; c < channels; ++c)
				{
					const double x = std::exp(double(v[c]) - largest);
					if (c < kKept)
						e[c] = x;
					sum += x;
				}
				for (int c = 0; c < channels; ++c)
					v[c] = static_cast<float>((c < kKept ? e[c] : std::exp(double(v[c]) - largest)) / sum);
			}
		}
	} // namespace

	SoftmaxOperation::SoftmaxOperation()
	    : Operation("SoftmaxOperation", ProcessingPolicy::Everything)
	{
	}

	std::shared_ptr<SharedImageSet> SoftmaxOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		for (const auto& frame : images->images())
			if (frame->descriptor().pixelType != PixelType::Float)
				throwOperationError("Input image is not float");
		prepareInputForDevice(*images);
		if (deviceFor(images.get()) != ImageMath::CPU)
		{
			requireOpenGl();
			auto output = images->clone(SharedImageSet::CloneWithoutFrames);
			for (const auto& frame : images->images())
			{
				const ImageDescriptor& d = frame->descriptor();
				output->add(std::make_shared<SharedImage>(
				    std::shared_ptr<GpuImage>(std::make_shared<GlImage>(PixelType::Float, d.width, d.height, d.slices, d.channels))));
			}
			// Each image gets the program of its own dimension and channel count.
			output = ShaderUtils::invokeGLShader(*images, std::move(output), "QuorvaneML/SoftmaxOperation.frag", "");
			if (!output)
				throwOperationError("The softmax shader produced no images");
			for (int i = 0; i < images->size(); ++i)
				images->get(i)->setGl(output->get(i)->sharedGl());
			return images;
		}
		if (computingDevice() == ComputingDevice::ForceGPU)
			throwOperationError("Cannot force run on GPU with image channels > 4");
		for (const auto& frame : images->images())
		{
			const ImageDescriptor& d = frame->descriptor();
			softmaxOnCpu(static_cast<float*>(frame->mem()->data()), int64_t(d.width) * d.height * d.slices, d.channels);
			frame->setDirtyMem();
		}
		return images;
	}

	std::shared_ptr<SharedImageSet> SoftmaxOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML
