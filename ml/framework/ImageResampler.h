#pragma once

#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/ImageDescriptor.h"

#include <memory>
#include <utility>
#include <vector>

namespace Quorvane
{
	class ImageResamplingAlgorithm;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	/// Resamples image sets onto other grids with two host resampling algorithms: one interpolating for
	/// intensity images, one nearest-neighbour for label maps. One resampler serves one call at a time.
	class ImageResampler
	{
	public:
		ImageResampler();
		~ImageResampler();
		ImageResampler(const ImageResampler&) = delete;
		ImageResampler& operator=(const ImageResampler&) = delete;

		/// (image algorithm, label algorithm), e.g. to set a target spacing or dimensions on both.
		std::pair<ImageResamplingAlgorithm*, ImageResamplingAlgorithm*> algorithms() const;

		/// The resampled set onto the descriptors (one per output frame; empty: the algorithms' own target),
		/// or null. A device other than CPU lets the host run the work in channel batches on the GPU.
		std::unique_ptr<SharedImageSet> resample(const SharedImageSet& images, const std::vector<ImageDescriptorWorld>& descriptors,
		                                         ImageMath::DeviceStrategy device);
		/// Onto the grids of every frame of the reference (null: the algorithms' own target).
		std::unique_ptr<SharedImageSet> resample(const SharedImageSet& images, const SharedImageSet* reference,
		                                         ImageMath::DeviceStrategy device);

		/// Replaces the frames of the set by the resampled ones; the set keeps its modality, properties and
		/// components. A failed resampling leaves it untouched; a null set is ignored.
		void process(SharedImageSet* images, const std::vector<ImageDescriptorWorld>& descriptors, ImageMath::DeviceStrategy device);
		void process(SharedImageSet* images, const SharedImageSet* reference, ImageMath::DeviceStrategy device);

		static std::vector<ImageDescriptorWorld> descriptorsOf(const SharedImageSet* reference);

	private:
		std::unique_ptr<ImageResamplingAlgorithm> m_imageAlgorithm;
		std::unique_ptr<ImageResamplingAlgorithm> m_labelAlgorithm;
	};
} // namespace Quorvane::ML
