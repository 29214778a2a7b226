// The reference texts of the family "operations/fields" (see ml/registration/Reference.h).
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup fieldOperationTexts()
	{
		return {"operations/fields",
		        "Operations on the fields of a data item: mark as target, copy, rename, remove, check "
		        "(ml/operations/fields).",
		        {},
		        {
		            {"MarkAsTarget",
		             "Marks the fields named by apply_to as targets (ground truth): operations with their default "
		             "processing_policy EverythingButLabels then leave them alone, and those with OnlyLabels act on them. "
		             "Fields an item lacks are passed over; without apply_to it warns and changes nothing.",
		             {{"apply_to", "The fields to mark as targets, a list of names (docs/pipelines.md, the label-map recipe)."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
