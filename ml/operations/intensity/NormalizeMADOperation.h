#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

#include <optional>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	/// Robust standardisation by the median and the median absolute deviation (registered as "NormalizeMAD"):
	/// each selected channel of each frame becomes (x − m) / (1.4826 · MAD + 1e-5), with m the channel's median
	/// (or 0 with "fix_median") and MAD the median of |x − m|. Medians are the upper one of an even count (rank
	/// ⌊n/2⌋), found by selection over the intensities; NaN takes no part and stays NaN, and a channel without
	/// numbers is left as it is. "selected_channels" empty: every channel; indices outside the frame select
	/// nothing. The result is float (see floatInput). The display window becomes 4 around level 0.
	class NormalizeMADOperation : public IntensityOperation
	{
	public:
		explicit NormalizeMADOperation(const std::vector<int>& selectedChannels = {});

		/// Reads the deprecated "channels" (with its warning) before the base's configuration.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<std::vector<int>> p_selectedChannels{"selected_channels", {}, this};
		OperationParameter<bool> p_fixMedian{"fix_median", false, this};
		/// Added to the scaled MAD, so that a MAD of 0 does not divide by 0.
		const float epsilon = 1e-5f;

	private:
		/// Per channel the median and the MAD from the counted values of an integer frame; empty for other frames.
		std::optional<std::pair<std::vector<double>, std::vector<double>>> countedMedians(const SharedImage& frame) const;
	};
} // namespace Quorvane::ML
