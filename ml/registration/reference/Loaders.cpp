// The reference texts of the group "loaders" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup loaderTexts()
	{
		return {"loaders",
		        "Loaders are the stages of a pipeline after its reader (ml/loaders).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
