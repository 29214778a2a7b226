#pragma once

#include "host/imaging/PixelType.h"
#include "ml/Operation.h"

#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Turns per-class scores into a label map (registered as "ArgMax"): per pixel, the position in the selection
	/// of the selected channel with the largest value (the first of equal values), plus 1 when a background
	/// threshold is set; with a threshold a pixel where no selected value exceeds it is background (0). Values
	/// and threshold are compared in the image's pixel type on both devices. The labels are 8-bit, one channel,
	/// with the label-map modality; the input is left as it is.
	class ArgMaxOperation : public Operation
	{
	public:
		explicit ArgMaxOperation(std::vector<int> selectedChannels = {}, std::optional<double> backgroundThreshold = std::nullopt);

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		/// The value a pixel of `type` must exceed to win: the threshold in that type (for integers the largest
		/// whole number not above it, which an integer exceeds exactly when it exceeds the threshold, kept within
		/// one below the lowest value and the highest), or the type's lowest value.
		static double comparisonStart(PixelType type, std::optional<double> threshold);

		OperationParameter<std::vector<int>> p_selectedChannels{"selected_channels", {}, this, ParamRequired::No, "channels"};
		OperationParameter<std::optional<double>> p_backgroundThreshold{"background_threshold", std::nullopt, this};

	private:
		std::shared_ptr<SharedImageSet> labelsOnGpu(const SharedImageSet& images, double start) const;
		std::shared_ptr<SharedImageSet> labelsOnCpu(const SharedImageSet& images, double start) const;
		/// The competing channels of a frame: the selection, or all of its channels.
		std::vector<size_t> channelsOf(const SharedImage& frame) const;
	};
} // namespace Quorvane::ML
