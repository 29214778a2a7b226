// The reference texts of the group "operations/fields" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup fieldOperationTexts()
	{
		return {"operations/fields",
		        "Operations on the fields of a data item: copy, rename, remove, mark as target, check (ml/operations/fields).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
