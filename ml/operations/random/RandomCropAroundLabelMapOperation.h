#pragma once

#include "ml/operations/labels/CropAroundLabelMapOperation.h"
#include "ml/operations/random/RandomOperation.h"

namespace Quorvane::ML
{
	/// Crops around one label value of the item's single label map, chosen uniformly among the values present
	/// (registered as "RandomCropAroundLabelMap"); "margin" and "reorder" are the twin's keys.
	class RandomCropAroundLabelMapOperation : public RandomOperation<CropAroundLabelMapOperation>
	{
	public:
		explicit RandomCropAroundLabelMapOperation(int margin = 1, bool reorder = false);

		using RandomOperation<CropAroundLabelMapOperation>::randomizeOperation;
		/// Finds the one label map among the image fields (whatever "apply_to" says) and picks its value: none
		/// present gives 1 (with a warning), one is taken without a draw, and of n > 1 values the k-th is taken,
		/// k the lowest ceil(log2 n) bits of the next engine output, drawn again while k >= n.
		void randomizeOperation(const DataItem& item) override;
	};
} // namespace Quorvane::ML
