/*
 * Turns multi-channel images into one-channel 8-bit label maps by finding the strongest selected
 * channel per pixel. processImages does the checks first, then derives one start value with
 * comparisonStart, picks a device and hands both image set and start to labelsOnGpu or
 * labelsOnCpu; processVectors takes the same path. channelsOf supplies the order of the competing
 * channels to the size check and to both device paths, so labels mean the same on either. The
 * bounds check must come before a device path runs, because those paths use the channel indices
 * unchecked.
 */
#include "ml/operations/channels/ArgMaxOperation.h"

#include "host/gl/GlImage.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/ShaderUtils.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	ArgMaxOperation::ArgMaxOperation(std::vector<int> selectedChannels, std::optional<double> backgroundThreshold)
	    : Operation("ArgMaxOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_selectedChannels = selectedChannels;
		p_backgroundThreshold = backgroundThreshold;
	}

	double ArgMaxOperation::comparisonStart(PixelType type, std::optional<double> threshold)
	{
		return dispatchPixelType(type,
		                         [&](auto tag) -> double
		                         {
			                         using T = decltype(tag);
			                         constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
			                         if (!threshold)
				                         return lowest;
			                         // The threshold is rounded to the pixel type just as stored
			                         // pixels are. With float pixels and a threshold of 0.1, a
			                         // stored 0.1f is slightly larger than the double 0.1 and
			                         // would win without this cast; after it the two are equal and
			                         // the pixel does not exceed the threshold.
			                         if constexpr (std::is_floating_point_v<T>)
				                         return static_cast<double>(static_cast<T>(*threshold));
			                         else
			                         {
				                         // An integer v exceeds t exactly when it exceeds floor(t); truncation would
				                         // make 0 lose against -0.5. Beyond the type's range a threshold still lets
				                         // every value win, or none.
				                         const double t = std::floor(*threshold);
				                         // For unsigned 8-bit pixels, -0.5 gives -1, so 0 still
				                         // wins; -7 is also raised to -1, and 300 is lowered to
				                         // 255, which no pixel exceeds.
				                         return t < lowest - 1.0 ? lowest - 1.0
				                                                 : std::min(t, static_cast<double>(std::numeric_limits<T>::max()));
			                         }
		                         });
	}

	// The order of the result defines the labels: selection {4, 1} makes channel 4 position 0 and
	// channel 1 position 1. Negative entries would wrap to huge values in the cast, so
	// processImages rejects them first.
	std::vector<size_t> ArgMaxOperation::channelsOf(const SharedImage& frame) const
	{
		std::vector<size_t> channels;
		if (p_selectedChannels.value().empty())
			for (int c = 0; c < frame.descriptor().channels; ++c)
				channels.push_back(size_t(c));
		else
			for (int c : p_selectedChannels.value())
				channels.push_back(size_t(c));
		return channels;
	}

	std::shared_ptr<SharedImageSet> ArgMaxOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		// Returning here also guarantees that get(-1) below has a frame to describe.
		if (inputIsEmptyOrNull(images.get()))
			return images;

		const int background = p_backgroundThreshold.value() ? 1 : 0;
		for (const auto& frame : images->images())
		{
			const int channels = frame->descriptor().channels;
			// Channel counts may differ between frames, so the selection is checked against each
			// one, before any output is made.
			for (int c : p_selectedChannels.value())
				if (c < 0 || c >= channels)
					throw OperationException("Selected channel in Argmax is out of bounds.");
			const size_t n = channelsOf(*frame).size();
			// Without a threshold 256 channels fit, as labels 0 to 255; with one, label 0 is taken
			// by the background and 256 channels would need label 256.
			if (n + size_t(background) > 256)
				throwOperationError(fmt::format("{} selected channels give labels up to {}, more than an 8-bit label map holds (255).", n,
				                                n - 1 + size_t(background)));
		}

		const double start = comparisonStart(images->get(-1)->descriptor().pixelType, p_backgroundThreshold.value());
		ImageMath::DeviceStrategy device = deviceFor(images.get());
		// One draw call takes one selection: frames of other channel counts, all competing, go to the CPU.
		if (device == ImageMath::GPU && p_selectedChannels.value().empty())
			for (const auto& frame : images->images())
				if (frame->descriptor().channels != images->get(-1)->descriptor().channels)
					device = ImageMath::CPU;
		// The shader receives the selection in four-component vectors, so a longer explicit list
		// cannot be passed to it.
		if (device == ImageMath::GPU && p_selectedChannels.value().size() > 4)
		{
			warnOperationUnexpectedBehaviour("has to use fallback to CPU, encountered more than 4 selected channels.");
			device = ImageMath::CPU;
		}
		std::shared_ptr<SharedImageSet> labels = device == ImageMath::GPU ? labelsOnGpu(*images, start) : labelsOnCpu(*images, start);
		labels->setModality(Data::LABEL);
		return labels;
	}

	std::shared_ptr<SharedImageSet> ArgMaxOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}

	std::shared_ptr<SharedImageSet> ArgMaxOperation::labelsOnGpu(const SharedImageSet& images, double start) const
	{
		requireOpenGl();
		const std::vector<size_t> selection = channelsOf(*images.get(-1));
		const int background = p_backgroundThreshold.value() ? 1 : 0;
		Eigen::Vector4d channelSelection = Eigen::Vector4d::Zero(), channelMap = Eigen::Vector4d::Zero();
		// With selection {2, 0} and a threshold, channelSelection becomes (2, 0, 0, 0) and
		// channelMap (1, 2, 0, 0); u_numSelChans is then 2, which distinguishes the unused zeros
		// from a real channel 0.
		for (size_t k = 0; k < selection.size() && k < 4; ++k)
		{
			channelSelection[int(k)] = double(selection[k]);
			channelMap[int(k)] = double(k + size_t(background));
		}

		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : images.images())
		{
			const ImageDescriptor& d = frame->descriptor();
			auto label = std::make_shared<SharedImage>(
			    std::shared_ptr<GpuImage>(std::make_shared<GlImage>(PixelType::UByte, d.width, d.height, d.slices, 1)));
			label->setModality(Data::LABEL);
			output->add(std::move(label));
		}
		std::unique_ptr<SharedImageSet> labels = ShaderUtils::invokeGLShader(
		    images, std::move(output), "QuorvaneML/ArgMaxOperation.frag", background ? "#define BACKGROUNDACTIVE\n" : "",
		    std::make_pair(std::string("u_channelSelection"), channelSelection), std::make_pair(std::string("u_channelMap"), channelMap),
		    std::make_pair(std::string("u_numSelChans"), static_cast<int>(selection.size())),
		    std::make_pair(std::string("u_backgroundThreshold"), start));
		// processImages dereferences the result at once, so a null set has to stop here.
		if (!labels)
			throwOperationError("The arg-max shader produced no labels");
		return labels;
	}

	std::shared_ptr<SharedImageSet> ArgMaxOperation::labelsOnCpu(const SharedImageSet& images, double start) const
	{
		using namespace ImageMath;
		const double background = p_backgroundThreshold.value() ? 1.0 : 0.0;
		auto output = images.clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& frame : images.images())
		{
			ImageDescriptor d(PixelType::UByte, frame->descriptor().dimensions(), 1);
			// The descriptor above is built from type, dimensions and channel count only, so
			// spacing and matrix are copied from the frame to keep the labels aligned with it.
			d.setSpacing(frame->descriptor().spacing, frame->descriptor().isMetric);
			auto label = std::make_shared<SharedImage>(d);
			label->setMatrix(frame->matrix());
			label->setModality(Data::LABEL);
			// Stored values are compared as they are: they and the start are exact in double for every type.
			Array<SharedImage>(*label, true) =
			    Array<const SharedImage>(*frame, true).swizzle(channelsOf(*frame)).channelArgMax(start, background, 0.0).forceCPU();
			// The move comes last because the assignment above still writes through label.
			output->add(std::move(label));
		}
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ArgMaxOperation);
