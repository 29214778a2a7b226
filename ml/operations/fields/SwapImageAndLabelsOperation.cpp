#include "ml/operations/fields/SwapImageAndLabelsOperation.h"

#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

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
		std::vector<std::string> images, targets;
		if (!activeFields() || activeFields()->empty())
		{
			for (const auto& [name, element] : item.elements())
			{
				if (!dynamic_cast<const ImageElement*>(element.get()))
					continue;
				(element->isTarget() ? targets : images).push_back(name);
				if (!first && !element->isTarget())
					first = name;
				else if (!second && element->isTarget())
					second = name;
				else
					warnOperationUnexpectedBehaviour("More than 2 images specified - only considering the first two. The field '" + name +
					                                 "' is left as it is: the swap takes the first image field that is no target and the "
					                                 "first that is one.");
			}
		}
		if (!first || !second)
		{
			auto quoted = [](const std::vector<std::string>& names)
			{
				std::string text;
				for (const std::string& name : names)
					text += (text.empty() ? "'" : ", '") + name + "'";
				return text.empty() ? std::string("none") : text;
			};
			throwOperationError("No image/label could be swapped - check your DataItem. It needs an image field and a target field (as "
			                    "run-sequence --target reads one), or two fields named in apply_to; its image fields that are no target: " +
			                    quoted(images) + "; its targets: " + quoted(targets) + ".");
		}
		// The entries keep their places; only the elements they hold change.
		std::swap(item.elements().at(*first), item.elements().at(*second));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SwapImageAndLabelsOperation);
