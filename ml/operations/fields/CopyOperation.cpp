/*
 * Duplicates fields of an item under new names in two phases. The first loop resolves, checks and
 * clones position by position into a local map and list; the second stores the clones in the item,
 * so an error thrown in the first loop leaves the item untouched.
 */
#include "ml/operations/fields/CopyOperation.h"

#include "ml/DataItem.h"
#include "ml/framework/OperationFactory.h"

#include <map>

namespace Quorvane::ML
{
	CopyOperation::CopyOperation(std::vector<std::string> source, std::vector<std::string> target)
	    : ItemLevelOperation("CopyOperation", ProcessingPolicy::Everything)
	    , p_source("source", source, this, ParamRequired::Yes)
	    , p_target("target", target, this, ParamRequired::Yes)
	{
	}

	void CopyOperation::process(DataItem& item)
	{
		const std::vector<std::string>& source = p_source.value();
		const std::vector<std::string>& target = p_target.value();
		if (source.size() != target.size())
			throwOperationError("Source names and target names do not have the same size");

		// The copies are made aside first; the item receives them only when every position worked out.
		std::map<std::string, std::shared_ptr<DataElement>> made;
		// The map finds pending copies by name but sorts them; this list keeps the configured
		// order for storing.
		std::vector<std::pair<std::string, std::shared_ptr<DataElement>>> ordered;
		for (size_t i = 0; i < source.size(); ++i)
		{
			// Pending copies count as sources: with source {a, b} and target {b, c}, the second
			// position clones the new b, so c also holds a's data.
			const auto pending = made.find(source[i]);
			const DataElement* from = pending != made.end() ? pending->second.get() : item.get(source[i]);
			if (!from)
			{
				warnOperationUnexpectedBehaviour("Data item does not contain the field " + source[i]);
				continue;
			}
			if (item.contains(target[i]) || made.count(target[i]))
				throwOperationError("Data item already contains the field " + target[i]);
			std::shared_ptr<DataElement> copy = from->clone(DataElement::CloneOptions::DeepCopy);
			made[target[i]] = copy;
			ordered.emplace_back(target[i], copy);
		}
		for (auto& [name, element] : ordered)
			item.set(name, std::move(element));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(CopyOperation);
