#include "ml/operations/fields/SwapImageAndLabelsOperation.h"

#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

#include <optional>
#include <utility>

namespace Quorvane::ML
{
	SwapImageAndLabelsOperation::SwapImageAndLabelsOperation()
	    : ItemLevelOperation("SwapImageAndLabelsOperation", ProcessingPolicy::Everything)
	{
	}

	void SwapImageAndLabelsOperation::process(DataItem& item)
	{
		std::optional<std::string> first, second;
		if (activeFields() && !activeFields()->empty())
		{
			if (activeFields()->size() != 2)
				throwOperationError("Two (or zero) active fields must be specified operation - will not do anything");
			for (const std::string& name : *activeFields())
			{
				if (!item.get(name))
					throwOperationError("input does not have an element with the field '" + name + "'");
				(first ? second : first) = name;
			}
		}
		else
		{
			for (const auto& [name, element] : item.elements())
			{
				if (!dynamic_cast<const ImageElement*>(element.get()))
					continue;
				if (!first && !element->isTarget())
					first = name;
				else if (!second && element->isTarget())
					second = name;
				else
					warnOperationUnexpectedBehaviour("More than 2 images specified - only considering the first two.");
			}
		}
		if (!first || !second)
			throwOperationError("No image/label could be swapped - check your DataItem.");
		// The entries keep their places; only the elements they hold change.
		std::swap(item.elements().at(*first), item.elements().at(*second));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SwapImageAndLabelsOperation);
