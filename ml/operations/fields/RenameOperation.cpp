#include "ml/operations/fields/RenameOperation.h"

#include "ml/DataItem.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	RenameOperation::RenameOperation(const std::vector<std::string>& source, const std::vector<std::string>& target,
	                                 bool throwErrorOnMissingSource, bool throwErrorOnExistingTarget)
	    : ItemLevelOperation("RenameOperation", ProcessingPolicy::Everything)
	{
		p_source = source;
		p_target = target;
		p_throwErrorOnMissingSource = throwErrorOnMissingSource;
		p_throwErrorOnExistingTarget = throwErrorOnExistingTarget;
	}

	void RenameOperation::process(DataItem& item)
	{
		const std::vector<std::string>& sources = p_source.value();
		const std::vector<std::string>& targets = p_target.value();
		if (sources.size() != targets.size())
			throwOperationError("Old names and new names do not have the same size");
		for (size_t i = 0; i < sources.size(); ++i)
		{
			const std::string& s = sources[i];
			const std::string& t = targets[i];
			if (!item.contains(s))
			{
				const std::string text = "Data item does not contain the field " + s;
				if (p_throwErrorOnMissingSource.value())
					throwOperationError(text);
				warnOperationUnexpectedBehaviour(text);
				continue;
			}
			if (item.contains(t))
			{
				const std::string text = "Data item already contains the field " + t;
				if (p_throwErrorOnExistingTarget.value())
					throwOperationError(text);
				warnOperationUnexpectedBehaviour(text);
			}
			item.set(t, item.pop(s));
		}
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RenameOperation);
