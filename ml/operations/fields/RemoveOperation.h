#pragma once

#include "ml/framework/ItemLevelOperation.h"

#include <string>
#include <unordered_set>

namespace Quorvane::ML
{
	/// Deletes the fields named by the field selection ("apply_to") from a data item (registered as "Remove").
	/// Missing fields are reported as unexpected behaviour; without any field it warns and changes nothing.
	class RemoveOperation : public ItemLevelOperation
	{
	public:
		explicit RemoveOperation(const std::unordered_set<std::string>& fields = {});

		using ItemLevelOperation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }
	};
} // namespace Quorvane::ML
