// The reference texts of the group "operations/samplers" (see ml/registration/Reference.h): what each name does, one or two
// sentences, then each of its own keys with its short meaning.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	ReferenceGroup samplerTexts()
	{
		return {"operations/samplers",
		        "Region-of-interest samplers cut one region (a patch) out of each image of an item; a pipeline's sample stage runs one (ml/samplers).",
		        {},
		        {}};
	}
} // namespace Quorvane::ML::Registration
