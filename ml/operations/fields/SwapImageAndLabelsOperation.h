#pragma once

#include "ml/framework/ItemLevelOperation.h"

namespace Quorvane::ML
{
	/// Exchanges the elements of two fields of a data item (registered as "SwapImageAndLabels"): the two fields
	/// "apply_to" names, or else the first untagged and the first target-tagged image field. Field names keep
	/// their places; the elements, with their target tags, change places.
	class SwapImageAndLabelsOperation : public ItemLevelOperation
	{
	public:
		SwapImageAndLabelsOperation();

		using ItemLevelOperation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return false; }
	};
} // namespace Quorvane::ML
