/*
 * Encodes label maps as one channel per label, with a shader on the GPU or with image math on the
 * CPU. processImages() first checks the input and scans its labels, then lets deviceFor() decide
 * which of the two encoders runs, so both can rely on labels that do not exceed the channels.
 * Either encoder fills a new set that starts as a clone of the input without its frames.
 */
#include "ml/operations/labels/OneHotOperation.h"

#include "host/core/Log.h"
#include "host/gl/GlImage.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/ShaderUtils.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <limits>

namespace Quorvane::ML
{
	OneHotOperation::OneHotOperation(int numChannels, bool encodeBackground, bool toUbyte)
	    : Operation("OneHotOperation", ProcessingPolicy::OnlyLabels)
	{
		p_numChannels = numChannels;
		p_encodeBackground = encodeBackground;
		p_toUbyte = toUbyte;
	}

	// Overrides the base class's choice only when it is not the CPU and more than four channels
	// are requested: 4 channels stay on the GPU, 5 bring a warning and the CPU. A choice of CPU
	// passes without a warning.
	ImageMath::DeviceStrategy OneHotOperation::deviceFor(const SharedImageSet* images) const
	{
		const ImageMath::DeviceStrategy device = Operation::deviceFor(images);
		if (device == ImageMath::CPU || p_numChannels.value() <= 4)
			return device;
		warnOperationUnexpectedBehaviour(
		    fmt::format("OneHotOperation can not use more than 4 channels with OpenGL (requested {} channels). Falling back to CPU.",
		                p_numChannels.value()));
		return ImageMath::CPU;
	}

	void OneHotOperation::checkLabels(const SharedImageSet& images) const
	{
		using namespace ImageMath;
		// The first label without a channel: N with the background encoded (labels 0 … N − 1), else N + 1.
		const double beyond = p_numChannels.value() + (p_encodeBackground.value() ? 0 : 1);
		// The scan below reads only element 0 of the maximum, so frames with more channels are
		// ruled out first.
		for (const auto& frame : images.images())
			if (frame->descriptor().channels > 1)
				throwOperationError("OneHot encoding failed, input label Image has more than one channel");
		for (const auto& frame : images.images())
		{
			// Truncation toward zero keeps a value below `beyond` exactly when the value itself is; NaN counts as beyond.
			const Array<const SharedImage> label(*frame, true);
			// A NaN is unequal to itself, so it is swapped for infinity and fails the comparison
			// below. With 3 channels and the background encoded, `beyond` is 3: a largest value of
			// 2.9 passes as label 2, while 3.0 is refused. Without the background the limit is 4.
			// Negative labels pass, as only the maximum is tested.
			const double largest = select(label == label, label, Scalar<double>(std::numeric_limits<double>::infinity())).max()[0];
			if (largest >= beyond)
				throwOperationError("OneHot encoding failed, input label has more values than the output channels");
		}
	}

	bool OneHotOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		if (p_numChannels.value() >= 1)
			return true;
		QV_LOG_ERROR(logCategory(), "Parameter 'num_channels' must be at least 1, got {}", p_numChannels.value());
		return false;
	}

	std::shared_ptr<SharedImageSet> OneHotOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		if (!isSemanticSegmentationMap(*images))
			throw OperationException("Input must be label map");
		// The constructor and direct assignments to p_numChannels bypass configure(), so the count
		// is tested again here.
		if (p_numChannels.value() < 1)
			throw OperationException("Number of output channels must be positive");
		checkLabels(*images);
		return deviceFor(images.get()) == ImageMath::GPU ? encodeOnGpu(*images) : encodeOnCpu(*images);
	}

	// Vectors take the image path, so they must also count as a semantic segmentation map and have
	// one channel.
	std::shared_ptr<SharedImageSet> OneHotOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}

	std::shared_ptr<SharedImageSet> OneHotOperation::encodeOnGpu(const SharedImageSet& images) const
	{
		// Comes first because the output frames below are created as OpenGL images.
		requireOpenGl();
		const int n = p_numChannels.value();
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : images.images())
		{
			const ImageDescriptor& d = frame->descriptor();
			output->add(std::make_shared<SharedImage>(std::shared_ptr<GpuImage>(
			    std::make_shared<GlImage>(p_toUbyte.value() ? PixelType::UByte : PixelType::Float, d.width, d.height, d.slices, n))));
		}
		// The channel count is written into the shader source as a preprocessor constant, so each
		// count gives a different source. The two flags are passed as values and leave the source
		// alone.
		std::unique_ptr<SharedImageSet> encoded = ShaderUtils::invokeGLShader(
		    images, std::move(output), "QuorvaneML/OneHotOperation.frag", fmt::format("#define LABELCHANS {}\n", n),
		    std::make_pair(std::string("u_backgroundEncoded"), p_encodeBackground.value() ? 1.0f : 0.0f),
		    std::make_pair(std::string("u_ubyte"), p_toUbyte.value()));
		if (!encoded)
			throwOperationError("The one-hot shader produced no images");
		return encoded;
	}

	std::shared_ptr<SharedImageSet> OneHotOperation::encodeOnCpu(const SharedImageSet& images) const
	{
		using namespace ImageMath;
		const int n = p_numChannels.value();
		// Channel c holds the label c, or c + 1 without the background.
		const double first = p_encodeBackground.value() ? 0.0 : 1.0;
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : images.images())
		{
			ImageDescriptor d(p_toUbyte.value() ? PixelType::UByte : PixelType::Float, frame->descriptor().dimensions(), n);
			d.setSpacing(frame->descriptor().spacing, frame->descriptor().isMetric);
			auto encoded = std::make_shared<SharedImage>(d);
			// The descriptor holds the spacing, but matrix and modality belong to the image and
			// have to be copied separately.
			encoded->setMatrix(frame->matrix());
			encoded->setModality(frame->modality());
			// The cast drops fractions, so 1.7 becomes label 1. With n = 3 and first = 1, labels
			// 1, 2 and 3 set channels 0, 1 and 2, and label 0 sets none. checkLabels() must have
			// run before, since casting NaN to an integer is undefined.
			Array<SharedImage>(*encoded, true) = Array<const SharedImage>(*frame, true).cast<int32_t>().oneHot(n, first).forceCPU();
			output->add(std::move(encoded));
		}
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(OneHotOperation);
