#include "ml/operations/intensity/SoftmaxOperation.h"

#include "host/core/CpuDispatch.h"
#include "host/gl/GlImage.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/ShaderUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quorvane::ML
{
	namespace
	{
		/// The softmax of every pixel of C interleaved float channels, in double precision with the library's
		/// exp. Blocks of pixels go channel by channel, so that the maxima, sums and quotients vectorise; up to 8
		/// channels the exponentials are kept from the sum to the write, beyond they are evaluated again (the
		/// same values). Each pixel's maximum, sum and quotients are formed in the same order as one pixel at a
		/// time would.
		QV_WIDE_TARGET_CLONES void softmaxOnCpu(float* data, int64_t pixels, int channels)
		{
			if (channels <= 0)
				return;
			constexpr int kKept = 8;
			constexpr int64_t kBlock = 64;
			const int64_t blocks = (pixels + kBlock - 1) / kBlock;
			const size_t C = size_t(channels);
#pragma omp parallel for schedule(static)
			for (int64_t b = 0; b < blocks; ++b)
			{
				float* const v = data + size_t(b * kBlock) * C;
				const size_t n = size_t(std::min(kBlock, pixels - b * kBlock));
				double largest[kBlock], sum[kBlock], e[kKept][kBlock];
				for (size_t p = 0; p < n; ++p)
					largest[p] = v[p * C];
				for (size_t c = 1; c < C; ++c)
#pragma omp simd
					for (size_t p = 0; p < n; ++p)
						largest[p] = std::max(largest[p], double(v[p * C + c]));
				std::fill(sum, sum + n, 0.0);
				for (size_t c = 0; c < C; ++c)
				{
					if (c < size_t(kKept))
					{
						double* const kept = e[c];
#pragma omp simd
						for (size_t p = 0; p < n; ++p)
						{
							kept[p] = std::exp(double(v[p * C + c]) - largest[p]);
							sum[p] += kept[p];
						}
					}
					else
#pragma omp simd
						for (size_t p = 0; p < n; ++p)
							sum[p] += std::exp(double(v[p * C + c]) - largest[p]);
				}
				for (size_t c = 0; c < C; ++c)
				{
					if (c < size_t(kKept))
					{
#pragma omp simd
						for (size_t p = 0; p < n; ++p)
							v[p * C + c] = static_cast<float>(e[c][p] / sum[p]);
					}
					else
#pragma omp simd
						for (size_t p = 0; p < n; ++p)
							v[p * C + c] = static_cast<float>(std::exp(double(v[p * C + c]) - largest[p]) / sum[p]);
				}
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
				throwPixelTypeError("Input image is not float", frame->descriptor().pixelType);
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

QV_OPERATION_REGISTRAR(SoftmaxOperation);
