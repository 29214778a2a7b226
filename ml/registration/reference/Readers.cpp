// The reference texts of the group "readers" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup readerTexts()
	{
		return {"readers",
		        "Readers start a pipeline: they make the items from files (ml/readers).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
