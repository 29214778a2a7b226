#pragma once

#include "ml/framework/ItemLevelOperation.h"

#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Gives fields of a data item new names, pair by pair from "source" and "target" (registered as "Rename").
	/// Pairs apply one after another, so a pair sees the names earlier pairs made; a new name goes to the end of
	/// the item's order, an existing target keeps its place and receives the source's element.
	class RenameOperation : public ItemLevelOperation
	{
	public:
		RenameOperation(const std::vector<std::string>& source = {}, const std::vector<std::string>& target = {},
		                bool throwErrorOnMissingSource = true, bool throwErrorOnExistingTarget = true);

		using ItemLevelOperation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		OperationParameter<std::vector<std::string>> p_source{"source", {}, this, ParamRequired::Yes};
		OperationParameter<std::vector<std::string>> p_target{"target", {}, this, ParamRequired::Yes};
		OperationParameter<bool> p_throwErrorOnMissingSource{"throw_error_on_missing_source", true, this, ParamRequired::No};
		OperationParameter<bool> p_throwErrorOnExistingTarget{"throw_error_on_existing_target", true, this, ParamRequired::No};
	};
} // namespace Quorvane::ML
