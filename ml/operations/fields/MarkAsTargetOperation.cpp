#include "ml/operations/fields/MarkAsTargetOperation.h"

#include "ml/DataItem.h"
#include "ml/framework/OperationFactory.h"

#include <set>

namespace Quorvane::ML
{
	TagDataElementOperation::TagDataElementOperation(const std::vector<std::string>& fields, bool tag)
	    : Operation("TagDataElementOperation", ProcessingPolicy::Everything)
	    , m_untag(!tag)
	{
		setActiveFields(std::set<std::string>(fields.begin(), fields.end()));
	}

	void TagDataElementOperation::process(DataItem& item)
	{
		const auto& fields = activeFields();
		if (!fields || fields->empty())
		{
			warnOperationUnexpectedBehaviour("No active fields have been specified");
			return;
		}
		// A field that is not there leaves the column it was meant for an input, which intensity and geometric
		// operations then change as an image: said as every operation says it.
		warnOfMissingFields(item, *fields);
		for (const auto& [name, element] : item.elements())
		{
			if (!element || !fields->count(name))
				continue;
			if (m_untag)
				element->untagAsTarget();
			else
				element->tagAsTarget();
		}
	}

	MarkAsTargetOperation::MarkAsTargetOperation(const std::vector<std::string>& fields)
	    : TagDataElementOperation(fields, true)
	{
		m_name = "MarkAsTargetOperation";
	}

	UnmarkAsTargetOperation::UnmarkAsTargetOperation(const std::vector<std::string>& fields)
	    : TagDataElementOperation(fields, false)
	{
		m_name = "UnmarkAsTargetOperation";
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(MarkAsTargetOperation);
