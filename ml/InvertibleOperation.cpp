#include "ml/InvertibleOperation.h"

#include "ml/components/InversionComponent.h"
#include "ml/elements/DataElement.h"

namespace Quorvane::ML
{
	InvertibleOperation::InvertibleOperation(std::string name, ProcessingPolicy policy)
	    : Operation(std::move(name), policy)
	{
		// Recorded before processing, so the record describes this run's configuration and stays with the content.
		m_preProcessHooks.emplace_back(
		    [](Operation& operation, DataElement* element)
		    {
			    if (!operation.recordIdentifier().empty())
				    recordOperationForInversion(operation, element);
		    });
	}

	void recordOperationForInversion(const Operation& operation, DataElement* element)
	{
		element->components().getOrCreate<InversionComponent>().recordInversion(operation);
	}
} // namespace Quorvane::ML
