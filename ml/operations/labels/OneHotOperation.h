#pragma once

#include "ml/Operation.h"

#include <memory>

namespace Quorvane::ML
{
	/// Expands a label map into one channel per label (registered as "OneHot"): channel L of a pixel with label L
	/// is 1, the others 0. Without background encoding label 0 sets no channel and label L sets channel L − 1.
	/// A label is the pixel value truncated toward zero; negative labels set no channel, and labels beyond the
	/// channels (or NaN) are an error on both devices. Output float, or unsigned 8-bit with "to_ubyte"; the
	/// input is left as it is. The GPU takes at most four output channels.
	class OneHotOperation : public Operation
	{
	public:
		explicit OneHotOperation(int numChannels = 2, bool encodeBackground = true, bool toUbyte = false);

		/// Also refuses fewer than one output channel, which no label map could be encoded with.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;
		ImageMath::DeviceStrategy deviceFor(const SharedImageSet* images) const override;

		OperationParameter<int> p_numChannels{"num_channels", 2, this, ParamRequired::Yes, "channels"};
		OperationParameter<bool> p_encodeBackground{"encode_background", true, this};
		OperationParameter<bool> p_toUbyte{"to_ubyte", false, this};

	private:
		/// Throws unless every frame has one channel and labels within the output channels.
		void checkLabels(const SharedImageSet& images) const;
		std::shared_ptr<SharedImageSet> encodeOnGpu(const SharedImageSet& images) const;
		std::shared_ptr<SharedImageSet> encodeOnCpu(const SharedImageSet& images) const;
	};
} // namespace Quorvane::ML
