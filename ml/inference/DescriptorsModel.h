#pragma once

#include "host/core/Configurable.h"
#include "host/core/Parameter.h"
#include "ml/inference/MachineLearningModel.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImageSet;

	/// How one axis of an image is cut into blocks: cores of `stride` voxels with `padding` voxels of margin on each
	/// side, `blocks` of them, the padded image `totalPadding` voxels longer than the axis.
	struct DescriptorAxisTiling
	{
		int blockSize = 1;
		int stride = 1;
		int blocks = 1;
		int totalPadding = 0;
	};

	/// Runs a dense-descriptor network on images of any size. Every image is cut into overlapping blocks whose
	/// cores are multiples of the divisor, the blocks go to the engine in batches, and the core of every block's
	/// output is put back into one descriptor image per input image, placed so that it covers the image's grid in
	/// world space. Inputs of modality CT are floored at -1024 first, then the model's pre-processing runs.
	///
	/// Blocks are cut, predicted and put back one batch at a time, so that at most one batch of blocks and of
	/// outputs is held besides the input, its pre-processed copy and the descriptors. Every failure ends the run:
	/// nothing is returned, after logging why under "DenseFeaturesAlgorithm".
	class DescriptorsModel : public ML::MachineLearningModel, public Configurable
	{
	public:
		/// The model driver on the configuration (engine created at once); throws MLModelException when the file, the
		/// engine or the engine's model file cannot be loaded.
		explicit DescriptorsModel(const std::string& configPath);
		~DescriptorsModel() override;

		/// The block size minimising the voxels the network processes along an axis of `extent` voxels: candidates
		/// divisor + 2·padding, then steps of the divisor up to `maxPatchSize` (none above it, but the first always),
		/// the larger one on equal costs.
		static DescriptorAxisTiling tileAxis(int extent, int divisor, int padding, int maxPatchSize);

		/// One descriptor image per input image, or null after a logged failure or a cancellation.
		std::unique_ptr<SharedImageSet> run(const SharedImageSet& input);

		/// The input as the network saw it (after the CT floor and the pre-processing) of the last run; null before
		/// one or when the run failed before it was made.
		const std::shared_ptr<SharedImageSet>& preprocessed() const { return m_preprocessed; }
		/// Whether the last run stopped because its progress was canceled.
		bool wasCanceled() const { return m_canceled; }

		Parameter<int> p_padding{"padding", 0, this};
		Parameter<int> p_maxPatchSize{"maxPatchSize", 128, this};
		Parameter<int> p_downsampling{"downsampling", 1, this};
		Parameter<int> p_dimensionDivisor{"DimensionDivisor", 0, this};
		Parameter<int> p_batchSize{"batchSize", 1, this};
		Parameter<bool> p_inputMask{"inputMask", false, this};

	private:
		struct ImageTiling;
		struct Timings;
		/// The divisor of the block cores: "DimensionDivisor" when at least 1, else "downsampling".
		int divisor() const;
		/// Why the sampling values cannot work, or nothing.
		std::string samplingError() const;
		/// The descriptors of one pre-processed image; null after a logged failure or a cancellation.
		std::shared_ptr<SharedImage> describe(const SharedImage& image, Timings& timings);

		std::shared_ptr<SharedImageSet> m_preprocessed;
		bool m_canceled = false;
	};
} // namespace Quorvane
