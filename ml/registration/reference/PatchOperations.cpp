// The reference texts of the group "operations/patches" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup patchOperationTexts()
	{
		return {"operations/patches",
		        "Cutting images into patches and recombining them (ml/operations/patches).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
