#pragma once

#include "ml/framework/ItemLevelOperation.h"

#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Copies fields of an item under new names, position by position (registered as "Copy"). Each copy is an
	/// element of its own with its own copy of the data, appended after the existing fields; a later position
	/// may copy a field an earlier one created. A missing source field is only warned about. Every position is
	/// checked before the first copy is stored, so an existing target name leaves the item as it was.
	class CopyOperation : public ItemLevelOperation
	{
	public:
		CopyOperation(std::vector<std::string> source = {}, std::vector<std::string> target = {});

		using ItemLevelOperation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		OperationParameter<std::vector<std::string>> p_source;
		OperationParameter<std::vector<std::string>> p_target;
	};
} // namespace Quorvane::ML
