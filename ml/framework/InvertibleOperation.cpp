#include "ml/framework/InvertibleOperation.h"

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
		// Only invertible operations leave a record; others have nothing to undo.
		const auto* invertible = dynamic_cast<const InvertibleOperation*>(&operation);
		if (!invertible || invertible->recordIdentifier().empty())
			return;
		element->components().getOrCreate<InversionComponent>().recordInversion(invertible->recordIdentifier(),
		                                                                         invertible->inverseSpecs());
	}
} // namespace Quorvane::ML
