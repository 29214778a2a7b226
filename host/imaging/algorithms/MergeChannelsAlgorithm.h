#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	/// Merges the channels of image sets frame by frame: frame i of the output holds the channels of frame i of
	/// every input, in input order. A set of one frame serves every frame; the frames merged into one must have
	/// the same dimensions. When all of them share a pixel type and intensity mapping the stored values are
	/// copied as they are; otherwise every value becomes its intensity, stored in mergedPixelType with shift 0
	/// and scale 1. The output keeps the first input's attributes, components, frame placements and modalities.
	class MergeChannelsAlgorithm : public Algorithm
	{
	public:
		explicit MergeChannelsAlgorithm(std::vector<const SharedImageSet*> inputs = {});
		MergeChannelsAlgorithm(const SharedImageSet* first, const SharedImageSet* second);
		~MergeChannelsAlgorithm() override;

		/// Two or more image sets, each with frames.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// The pixel type of merged frames of these descriptors: their own when they agree in storage type and
		/// intensity mapping; otherwise double when one of them is double or a 32-bit integer, else float.
		static PixelType mergedPixelType(const std::vector<ImageDescriptor>& frames);
		/// The descriptor of the merge of frames of these descriptors (the first's geometry, every channel, the
		/// merged pixel type); `raw` tells whether stored values are copied as they are. At least one frame.
		static ImageDescriptor mergedDescriptor(const std::vector<ImageDescriptor>& frames, bool& raw);

		void setInputs(std::vector<const SharedImageSet*> inputs) { m_inputs = std::move(inputs); }

		/// Status IncompatibleInput for a missing or empty input, frame counts that are neither equal nor one,
		/// or frames of different dimensions.
		void compute() override;
		OwningDataList takeOutput() override;

	private:
		std::vector<const SharedImageSet*> m_inputs;
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane
