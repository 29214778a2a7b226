#include "ml/operations/fields/RemoveOperation.h"

#include "ml/DataItem.h"
#include "ml/framework/OperationFactory.h"

#include <set>

namespace Quorvane::ML
{
	RemoveOperation::RemoveOperation(const std::unordered_set<std::string>& fields)
	    : ItemLevelOperation("RemoveOperation", ProcessingPolicy::Everything)
	{
		setActiveFields(std::set<std::string>(fields.begin(), fields.end()));
	}

	void RemoveOperation::process(DataItem& item)
	{
		if (!activeFields() || activeFields()->empty())
		{
			warnOperationUnexpectedBehaviour(
			    "No field to remove was specified. Use e.g. 'apply_to': ['field_to_remove_1', field_to_remove_2]");
			return;
		}
		for (const std::string& name : *activeFields())
		{
			if (item.contains(name))
				item.pop(name);
			else
				warnOperationUnexpectedBehaviour("field '" + name + "' not found in DataItem.");
		}
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RemoveOperation);
