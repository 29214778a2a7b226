#pragma once

#include "ml/Operation.h"

#include <memory>

namespace Quorvane
{
	class ImageMattingAlgorithm;
}

namespace Quorvane::ML
{
	/// Refines label maps or predictions in place by guided-filter matting with the image they were derived
	/// from (registered as "ImageMatting"); the guide is named by the input's ReferenceImageDataComponent. The
	/// host algorithm is created on first use and kept. Every selected field is checked before the first is
	/// refined, so a missing or unfit guide changes nothing.
	class ImageMattingOperation : public Operation
	{
	public:
		ImageMattingOperation(int imgSize = 0, int kernelSize = 101, float epsilon = 0.01f, int numIters = 1);
		~ImageMattingOperation() override;

		/// The base's configuration, then the settings the matting can use (parameterError): false, after logging
		/// why, for one it cannot, so that nothing runs.
		bool configure(const Properties& properties) override;
		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Why the current settings cannot be used ("Parameter 'kernel_size' must be at least 1, got 0"), or empty:
		/// kernel_size at least 1, epsilon finite and not negative, num_iters not negative.
		std::string parameterError() const;

		OperationParameter<int> p_imgSize;
		OperationParameter<int> p_kernelSize;
		OperationParameter<float> p_epsilon;
		OperationParameter<int> p_numIters;

	private:
		/// The guide of a non-empty set; throws the operation's errors when there is none or it does not fit.
		const SharedImageSet& guideOf(const SharedImageSet& images) const;

		mutable std::unique_ptr<ImageMattingAlgorithm> m_algorithm;
	};
} // namespace Quorvane::ML
