// The reference texts of the group "operations/labels" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup labelOperationTexts()
	{
		return {"operations/labels",
		        "Operations on label maps (ml/operations/labels).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
