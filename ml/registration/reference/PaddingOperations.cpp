// The reference texts of the group "operations/padding" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup paddingOperationTexts()
	{
		return {"operations/padding",
		        "Padding and its undoing (ml/operations/padding).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
