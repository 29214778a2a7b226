// The reference texts of the group "predicates" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup predicateTexts()
	{
		return {"predicates",
		        "The item filters that a filter stage names with filter_function_key; each name states what it drops.",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
