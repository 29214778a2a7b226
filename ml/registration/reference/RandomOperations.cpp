// The reference texts of the group "operations/random" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup randomOperationTexts()
	{
		return {"operations/random",
		        "Random operations: each draws its values anew for every item from its own generator (ml/operations/random).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
