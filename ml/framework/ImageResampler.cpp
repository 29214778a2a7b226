/*
 * Picks one of two preset algorithms by the modality of the set, checks the memory size of the
 * expected output frames, then runs the algorithm directly on the CPU or through the host's
 * batching helper. The process overloads do the same and put the resulting frames into the
 * caller's set. Both algorithms are kept between calls and carry the input of the current run, so
 * calls on one resampler must not overlap.
 */
#include "ml/framework/ImageResampler.h"

#include "host/imaging/ImageAllocation.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		// Label values are names, not quantities: averaging 1 and 3 would give 2, a different
		// label, so labels use nearest and lookup where intensities use linear and average.
		std::unique_ptr<ImageResamplingAlgorithm> makeAlgorithm(bool labels)
		{
			auto algorithm = std::make_unique<ImageResamplingAlgorithm>();
			algorithm->p_interpolationMode.setValue(labels ? InterpolationMode::Nearest : InterpolationMode::Linear);
			algorithm->p_preserveExtent.setValue(true);
			algorithm->p_reductionMode.setValue(labels ? ImageResamplingAlgorithm::Lookup : ImageResamplingAlgorithm::Average);
			algorithm->p_copyComponents.setValue(true);
			algorithm->p_shareUnchangedFrames.setValue(false);
			return algorithm;
		}

		// Sets device and input anew for each run, since the algorithm is reused and the batching
		// helper passes in sets of its own.
		std::optional<OwningDataList> runOn(ImageResamplingAlgorithm& algorithm, SharedImageSet& images,
		                                    const std::vector<ImageDescriptorWorld>& descriptors, ImageMath::DeviceStrategy device)
		{
			algorithm.p_device.setValue(device);
			algorithm.setInput(&images, descriptors, false);
			algorithm.compute();
			return algorithm.takeOutput();
		}
	} // namespace

	ImageResampler::ImageResampler()
	    : m_imageAlgorithm(makeAlgorithm(false))
	    , m_labelAlgorithm(makeAlgorithm(true))
	{
	}

	ImageResampler::~ImageResampler() = default;

	std::pair<ImageResamplingAlgorithm*, ImageResamplingAlgorithm*> ImageResampler::algorithms() const
	{
		return {m_imageAlgorithm.get(), m_labelAlgorithm.get()};
	}

	std::vector<ImageDescriptorWorld> ImageResampler::descriptorsOf(const SharedImageSet* reference)
	{
		std::vector<ImageDescriptorWorld> descriptors;
		// A null reference and one without frames both give an empty list, which resample takes as
		// the algorithm's own target.
		if (reference)
			for (const auto& image : reference->images())
				descriptors.push_back(image->descriptorWorld());
		return descriptors;
	}

	std::unique_ptr<SharedImageSet> ImageResampler::resample(const SharedImageSet& images,
	                                                         const std::vector<ImageDescriptorWorld>& descriptors,
	                                                         ImageMath::DeviceStrategy device)
	{
		ImageResamplingAlgorithm& algorithm = images.modality() == Data::LABEL ? *m_labelAlgorithm : *m_imageAlgorithm;
		// Every output frame is checked before any is made: a grid too large to hold fails here naming its size.
		const size_t grids = descriptors.empty() ? size_t(images.size()) : descriptors.size();
		for (size_t j = 0; images.size() > 0 && j < grids; ++j)
		{
			// The last frame stands in when there are more grids than images: with 2 images and 3
			// descriptors, grids 0, 1 and 2 are checked with frames 0, 1 and 1. Pixel type and
			// channels come from the frame, the extent from the grid.
			const SharedImage& frame = *images.get(int(std::min(j, size_t(images.size()) - 1)));
			const ImageDescriptor grid = descriptors.empty() ? algorithm.targetGrid(frame).descriptor : descriptors[j].descriptor;
			checkedImageBytes(ImageDescriptor(frame.descriptor().pixelType, grid.dimensions(), frame.descriptor().channels));
		}
		// The host algorithm takes a mutable input but does not change it when not working in place.
		auto& input = const_cast<SharedImageSet&>(images);
		std::optional<OwningDataList> output;
		if (device == ImageMath::CPU)
			output = runOn(algorithm, input, descriptors, device);
		else
			output = AlgorithmUtils::executeBatchedChannels(input, [&](SharedImageSet& batch)
			                                                { return runOn(algorithm, batch, descriptors, device); });
		if (!output)
			return nullptr;
		return output->extractFirstImage();
	}

	std::unique_ptr<SharedImageSet> ImageResampler::resample(const SharedImageSet& images, const SharedImageSet* reference,
	                                                         ImageMath::DeviceStrategy device)
	{
		return resample(images, descriptorsOf(reference), device);
	}

	void ImageResampler::process(SharedImageSet* images, const std::vector<ImageDescriptorWorld>& descriptors,
	                             ImageMath::DeviceStrategy device)
	{
		if (!images)
			return;
		std::unique_ptr<SharedImageSet> result = resample(*images, descriptors, device);
		if (!result)
			return;
		// The old frames go only now that the result is held separately; the set object itself
		// stays, so pointers to it remain valid.
		images->clear();
		for (const auto& frame : result->images())
			images->add(frame);
	}

	void ImageResampler::process(SharedImageSet* images, const SharedImageSet* reference, ImageMath::DeviceStrategy device)
	{
		// The descriptors are copied out before any frame is replaced, so reference may be the
		// same set as images.
		process(images, descriptorsOf(reference), device);
	}
} // namespace Quorvane::ML
