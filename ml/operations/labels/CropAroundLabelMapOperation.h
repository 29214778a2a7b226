#pragma once

#include "ml/Operation.h"

#include <vector>

namespace Quorvane::ML
{
	/// Crops the single label map of an item around the given label values, with a margin in pixels, and the
	/// item's other image fields to the same region (registered as "CropAroundLabelMap"); with reorder the
	/// listed values become 1, 2, … in list order. The label map is found among all image fields; "apply_to"
	/// only chooses which other image fields are cropped with it. Nothing changes unless every field is cropped.
	class CropAroundLabelMapOperation : public Operation
	{
	public:
		CropAroundLabelMapOperation(std::vector<int> labelValues = {1}, int margin = 1, bool reorder = false);

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		OperationParameter<std::vector<int>> p_labelValues;
		OperationParameter<bool> p_reorder;
		OperationParameter<int> p_margin;
	};
} // namespace Quorvane::ML
